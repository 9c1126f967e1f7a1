// The hosts of a survey, read as the workers need them: from the arguments, or a host list
// (a file or standard input) one line at a time, so that a list of any length is never held
// whole. Shards and the hosts already done are left out on the way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hostrix {

// `AText` without blanks and tabs at either end.
std::string_view TrimmedHost(std::string_view AText);

// The shard (1..ACount) of a host by FNV-1a 64 of its trimmed text, so that the shards of a
// list stay disjoint and complete however the list is edited or ordered; any tool can split
// alike: 1 + fnv1a64(trimmed host) mod N.
unsigned ShardOfHost(std::string_view AHost, unsigned ACount);

// A set of 64-bit fingerprints (open addressing, 16 bytes a member at most): the hosts done.
class TFingerprintSet
{
public:
    void Insert(std::uint64_t AFingerprint);
    bool Contains(std::uint64_t AFingerprint) const;
    std::size_t Size() const { return FSize; }

private:
    std::size_t SlotOf(std::uint64_t AKey) const;
    void Grow();

    std::vector<std::uint64_t> FSlots; // 0: free
    std::size_t FSize = 0;
};

enum TShardBy
{
    sbHash,
    sbPosition
};

class THostSource
{
public:
    // The hosts given as arguments, then the lines of `AFile` when one is given (owned and
    // closed at the end, unless it is stdin). Blank lines and lines starting with '#' are
    // skipped, the CR of a CR LF line end goes.
    explicit THostSource(std::vector<std::string> AHosts, std::FILE* AFile = nullptr,
                         std::string AName = {});
    ~THostSource();
    THostSource(const THostSource&) = delete;
    THostSource& operator=(const THostSource&) = delete;

    // Keeps only the hosts of shard `AIndex` of `ACount` (1-based): by ShardOfHost, or every
    // ACount-th host of the list counted from the AIndex-th.
    void SetShard(unsigned AIndex, unsigned ACount, TShardBy ABy);
    // Leaves out the hosts whose Fnv1a64 of the text as given is in `ADone`.
    void SetDone(const TFingerprintSet* ADone) { FDone = ADone; }

    // The next host to query; false at the end of the list (or when it could not be read:
    // then Problem() says why).
    bool Next(std::string& AHost);
    // The hosts of the list read so far, kept or not (what the summary calls listed).
    std::uint64_t Listed() const { return FListed; }
    // The hosts left out because they were done already.
    std::uint64_t Skipped() const { return FSkipped; }
    const std::string& Problem() const { return FProblem; }

private:
    bool NextText(std::string& AHost);

    std::vector<std::string> FHosts;
    std::size_t FNextHost = 0;
    std::FILE* FFile = nullptr;
    bool FOwnsFile = false;
    std::string FName;
    char* FBuffer = nullptr;
    std::size_t FBufferSize = 0;
    unsigned FShardIndex = 0;
    unsigned FShardCount = 0;
    TShardBy FShardBy = sbHash;
    const TFingerprintSet* FDone = nullptr;
    std::uint64_t FPosition = 0;
    std::uint64_t FListed = 0;
    std::uint64_t FSkipped = 0;
    std::string FProblem;
};

} // namespace hostrix
