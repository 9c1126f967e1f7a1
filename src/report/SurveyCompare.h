// What changed between an earlier survey (its JSON lines) and this one: hosts whose Server
// value, status, identified product or certificate changed, and hosts new or gone.
#pragma once

#include "report/MarkupWriter.h"
#include "report/SurveySummary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostrix {

enum TSurveyChangeKind
{
    ckChanged,
    ckNew,
    ckGone
};

struct TSurveyChange
{
    TSurveyChangeKind Kind = ckChanged;
    std::string Host;
    // What changed, one entry each: "Server nginx/1.22.1 → nginx/1.24.0".
    std::vector<std::string> Details;
};

struct TSurveyChanges
{
    std::string Since; // the earlier survey's file
    std::size_t Changed = 0;
    std::size_t New = 0;
    std::size_t Gone = 0;
    std::size_t Unchanged = 0;
    std::vector<TSurveyChange> Listed; // the first changes, changed and new in the order of
                                       // this survey, then the gone ones in the earlier order
    std::size_t LeftOut = 0;           // changes counted but not listed
};

// Compares the hosts of this survey, fed one at a time, with those of an earlier one. Keeps
// 24 bytes per earlier host (a 64-bit fingerprint of its host text and of its values) and
// the listed changes.
class TSurveyComparer
{
public:
    explicit TSurveyComparer(std::size_t AMaxListed = 1000) : FMaxListed(AMaxListed) {}

    // Reads the earlier survey; gives why it could not (then nothing is compared), or empty.
    std::string Load(const std::string& AFile);
    void Add(const TSurveyHost& AHost);
    // Reads the earlier survey once more for the gone hosts and the earlier values of the
    // listed changes. Gives why it could not, or empty.
    std::string Finish(TSurveyChanges& AChanges);

private:
    struct TEarlier
    {
        std::uint64_t Host;
        std::uint64_t Values;
        bool Seen;
    };
    std::size_t FMaxListed;
    std::string FFile;
    std::vector<TEarlier> FEarlier; // by Host
    std::vector<TSurveyChange> FListed;
    std::vector<TSurveyHost> FListedNew; // this survey's values of the listed changed hosts
    std::size_t FChanged = 0;
    std::size_t FNew = 0;
    std::size_t FUnchanged = 0;
    std::size_t FLeftOut = 0;
};

// The lines of the summary that tell `AChanges` (at most `AMaxListed` changes listed).
std::string FormatSurveyChanges(const TSurveyChanges& AChanges, std::size_t AMaxListed = 20);

// The report's section on `AChanges`.
void WriteChanges(TMarkupWriter& AOut, const TSurveyChanges& AChanges);

} // namespace hostrix
