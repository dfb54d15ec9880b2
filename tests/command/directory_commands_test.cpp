// CD, drive changes, MD, RD and DIR, run through kvcommand on a temporary
// drive C: whose directories have mixed-case names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvcommand_fixture.h"

namespace kevorta::command::testing {
namespace {

// Runs directory commands through kvcommand and compares the exit status, the printed text and the
// reported directory with the tree on disk. GoogleTest builds a new fixture for every test, so
// SetUp gives each test a fresh tree and nothing carries over between tests. Inside a test the
// runs share that tree, and each run is given its own starting directory. Most tests use run_line;
// those that need a report file, a second drive or other settings fill RunOptions and call
// run_kvcommand.
class DirectoryTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // The disk names differ in case from what the tests type, so a command that finds
        // SBPRO\SBTALKER has ignored case, and the report must use the disk's spelling.
        tree.make_directory("sbpro/SBTalker");
        tree.make_directory("ra/node1");
        tree.make_directory("My Dir");
        // This single byte counts towards the total in the DIR test.
        tree.write("ra/node1/NOTES.TXT", "x");
    }
    CommandTree tree;
};

struct ChangeCase {
    const char* why;
    std::string start;
    std::string line;
    // Failing rows have a value here too: the directory they started in, because a failed CD must
    // still report where it is.
    std::string expected_directory;  // relative to the tree root
    int status;
    std::string error_output;
};

TEST_F(DirectoryTree, ChangeDirectoryMovesTheReportedDirectory) {
    const std::vector<ChangeCase> rows = {
        {"the door's own command", "ra/node1", "CD C:\\SBPRO\\SBTALKER", "sbpro/SBTalker", 0, ""},
        {"trailing blanks dropped", "ra/node1", "CD C:\\SBPRO\\SBTALKER   ", "sbpro/SBTalker", 0,
         ""},
        {"forward slashes", "ra/node1", "cd c:/sbpro/sbtalker", "sbpro/SBTalker", 0, ""},
        {"dot dot right after the name", "ra/node1", "CD..", "ra", 0, ""},
        {"root of the drive after the name", "ra/node1", "CD\\SBPRO", "sbpro", 0, ""},
        {"CHDIR is CD", "ra/node1", "chdir ..\\..\\SBPRO", "sbpro", 0, ""},
        {"a blank in a quoted name", "", "CD \"my dir\"", "My Dir", 0, ""},
        {"a missing directory", "ra/node1", "CD C:\\NOPE", "ra/node1", 1, "Invalid directory\r\n"},
        {"a file is no directory", "ra/node1", "CD NOTES.TXT", "ra/node1", 1,
         "Invalid directory\r\n"},
        {"an unmapped drive", "ra/node1", "CD Q:\\RA", "ra/node1", 1,
         "Invalid drive specification\r\n"},
        {"shell syntax is a name", "ra/node1", "CD $(touch F)", "ra/node1", 1,
         "Invalid directory\r\n"},
    };
    // A row passes its own start, so a successful CD in one row does not move the next one.
    for (const ChangeCase& row : rows) {
        const RunResult result = run_line(tree, row.line, row.start);
        EXPECT_EQ(result.status, row.status) << row.why;
        EXPECT_EQ(result.error_output, row.error_output) << row.why;
        // Stops the test here, since without a report the comparison below would say nothing.
        ASSERT_TRUE(result.directory_reported) << row.why;
        EXPECT_EQ(fs::path(result.reported_directory), tree.path(row.expected_directory))
            << row.why;
    }
    // The row with $(touch F) starts in ra/node1, so a shell that expanded it would have left F
    // there.
    EXPECT_FALSE(tree.exists("ra/node1/F"));
}

// A report file named relative to where kvcommand started is that file,
// wherever CD has gone since.
TEST_F(DirectoryTree, ARelativeReportFileIsTheOneWhereKvcommandStarted) {
    // A decoy: from ra, ../cwd-report is cwd-report in the tree root, but resolved after the CD,
    // from sbpro/SBTalker, it would be this file.
    tree.write("sbpro/cwd-report", "not this one");
    RunOptions options;
    options.arguments = {"/C", "CD C:\\SBPRO\\SBTALKER"};
    options.directory = "ra";
    options.environment = {{"KEVORTA_CWD_FILE", "../cwd-report"}};
    const RunResult result = run_kvcommand(tree, options);
    EXPECT_EQ(result.status, 0) << result.error_output;
    ASSERT_TRUE(result.directory_reported);
    EXPECT_EQ(fs::path(result.reported_directory), tree.path("sbpro/SBTalker"));
    EXPECT_EQ(tree.read("sbpro/cwd-report"), "not this one");
}

// The door marks the report file with a NUL instead of emptying it; what
// kvcommand writes over a longer leftover is cut to its own length.
TEST_F(DirectoryTree, AReportIsWrittenOverALongerLeftoverAndCutToLength) {
    // The leading NUL is built by count because a "\0" literal would convert to an empty string.
    // The rest is longer than the path of ra, so an overwrite that did not cut the file would
    // leave a visible tail.
    const std::string leftover =
        std::string(1, '\0') + tree.path("sbpro/SBTalker").string() + "/and/some/more\n";
    tree.write("cwd-left", leftover);
    RunOptions options;
    options.arguments = {"/C", "CD .."};
    options.directory = "ra/node1";
    options.environment = {{"KEVORTA_CWD_FILE", tree.path("cwd-left").string()}};
    const RunResult result = run_kvcommand(tree, options);
    EXPECT_EQ(result.status, 0) << result.error_output;
    // Compares the whole file, so the report must be the bare path with no NUL, line end or
    // remainder.
    EXPECT_EQ(tree.read("cwd-left"), tree.path("ra").string());
}

// Shown paths are in upper case with a drive letter, while the reported directory keeps the disk's
// spelling. A trailing blank or the current drive's letter counts as no path.
TEST_F(DirectoryTree, ChangeDirectoryWithoutPathShowsTheCurrentOne) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"CD", "C:\\RA\\NODE1\r\n"},
        {"CD ", "C:\\RA\\NODE1\r\n"},
        {"cd c:", "C:\\RA\\NODE1\r\n"},
    };
    for (const auto& [line, shown] : rows) {
        const RunResult result = run_line(tree, line, "ra/node1");
        EXPECT_EQ(result.status, 0) << line;
        EXPECT_EQ(result.output, shown) << line;
        // Showing the directory must not change it.
        EXPECT_EQ(fs::path(result.reported_directory), tree.path("ra/node1")) << line;
    }
}

// D: is mapped to a directory inside the one mapped to C:, so the report has to follow the drive
// that was named.
TEST_F(DirectoryTree, AnotherDriveLetterBecomesTheCurrentDirectoryToo) {
    tree.make_directory("d/Speech");
    RunOptions options;
    // The options are reused and only the arguments change, so every run starts in ra/node1 again,
    // whatever the run before reported.
    options.directory = "ra/node1";
    options.environment = {
        {"KEVORTA_DRIVES", "C=" + tree.root().string() + ";D=" + tree.path("d").string()}};

    options.arguments = {"/C", "CD D:\\SPEECH"};
    RunResult result = run_kvcommand(tree, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fs::path(result.reported_directory), tree.path("d/Speech"));

    options.arguments = {"/C", "CD D:"};
    result = run_kvcommand(tree, options);
    // The run starts on C:, so D: is shown at its root; the CD to D:\SPEECH happened in an earlier
    // process and is not remembered.
    EXPECT_EQ(result.output, "D:\\\r\n");

    options.arguments = {"/C", "d:"};
    result = run_kvcommand(tree, options);
    EXPECT_EQ(result.status, 0);
    // Unlike CD D:, which only shows a path, the bare drive letter makes that drive's directory
    // the reported one.
    EXPECT_EQ(fs::path(result.reported_directory), tree.path("d"));

    options.arguments = {"/C", "Q:"};
    result = run_kvcommand(tree, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error_output, "Invalid drive specification\r\n");
    EXPECT_EQ(fs::path(result.reported_directory), tree.path("ra/node1"));
}

// The rows depend on their order: the directory made by the first is what the second collides
// with, the first RD removes, and the second RD no longer finds.
TEST_F(DirectoryTree, MakeAndRemoveDirectories) {
    struct Row {
        std::string line;
        int status;
        std::string error_output;
    };
    // The file inside makes RMDIR FULL fail because the directory is not empty.
    tree.write("ra/Full/KEEP.TXT", "x");
    const std::vector<Row> rows = {
        {"MD NewDir", 0, ""},
        {"md NEWDIR", 1, "Unable to create directory\r\n"},  // exists in another case
        {"MKDIR C:\\NOPE\\X", 1, "Unable to create directory\r\n"},
        {"MD", 1, "Required parameter missing\r\n"},
        {"RD newdir", 0, ""},
        {"RD newdir", 1, "Invalid path, not directory,\r\nor directory not empty\r\n"},
        {"RMDIR FULL", 1, "Invalid path, not directory,\r\nor directory not empty\r\n"},
        {"RD .", 1, "Attempt to remove current directory - .\r\n"},
    };
    for (const Row& row : rows) {
        const RunResult result = run_line(tree, row.line, "ra");
        EXPECT_EQ(result.status, row.status) << row.line;
        EXPECT_EQ(result.error_output, row.error_output) << row.line;
        // Has to be checked right after its own row, because a later row removes the directory.
        // The path is spelled as typed, so MD must keep the case it was given.
        if (row.line == "MD NewDir") {
            EXPECT_TRUE(fs::is_directory(tree.path("ra/NewDir")));
        }
    }
    // NewDir is gone again, and the refused removals left Full and node1 in place.
    EXPECT_EQ(tree.names_in("ra"), (std::vector<std::string>{"Full", "node1"}));
}

TEST_F(DirectoryTree, DirectoryListingShowsMatchingNames) {
    tree.write("ra/node1/a.txt", "12345");
    tree.write("ra/node1/Other.DAT", "");
    RunResult result = run_line(tree, "DIR *.TXT", "ra/node1");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find(" Directory of C:\\RA\\NODE1\r\n"), std::string::npos);
    EXPECT_NE(result.output.find("a.txt"), std::string::npos);
    EXPECT_NE(result.output.find("NOTES.TXT"), std::string::npos);
    EXPECT_EQ(result.output.find("Other.DAT"), std::string::npos);
    // The pattern takes a.txt with 5 bytes and NOTES.TXT with 1, which makes 2 files and 6 bytes.
    EXPECT_NE(result.output.find("2 file(s)              6 bytes"), std::string::npos);

    // The path goes into node1, up and in again; the heading must show the resolved directory
    // without the dots.
    result = run_line(tree, "DIR node1\\..\\NODE1\\*.dat", "ra");
    EXPECT_NE(result.output.find(" Directory of C:\\RA\\NODE1\r\n"), std::string::npos);
    EXPECT_NE(result.output.find("Other.DAT"), std::string::npos);
    EXPECT_EQ(result.output.find("a.txt"), std::string::npos);

    result = run_line(tree, "dir/b C:\\RA\\NODE1", "");
    // The switch is attached to the command without a blank. Names come in byte order, where
    // capitals sort before small letters: N, O, a.
    EXPECT_EQ(result.output, "NOTES.TXT\r\nOther.DAT\r\na.txt\r\n");

    result = run_line(tree, "DIR *.XYZ", "ra/node1");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error_output, "File not found\r\n");

    // An unknown switch is an error of its own and is not searched for as a file name.
    result = run_line(tree, "DIR /Q", "ra/node1");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error_output, "Invalid switch - /Q\r\n");
}

}  // namespace
}  // namespace kevorta::command::testing
