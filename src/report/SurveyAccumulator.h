// The figures of a survey gathered one host at a time, in memory that does not grow with the
// number of hosts: counts by group, query-time bins, certificate end dates, the soonest
// expiring certificates and a bounded set of host rows for the report.
#pragma once

#include "report/SurveySummary.h"

#include <array>
#include <cstddef>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace hostrix {

// Counts hosts by a name. Past `AMaxNames` distinct names, hosts with a name not yet seen
// are only counted (Unlisted), so that a survey of hosts that all send another value keeps
// its memory.
class TGroupCounter
{
public:
    explicit TGroupCounter(std::size_t AMaxNames = MaxGroupNames) : FMaxNames(AMaxNames) {}

    static constexpr std::size_t MaxGroupNames = 10000;

    void Add(const std::string& AName);
    // Most hosts first, then by name, as CountGroups orders them.
    std::vector<TSurveyCount> Groups() const;
    std::size_t Total() const { return FTotal; }
    // Hosts whose name came after the limit of names was reached.
    std::size_t Unlisted() const { return FUnlisted; }

private:
    std::size_t FMaxNames;
    std::map<std::string, std::size_t> FCounts;
    std::size_t FTotal = 0;
    std::size_t FUnlisted = 0;
};

// The lower edges of the query-time bins (milliseconds, 1-2-5 steps); the last bin holds
// every time from its edge on.
inline constexpr std::array<double, 15> QueryTimeEdges = {
    0, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};

// How many expiring certificates the figures list (the soonest); the rest are counted.
inline constexpr std::size_t MaxExpiringListed = 20;

class TSurveyAccumulator
{
public:
    // Certificates are judged at `ANow`; the report keeps at most `AMaxRows` host rows.
    explicit TSurveyAccumulator(std::time_t ANow, std::size_t AMaxRows = DefaultMaxRows);

    static constexpr std::size_t DefaultMaxRows = 10000;
    // Distinct certificate end times kept exactly; past it they are kept by the day.
    static constexpr std::size_t MaxCertEndTimes = 50000;

    void Add(const TSurveyHost& AHost);

    std::time_t Now() const { return FNow; }
    TSurveyFigures Figures() const;

    const std::array<std::size_t, QueryTimeEdges.size()>& TimeBins() const { return FTimeBins; }

    // Certificate end dates (TLS hosts with a date): per end time the certificates expired,
    // ending within CertExpiryWarning and ending later, at Now().
    const std::map<std::time_t, std::array<std::size_t, 3>>& CertEnds() const { return FCertEnds; }
    std::size_t CertEndCount() const { return FCertEndCount; }
    std::time_t EarliestCertEnd() const { return FEarliestEnd; }
    std::time_t LatestCertEnd() const { return FLatestEnd; }

    // The host rows the report shows, in its order: the hosts whose Server value disagrees
    // with their behaviour first, then the others, each part in the order they were added,
    // at most the bound of rows (disagreeing hosts taking precedence).
    std::vector<TSurveyHost> Rows() const;
    // The hosts added that Rows() leaves out.
    std::size_t RowsLeftOut() const
    {
        return FQueried - FDisagreeingRows.size() - FOtherRows.size();
    }

private:
    std::time_t FNow;
    std::size_t FMaxRows;
    std::size_t FQueried = 0;
    TGroupCounter FProducts;
    TGroupCounter FFailures;
    TGroupCounter FBehaviours;
    std::size_t FDisagreeing = 0;
    std::size_t FTlsHosts = 0;
    std::size_t FExpiringCount = 0;
    std::vector<TSurveyExpiry> FExpiring; // the soonest, (NotAfter, Host) ascending
    std::array<std::size_t, QueryTimeEdges.size()> FTimeBins{};
    std::map<std::time_t, std::array<std::size_t, 3>> FCertEnds;
    bool FCertEndsByDay = false;
    std::size_t FCertEndCount = 0;
    std::time_t FEarliestEnd = 0;
    std::time_t FLatestEnd = 0;
    std::vector<TSurveyHost> FDisagreeingRows;
    std::vector<TSurveyHost> FOtherRows;
};

} // namespace hostrix
