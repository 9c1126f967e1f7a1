// The per-client address map: the HOST:PORT:ADDR[,ADDR...] entries and their look-up.
#include "tcp/IdAddressMap.h"

#include "core/IdException.h"

#include <gtest/gtest.h>

namespace hostrix {
namespace {

using Addresses = std::vector<std::string>;

TEST(AddressMapEntry, ReadsHostPortAndAddressesOrRefusesTheWholeText)
{
    struct Case
    {
        std::string text;
        bool accepted;
        std::string host;
        int port;
        Addresses addresses;
    };
    const std::vector<Case> cases = {
        {"localhost:8080:127.0.0.2", true, "localhost", 8080, {"127.0.0.2"}},
        {"localhost:8080:[::1],127.0.0.1", true, "localhost", 8080, {"::1", "127.0.0.1"}},
        {"LocalHost:1:::1", true, "localhost", 1, {"::1"}},
        {"[::1]:65535:127.0.0.1", true, "::1", 65535, {"127.0.0.1"}},
        {"localhost:8080", false, "", 0, {}},
        {"localhost:8080:", false, "", 0, {}},
        {":8080:127.0.0.1", false, "", 0, {}},
        {"localhost::127.0.0.1", false, "", 0, {}},
        {"localhost:0:127.0.0.1", false, "", 0, {}},
        {"localhost:65536:127.0.0.1", false, "", 0, {}},
        {"localhost:80a:127.0.0.1", false, "", 0, {}},
        {"localhost:8080:localhost", false, "", 0, {}},
        {"localhost:8080:127.0.0.1,", false, "", 0, {}},
        {"localhost:8080:127.0.0.1,,::1", false, "", 0, {}},
        {"localhost:8080:127.1", false, "", 0, {}},
        {"localhost:8080:[127.0.0.1]", false, "", 0, {}},
        {"localhost:8080:[fe80::1%lo]", false, "", 0, {}},
        {"[::1:8080:127.0.0.1", false, "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TIdAddressMap map;
        EXPECT_EQ(map.AddEntry(c.text), c.accepted);
        EXPECT_EQ(map.Empty(), !c.accepted);
        if (c.accepted) {
            const Addresses* found = map.Find(c.host, c.port);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, c.addresses);
        }
    }
}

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
    ASSERT_TRUE(map.AddEntry("localhost:8080:127.0.0.3,127.0.0.4"));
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
