#include "survey/HostSource.h"

#include "core/IdGlobal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hostrix {

std::string_view TrimmedHost(std::string_view AText)
{
    const std::size_t start = AText.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return {};
    }
    return AText.substr(start, AText.find_last_not_of(" \t") - start + 1);
}

unsigned ShardOfHost(std::string_view AHost, unsigned ACount)
{
    return static_cast<unsigned>(1 + Fnv1a64(TrimmedHost(AHost)) % ACount);
}

std::size_t TFingerprintSet::SlotOf(std::uint64_t AKey) const
{
    // The fingerprints are hashes already; the low bits pick the slot.
    std::size_t slot = static_cast<std::size_t>(AKey) & (FSlots.size() - 1);
    while (FSlots[slot] != 0 && FSlots[slot] != AKey) {
        slot = (slot + 1) & (FSlots.size() - 1);
    }
    return slot;
}

void TFingerprintSet::Grow()
{
    std::vector<std::uint64_t> old = std::move(FSlots);
    FSlots.assign(old.empty() ? 1024 : old.size() * 2, 0);
    for (const std::uint64_t key : old) {
        if (key != 0) {
            FSlots[SlotOf(key)] = key;
        }
    }
}

void TFingerprintSet::Insert(std::uint64_t AFingerprint)
{
    const std::uint64_t key = AFingerprint == 0 ? 1 : AFingerprint; // 0 marks a free slot
    if ((FSize + 1) * 2 > FSlots.size()) {
        Grow();
    }
    std::uint64_t& slot = FSlots[SlotOf(key)];
    if (slot == 0) {
        slot = key;
        ++FSize;
    }
}

bool TFingerprintSet::Contains(std::uint64_t AFingerprint) const
{
    if (FSlots.empty()) {
        return false;
    }
    const std::uint64_t key = AFingerprint == 0 ? 1 : AFingerprint;
    return FSlots[SlotOf(key)] == key;
}

THostSource::THostSource(std::vector<std::string> AHosts, std::FILE* AFile, std::string AName)
    : FHosts(std::move(AHosts)), FFile(AFile), FOwnsFile(AFile != nullptr && AFile != stdin),
      FName(std::move(AName))
{
}

THostSource::~THostSource()
{
    std::free(FBuffer);
    if (FOwnsFile && FFile != nullptr) {
        std::fclose(FFile);
    }
}

void THostSource::SetShard(unsigned AIndex, unsigned ACount, TShardBy ABy)
{
    FShardIndex = AIndex;
    FShardCount = ACount;
    FShardBy = ABy;
}

bool THostSource::NextText(std::string& AHost)
{
    if (FNextHost < FHosts.size()) {
        AHost = FHosts[FNextHost++];
        return true;
    }
    if (FFile == nullptr) {
        return false;
    }
    for (;;) {
        const ssize_t length = ::getline(&FBuffer, &FBufferSize, FFile);
        if (length < 0) {
            if (std::ferror(FFile)) {
                FProblem = "cannot read '" + FName + "': " + std::strerror(errno);
            }
            return false;
        }
        std::size_t size = static_cast<std::size_t>(length);
        if (size > 0 && FBuffer[size - 1] == '\n') {
            --size;
        }
        if (size > 0 && FBuffer[size - 1] == '\r') {
            --size;
        }
        const std::string_view line(FBuffer, size);
        if (line.find_first_not_of(" \t\v\f") == std::string_view::npos || line[0] == '#') {
            continue;
        }
        AHost.assign(line);
        return true;
    }
}

bool THostSource::Next(std::string& AHost)
{
    while (NextText(AHost)) {
        ++FListed;
        const std::uint64_t position = FPosition++;
        if (FShardCount > 0) {
            const bool mine = FShardBy == sbHash ? ShardOfHost(AHost, FShardCount) == FShardIndex
                                                 : position % FShardCount == FShardIndex - 1;
            if (!mine) {
                --FListed; // another shard's host is not this survey's
                continue;
            }
        }
        if (FDone != nullptr && FDone->Contains(Fnv1a64(AHost))) {
            ++FSkipped;
            continue;
        }
        return true;
    }
    return false;
}

} // namespace hostrix
