// Reading whole files and replacing them in one step.
#include "core/Files.h"

#include "support/TempFolder.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace hostrix {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempFolder;

// The umask for the life of the object.
class UmaskScope
{
public:
    explicit UmaskScope(mode_t AMask) : old_(::umask(AMask)) {}
    ~UmaskScope() { ::umask(old_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t old_;
};

unsigned ModeOf(const fs::path& AFile)
{
    return static_cast<unsigned>(fs::status(AFile).permissions());
}

std::ptrdiff_t EntriesIn(const fs::path& AFolder)
{
    return std::distance(fs::directory_iterator(AFolder), fs::directory_iterator());
}

TEST(WriteFileAtomically, ReplacesTheFileWholeAndLeavesNothingBehind)
{
    TempFolder folder("hostrix-files");
    const fs::path file = folder.Path() / "report.html";
    std::ofstream(file) << "old";
    ASSERT_EQ(WriteFileAtomically(file.string(), "new content"), "");
    EXPECT_EQ(ReadFile(file), "new content");
    // The new file gets the mode of any new file (0666 less the umask), not 0600.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(ModeOf(file), 0666u & ~static_cast<unsigned>(mask));
    EXPECT_EQ(EntriesIn(folder.Path()), 1);

    // A folder in the way: the rename fails, the reason is told, no temporary file stays.
    const fs::path taken = folder.Path() / "taken";
    fs::create_directory(taken);
    std::ofstream(taken / "inside") << "x";
    int error = 0;
    const std::string problem = WriteFileAtomically(taken.string(), "x", faShared, &error);
    EXPECT_NE(problem.find("cannot rename"), std::string::npos) << problem;
    EXPECT_NE(error, 0);
    EXPECT_EQ(EntriesIn(folder.Path()), 2);
    EXPECT_NE(
        WriteFileAtomically((folder.Path() / "missing" / "r.html").string(), "x", faShared, &error),
        "");
    EXPECT_EQ(error, ENOENT);
}

// The longest name a folder takes (255 bytes) is written in either mode: the temporary name
// does not grow from it. Owner-only files are 0600 whatever the umask; shared ones follow it.
TEST(WriteFileAtomically, TheLongestNameAndEitherAccessAreWritten)
{
    struct Case
    {
        const char* name;
        TFileAccess access;
        mode_t umask;
        unsigned mode;
    };
    const Case cases[] = {
        {"shared, umask 022", faShared, 022, 0644},
        {"shared, umask 077", faShared, 077, 0600},
        {"owner only, umask 022", faOwnerOnly, 022, 0600},
        {"owner only, umask 0277", faOwnerOnly, 0277, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder("hostrix-files");
        const fs::path longest = folder.Path() / (std::string(251, 'r') + ".htm");
        std::ofstream(longest) << "old";
        ::chmod(longest.c_str(), 0644);
        {
            UmaskScope mask(c.umask);
            int error = -1;
            ASSERT_EQ(WriteFileAtomically(longest.string(), "long", c.access, &error), "");
            EXPECT_EQ(error, 0);
        }
        EXPECT_EQ(ReadFile(longest), "long");
        EXPECT_EQ(ModeOf(longest), c.mode);
        EXPECT_EQ(EntriesIn(folder.Path()), 1);
    }
}

TEST(ReadWholeFile, ReadsEveryByteOrTellsWhyNot)
{
    TempFolder folder("hostrix-files");
    // Larger than one read, with NUL bytes and no line end at the end.
    std::string content;
    for (int i = 0; content.size() < 200000; ++i) {
        content += std::string(1, static_cast<char>(i % 256)) + "line\r\n";
    }
    content += "tail";
    std::ofstream(folder.Path() / "data", std::ios::binary) << content;
    std::ofstream(folder.Path() / "empty");

    struct Case
    {
        const char* name;
        fs::path file;
        int error;
        std::string content;
    };
    const Case cases[] = {
        {"large", folder.Path() / "data", 0, content},
        {"empty", folder.Path() / "empty", 0, ""},
        {"missing", folder.Path() / "absent", ENOENT, ""},
        {"folder", folder.Path(), EISDIR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string read = "left over";
        EXPECT_EQ(ReadWholeFile(c.file.string(), read), c.error);
        EXPECT_TRUE(read == c.content) << read.size() << " bytes";
    }
}

} // namespace
} // namespace hostrix
