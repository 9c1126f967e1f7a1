// The per-client address map: its entries and their look-up.
#include "tcp/IdAddressMap.h"

#include "core/IdException.h"

#include <gtest/gtest.h>

namespace hostrix {
namespace {

using Addresses = std::vector<std::string>;

TEST(AddressMapLookUp, MatchesHostWithoutCaseAndBracketsButNeedsThePort)
{
    TIdAddressMap map;
    map.Add("LOCALHOST", 8080, {"127.0.0.2"});
    map.Add("::1", 80, {"[::1]"});
    ASSERT_NE(map.Find("localhost", 8080), nullptr);
    EXPECT_EQ(*map.Find("localhost", 8080), Addresses{"127.0.0.2"});
    EXPECT_EQ(map.Find("localhost", 8081), nullptr);
    EXPECT_EQ(map.Find("localhost.", 8080), nullptr);
    ASSERT_NE(map.Find("[::1]", 80), nullptr);
    EXPECT_EQ(*map.Find("[::1]", 80), Addresses{"::1"});

    // A later entry replaces the addresses; an empty list removes the pair.
    map.Add("localhost", 8080, {"127.0.0.3", "127.0.0.4"});
    EXPECT_EQ(*map.Find("localhost", 8080), (Addresses{"127.0.0.3", "127.0.0.4"}));
    map.Add("localhost", 8080, {});
    EXPECT_EQ(map.Find("localhost", 8080), nullptr);

    try {
        map.Add("localhost", 8080, {"127.0.0.1", "example"});
        FAIL() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_STREQ(e.what(), "Not an IP address: example");
    }
    EXPECT_EQ(map.Find("localhost", 8080), nullptr);
}

} // namespace
} // namespace hostrix
