#include "core/Format.h"

#include <gtest/gtest.h>

namespace hostrix {
namespace {

TEST(Format, FillsPlaceholdersInOrder)
{
    struct Case {
        const char* name;
        std::string actual;
        std::string expected;
    };
    const Case cases[] = {
        {"text", Format("Resolving hostname %s.", {"127.0.0.1"}), "Resolving hostname 127.0.0.1."},
        {"number and text", Format("Socket Error # %d\r\n%s", {11001, "Host not found."}),
         "Socket Error # 11001\r\nHost not found."},
        {"negative", Format("%d", {-42}), "-42"},
        {"zero-padded precision", Format(" %0.2d%0.2d", {5, 30}), " 0530"},
        {"percent", Format("100%%", {}), "100%"},
        {"extra arguments ignored", Format("Connected.", {"host"}), "Connected."},
        {"missing argument left empty", Format("[%s]", {}), "[]"},
        {"hexadecimal", Format("%x", {255}), "FF"},
        {"width", Format("[%5s]", {"ab"}), "[   ab]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

} // namespace
} // namespace hostrix
