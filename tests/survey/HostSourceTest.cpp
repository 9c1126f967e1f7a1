// The host list read as it is needed: its line rules, shards by hash and by position, and
// the hosts already done.
#include "survey/HostSource.h"

#include "core/IdGlobal.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace hostrix {
namespace {

std::FILE* ListFile(const std::string& AText)
{
    std::FILE* file = std::tmpfile();
    std::fwrite(AText.data(), 1, AText.size(), file);
    // Without the rewind the reader would start at the end of the text just written and find no
    // host.
    std::rewind(file);
    return file;
}

std::vector<std::string> Drain(THostSource& ASource)
{
    std::vector<std::string> hosts;
    for (std::string host; ASource.Next(host);) {
        hosts.push_back(host);
    }
    return hosts;
}

std::vector<std::string> Numbered(int ACount, int AFirst = 0)
{
    std::vector<std::string> hosts;
    for (int i = AFirst; i < AFirst + ACount; ++i) {
        hosts.push_back("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
                        ":8080");
    }
    return hosts;
}

TEST(HostSource, ReadsListLinesSkippingBlanksAndComments)
{
    THostSource source({}, ListFile("127.0.0.1:1\r\n\n   \n# a comment\n  127.0.0.2 \nlast"),
                       "list");
    // Of the six lines three are hosts. The carriage return is cut off, but blanks around a host
    // are kept in the text handed out, and the last line counts without a line feed.
    EXPECT_EQ(Drain(source), (std::vector<std::string>{"127.0.0.1:1", "  127.0.0.2 ", "last"}));
    EXPECT_EQ(source.Listed(), 3u);
    EXPECT_EQ(source.Problem(), "");
}

TEST(HostSource, HashShardsOfAnEditedListStayDisjointAndComplete)
{
    const std::vector<std::string> before = Numbered(600);
    // The edit: one host inserted at the top, a few removed, the rest moved.
    std::vector<std::string> after = Numbered(1, 900);
    // The reversed range ends five before its end, which leaves out the first five hosts of
    // `before`. So `after` holds 1 + 595 = 596 hosts, and each one kept has a new position.
    after.insert(after.end(), before.rbegin(), before.rend() - 5);
    const auto shardsOf = [](const std::vector<std::string>& AList, TShardBy ABy) {
        std::vector<std::set<std::string>> shards;
        // Shard numbers start at 1, while the returned vector counts from 0. Each shard needs a
        // fresh source because Drain uses one up.
        for (unsigned k = 1; k <= 4; ++k) {
            THostSource source(AList);
            source.SetShard(k, 4, ABy);
            const std::vector<std::string> hosts = Drain(source);
            shards.emplace_back(hosts.begin(), hosts.end());
        }
        return shards;
    };
    const auto beforeShards = shardsOf(before, sbHash);
    const auto afterShards = shardsOf(after, sbHash);
    std::set<std::string> all;
    std::size_t total = 0;
    for (unsigned k = 0; k < 4; ++k) {
        SCOPED_TRACE(k + 1);
        // A host that stays in the list stays in its shard.
        for (const std::string& host : beforeShards[k]) {
            // The second condition lets through the five removed hosts, which are in no shard any
            // more.
            EXPECT_TRUE(afterShards[k].count(host) == 1 ||
                        std::find(after.begin(), after.end(), host) == after.end())
                << host;
        }
        EXPECT_GT(afterShards[k].size(), 100u); // the hash spreads them
        total += afterShards[k].size();
        all.insert(afterShards[k].begin(), afterShards[k].end());
    }
    // Both sums are needed: a host in two shards would raise the total above the size of the
    // union, and a lost host would make the union smaller than the list.
    EXPECT_EQ(total, after.size());
    EXPECT_EQ(all.size(), after.size());
    // Blanks around the text do not move a host to another shard.
    EXPECT_EQ(ShardOfHost("  127.0.0.1:8080\t", 7), ShardOfHost("127.0.0.1:8080", 7));
    EXPECT_EQ(ShardOfHost("a", 4), 1 + Fnv1a64("a") % 4);
}

TEST(HostSource, PositionShardsKeepEveryNthHost)
{
    THostSource source(Numbered(10));
    source.SetShard(2, 4, sbPosition);
    const std::vector<std::string> all = Numbered(10);
    // Shard 2 of 4 takes the indexes that leave 1 when divided by 4: 1, 5 and 9. Listed then
    // counts the three hosts of the shard, not the ten of the list.
    EXPECT_EQ(Drain(source), (std::vector<std::string>{all[1], all[5], all[9]}));
    EXPECT_EQ(source.Listed(), 3u);
}

TEST(HostSource, HostsDoneAreLeftOutAndCounted)
{
    TFingerprintSet done;
    const std::vector<std::string> all = Numbered(5);
    // Hosts done are known by the hash of their text alone, so the set must be filled with the
    // same hash that the source uses.
    done.Insert(Fnv1a64(all[0]));
    done.Insert(Fnv1a64(all[3]));
    THostSource source(all);
    source.SetDone(&done);
    EXPECT_EQ(Drain(source), (std::vector<std::string>{all[1], all[2], all[4]}));
    EXPECT_EQ(source.Skipped(), 2u);
    // Hosts skipped still count as listed: three handed out and two left out make five.
    EXPECT_EQ(source.Listed(), 5u);
}

TEST(FingerprintSet, HoldsManyMembersAndZero)
{
    TFingerprintSet set;
    for (std::uint64_t i = 0; i < 50000; ++i) {
        // The factor is odd, so multiplying modulo 2^64 maps different i to different values:
        // exactly 50000 members, zero among them. For the same reason the product for 50000,
        // checked below, cannot be one of them.
        set.Insert(i * 0x9E3779B97F4A7C15ull);
    }
    set.Insert(0); // inserted twice: once as i = 0
    EXPECT_EQ(set.Size(), 50000u);
    EXPECT_TRUE(set.Contains(0));
    EXPECT_TRUE(set.Contains(49999 * 0x9E3779B97F4A7C15ull));
    EXPECT_FALSE(set.Contains(50000 * 0x9E3779B97F4A7C15ull));
    EXPECT_FALSE(TFingerprintSet().Contains(1));
}

} // namespace
} // namespace hostrix
