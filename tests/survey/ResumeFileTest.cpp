// The output file of an interrupted survey read back for --resume.
#include "survey/ResumeFile.h"

#include "core/IdGlobal.h"
#include "support/TempFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace hostrix {
namespace {

// One complete result line without its line feed, so that the cases can end it, leave it open or
// cut it.
std::string Line(const std::string& AHost)
{
    return "{\"host\":\"" + AHost + "\",\"url\":\"http://" + AHost + "/\",\"server\":\"nginx\"," +
           "\"status\":200,\"error\":null,\"elapsed_ms\":1.0,\"hops\":[]}";
}

std::string Contents(const std::string& AFile)
{
    std::ifstream in(AFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ResumeFile, TakesEveryHostAndMendsACutLastLine)
{
    struct Case
    {
        const char* Name;
        std::string Text;
        std::vector<std::string> Hosts;
        std::string After;
    };
    const std::string a = Line("a") + "\n";
    const std::string b = Line("b");
    // The 20 bytes of the cut line already hold the whole host "b", yet it must not count as done:
    // the line is not a whole object, so the host is to be asked again. The 9 bytes of the next
    // case end just before the host's name.
    const Case cases[] = {
        {"whole lines", a + b + "\n", {"a", "b"}, a + b + "\n"},
        {"a whole last line without its line feed", a + b, {"a", "b"}, a + b + "\n"},
        {"a cut last line", a + b.substr(0, 20), {"a"}, a},
        {"only a cut line", b.substr(0, 9), {}, ""},
        {"empty", "", {}, ""},
    };
    test::TempFolder folder("hostrix-resume");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = (folder.Path() / "out.jsonl").string();
        // All cases share one file name, hence the truncation; the temporary stream is closed
        // before the file is read back.
        std::ofstream(file, std::ios::trunc) << c.Text;
        TFingerprintSet done;
        std::vector<std::string> hosts;
        // An empty result means success. Each host is reported twice over, as a hash in `done` and
        // through the callback.
        ASSERT_EQ(ReadResumeFile(file, done,
                                 [&](const TSurveyHost& AHost) { hosts.push_back(AHost.Host); }),
                  "");
        EXPECT_EQ(hosts, c.Hosts);
        EXPECT_EQ(done.Size(), c.Hosts.size());
        for (const std::string& host : c.Hosts) {
            EXPECT_TRUE(done.Contains(Fnv1a64(host)));
        }
        // The file itself is mended, so that a line appended next starts on a line of its own.
        EXPECT_EQ(Contents(file), c.After);
    }
    TFingerprintSet none;
    // A missing file is no error but a survey with nothing done yet.
    EXPECT_EQ(ReadResumeFile((folder.Path() / "missing.jsonl").string(), none, [](auto&) {}), "");
    EXPECT_EQ(none.Size(), 0u);
}

TEST(ResumeFile, ABadLineInsideTheFileIsAnError)
{
    test::TempFolder folder("hostrix-resume");
    const std::string file = (folder.Path() / "out.jsonl").string();
    std::ofstream(file) << Line("a") << "\nnot json\n" << Line("b") << "\n";
    TFingerprintSet done;
    // Only the last line may be broken by an interruption; a bad line with others after it stops
    // the reading and is named by its number, counted from 1.
    EXPECT_EQ(ReadResumeFile(file, done, [](auto&) {}), "'" + file + "' line 2: not a JSON object");
}

} // namespace
} // namespace hostrix
