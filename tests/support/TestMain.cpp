#include "core/IdGlobal.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Removes every *_proxy variable (http_proxy, HTTPS_PROXY, no_proxy, ...), so that the
// machine's own proxy settings never change a result of the tests, nor carry their loopback
// traffic elsewhere. Runs before any thread starts.
void RemoveProxyVariables()
{
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string name(*entry, std::strcspn(*entry, "="));
        const std::string lower = hostrix::LowerCase(name);
        if (lower.size() >= 6 && lower.compare(lower.size() - 6, 6, "_proxy") == 0) {
            names.push_back(std::move(name));
        }
    }
    for (const std::string& name : names) {
        ::unsetenv(name.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    RemoveProxyVariables();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
