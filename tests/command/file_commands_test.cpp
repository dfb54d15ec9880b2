// MOVE, DEL, COPY, REN and TYPE on a temporary tree with mixed-case names.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <string>
#include <vector>

#include "kvcommand_fixture.h"

namespace kevorta::command::testing {
namespace {

using Names = std::vector<std::string>;

// One line that must fail. The message is compared in full, line end included, and the reason is
// printed when a check fails.
struct FailureCase {
    const char* why;
    std::string line;
    std::string error_output;
};

// Each row fails with its message and status 1 and leaves the tree alone.
void expect_failures_change_nothing(const CommandTree& tree, const std::vector<FailureCase>& rows,
                                    const std::string& directory) {
    // Taken once before the first row, so a change made by any row shows up. Only names are
    // compared; a test that cares about contents has to read the file itself.
    const Names before = tree.names_in(directory);
    for (const FailureCase& row : rows) {
        const RunResult result = run_line(tree, row.line, directory);
        EXPECT_EQ(result.status, 1) << row.why;
        EXPECT_EQ(result.error_output, row.error_output) << row.why;
        EXPECT_EQ(tree.names_in(directory), before) << row.why;
    }
}

TEST(Move, TakesFinalTxtIntoTheSpeechDirectoryWhateverTheCase) {
    CommandTree tree;
    tree.write("ra/node1/FINAL.TXT", "Hello sysop");
    tree.make_directory("sbpro/SBTalker");
    // Both names are typed in another case than on disk. The file must arrive as FINAL.TXT, its
    // disk name, and not as the typed Final.txt.
    const RunResult result = run_line(tree, "Move Final.txt C:\\SBPRO\\SBTALKER", "ra/node1");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error_output, "");
    EXPECT_EQ(tree.names_in("ra/node1"), Names{});
    EXPECT_EQ(tree.read("sbpro/SBTalker/FINAL.TXT"), "Hello sysop");
}

TEST(Move, ReplacesAFileOfTheSameNameInAnyCase) {
    CommandTree tree;
    tree.write("node/FINAL.TXT", "new");
    tree.write("speech/final.txt", "old");
    const RunResult result = run_line(tree, "MOVE FINAL.TXT C:\\SPEECH\\", "node");
    EXPECT_EQ(result.status, 0);
    // A single entry shows that the old file was really replaced: on a case-sensitive file system
    // a plain move would leave FINAL.TXT next to final.txt. The spelling already there wins.
    EXPECT_EQ(tree.names_in("speech"), Names{"final.txt"});
    EXPECT_EQ(tree.read("speech/final.txt"), "new");
}

// The steps build on each other, each starting from the names the one before left.
TEST(Move, RenamesAndMovesByWildcard) {
    CommandTree tree;
    tree.write("w/a.txt", "a");
    tree.write("w/B.TXT", "b");
    tree.write("w/c.dat", "c");
    tree.make_directory("w/Sub");
    // The typed sub matches the directory Sub, so both text files go into it, while c.dat does not
    // match the pattern.
    EXPECT_EQ(run_line(tree, "move *.txt sub", "w").status, 0);
    EXPECT_EQ(tree.names_in("w"), (Names{"Sub", "c.dat"}));
    EXPECT_EQ(tree.names_in("w/Sub"), (Names{"B.TXT", "a.txt"}));

    // Nothing is called Renamed.dat yet, so the last parameter is a new name and keeps the case it
    // was typed in.
    EXPECT_EQ(run_line(tree, "MOVE C.DAT Renamed.dat", "w").status, 0);
    EXPECT_EQ(tree.names_in("w"), (Names{"Renamed.dat", "Sub"}));
    EXPECT_EQ(tree.read("w/Renamed.dat"), "c");

    EXPECT_EQ(run_line(tree, "MOVE sub Moved", "w").status, 0);  // a directory is renamed
    EXPECT_EQ(tree.names_in("w"), (Names{"Moved", "Renamed.dat"}));
    EXPECT_EQ(tree.names_in("w/Moved"), (Names{"B.TXT", "a.txt"}));
}

TEST(Move, CrossesFileSystems) {
    CommandTree tree;
    // Memory-backed, so another file system than the tree's on most hosts.
    std::string pattern = "/dev/shm/kvcommand-test-XXXXXX";
    // mkdtemp writes the chosen name over the XXXXXX in place, so pattern must be a modifiable
    // string and holds the real path afterwards.
    if (!fs::is_directory("/dev/shm") || ::mkdtemp(pattern.data()) == nullptr) {
        GTEST_SKIP() << "no second file system";
    }
    const fs::path other = pattern;
    // Removes the second directory however the test ends, since it lies outside the tree. The
    // error_code overload keeps the destructor from throwing.
    struct Removal {
        fs::path path;
        ~Removal() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removal{other};
    tree.write("node/FINAL.TXT", "spoken text");
    fs::create_directories(other / "Speech");
    {
        // The stream lives in its own block so that the text is flushed and the file closed before
        // kvcommand runs.
        std::ofstream old(other / "Speech" / "final.txt");
        old << "old";
    }
    RunOptions options;
    options.arguments = {"/C", "MOVE FINAL.TXT D:\\SPEECH"};
    options.directory = "node";
    // Mapping D: to the other file system means a rename cannot do the job: the contents have to
    // be copied and the source removed afterwards.
    options.environment = {
        {"KEVORTA_DRIVES", "C=" + tree.root().string() + ";D=" + other.string()}};
    const RunResult result = run_kvcommand(tree, options);
    EXPECT_EQ(result.status, 0) << result.error_output;
    EXPECT_FALSE(tree.exists("node/FINAL.TXT"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(other / "Speech")) {
        names.push_back(entry.path().filename().string());
    }
    // One entry under the old spelling means the file was replaced and no temporary copy was left
    // beside it.
    EXPECT_EQ(names, Names{"final.txt"});
    std::ifstream moved(other / "Speech" / "final.txt");
    const std::string content((std::istreambuf_iterator<char>(moved)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "spoken text");
}

// A copy a MOVE across file systems left half-done (it was killed) is in no
// later MOVE's way, even one run under the same process id.
TEST(Move, CrossesFileSystemsPastTheLeftoverOfAKilledMove) {
    CommandTree tree;
    std::string pattern = "/dev/shm/kvcommand-test-XXXXXX";
    if (!fs::is_directory("/dev/shm") || ::mkdtemp(pattern.data()) == nullptr) {
        GTEST_SKIP() << "no second file system";
    }
    const fs::path other = pattern;
    struct Removal {
        fs::path path;
        ~Removal() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removal{other};
    tree.write("node/FINAL.TXT", "spoken text");
    fs::create_directories(other / "Speech");
    // The leftover is made under kvcommand's own process id: exec keeps it.
    tree.write("as-same-process",
               "#!/bin/sh\n"
               "for name in .kvcommand-move-$$ .kvcommand-move-$$.tmp; do\n"
               "    echo half > '" +
                   (other / "Speech").string() +
                   "'/$name\n"
                   "done\n"
                   "exec '" +
                   built_kvcommand().string() + "' \"$@\"\n");
    // The script is started as a program, so it needs the execute permission.
    fs::permissions(tree.path("as-same-process"), fs::perms::owner_all);
    RunOptions options;
    // Starts the script in place of kvcommand; it creates the leftovers and then hands its
    // arguments on through "$@".
    options.program = tree.path("as-same-process").string();
    options.arguments = {"/C", "MOVE FINAL.TXT D:\\SPEECH"};
    options.directory = "node";
    options.environment = {
        {"KEVORTA_DRIVES", "C=" + tree.root().string() + ";D=" + other.string()}};
    const RunResult result = run_kvcommand(tree, options);
    EXPECT_EQ(result.status, 0) << result.error_output;
    EXPECT_FALSE(tree.exists("node/FINAL.TXT"));
    // No file of that name was waiting here, so the moved one keeps its source spelling, unlike in
    // the test above.
    std::ifstream moved(other / "Speech" / "FINAL.TXT");
    const std::string content((std::istreambuf_iterator<char>(moved)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "spoken text");
    // One moved file and two leftovers make 3, so the count also catches a further temporary file
    // that this MOVE failed to remove.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(other / "Speech")) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 3u) << "the moved file and the two leftovers, untouched";
}

TEST(Move, FailuresSayWhyAndMoveNothing) {
    CommandTree tree;
    tree.write("n/FINAL.TXT", "x");
    // Together with FINAL.TXT this makes *.txt match two files, which the row with a single target
    // name needs.
    tree.write("n/b.txt", "y");
    // Gives the row with the missing source a valid destination, so only the source can be at
    // fault.
    tree.make_directory("n/sub");
    expect_failures_change_nothing(
        tree,
        {
            {"an empty speech path", "Move Final.txt ", "Required parameter missing\r\n"},
            {"no source", "MOVE", "Required parameter missing\r\n"},
            {"a missing source", "MOVE nope.txt sub", "File not found\r\n"},
            {"a missing directory on the way", "MOVE final.txt C:\\NOPE\\X.TXT",
             "Path not found\r\n"},
            {"an unmapped drive", "MOVE final.txt Q:\\X", "Invalid drive specification\r\n"},
            {"many files, one name", "MOVE *.txt one.txt",
             "Cannot move multiple files to a single file\r\n"},
            {"a third parameter", "MOVE final.txt sub extra", "Too many parameters - extra\r\n"},
        },
        "n");
}

// A name written with a closing `\` is a directory: when there is none, the
// file is not renamed to that name.
TEST(MoveAndCopy, ADirectoryThatDoesNotExistIsNoNewName) {
    CommandTree tree;
    tree.write("n/FINAL.TXT", "x");
    expect_failures_change_nothing(
        tree,
        {
            {"MOVE", "MOVE final.txt NEWDIR\\", "Path not found\r\n"},
            {"MOVE, slash", "MOVE final.txt NEWDIR/", "Path not found\r\n"},
            {"COPY", "COPY final.txt NEWDIR\\", "Path not found\r\n"},
        },
        "n");
    // The listing compares names only, so the content is checked separately.
    EXPECT_EQ(tree.read("n/FINAL.TXT"), "x");
}

// A read-only file is not replaced by MOVE, as COPY, DEL and `>` refuse it.
TEST(Move, LeavesAReadOnlyFileInTheWay) {
    CommandTree tree;
    tree.write("n/FINAL.TXT", "new");
    tree.write("n/sub/final.txt", "locked");
    // Replacing a file by rename needs write permission on the directory, not on the file, so the
    // system would allow it here and kvcommand has to refuse by itself.
    fs::permissions(tree.path("n/sub/final.txt"), fs::perms::owner_read | fs::perms::group_read);
    // The target is reached once through its directory and once by its full name, and both ways
    // must notice the read-only file.
    for (const std::string line : {"MOVE final.txt sub", "MOVE final.txt sub\\FINAL.TXT"}) {
        const RunResult result = run_line(tree, line, "n");
        EXPECT_EQ(result.status, 1) << line;
        EXPECT_EQ(result.error_output, "Access denied\r\n") << line;
        EXPECT_EQ(tree.read("n/sub/final.txt"), "locked") << line;
        // A refused MOVE must leave the source complete as well.
        EXPECT_EQ(tree.read("n/FINAL.TXT"), "new") << line;
    }
}

TEST(Delete, RemovesWhatTheNameOrPatternMatchesInAnyCase) {
    CommandTree tree;
    tree.write("d/FINAL.TXT", "x");
    tree.write("d/a.txt", "x");
    tree.write("d/c.dat", "x");
    tree.write("d/cc.dat", "x");
    // Matches *.TXT by name but is a directory, so the last DEL must pass over it.
    tree.make_directory("d/dir.txt");
    EXPECT_EQ(run_line(tree, "DEL fINAL.TXT", "d").status, 0);
    EXPECT_EQ(tree.names_in("d"), (Names{"a.txt", "c.dat", "cc.dat", "dir.txt"}));
    // The question mark stands for exactly one character here, so c.dat goes and cc.dat stays.
    EXPECT_EQ(run_line(tree, "erase ?.DAT", "d").status, 0);
    EXPECT_EQ(tree.names_in("d"), (Names{"a.txt", "cc.dat", "dir.txt"}));
    EXPECT_EQ(run_line(tree, "DEL C:\\D\\*.TXT", "").status, 0);
    EXPECT_EQ(tree.names_in("d"), (Names{"cc.dat", "dir.txt"}));  // directories stay
}

TEST(Delete, FailuresSayWhyAndDeleteNothing) {
    CommandTree tree;
    // A real file, so DEL would have something to delete if it acted before counting its
    // parameters.
    tree.write("d/x", "x");
    tree.write("d/F", "keep");
    tree.write("d/LOCKED.TXT", "x");
    // Removing a file also needs permission on the directory only, so the refusal has to come from
    // kvcommand. Its message gives the disk name, not the typed one.
    fs::permissions(tree.path("d/LOCKED.TXT"), fs::perms::owner_read | fs::perms::group_read);
    // DEL takes one parameter. In "x;touch F" the first is x;touch and the extra one is F; in "x
    // && touch F" the extra one is already &&. Neither sign starts a second command.
    expect_failures_change_nothing(
        tree,
        {
            {"nothing matches", "DEL nope.txt", "File not found\r\n"},
            {"no parameter", "DEL", "Required parameter missing\r\n"},
            {"a semicolon runs nothing", "DEL x;touch F", "Too many parameters - F\r\n"},
            {"&& runs nothing", "DEL x && touch F", "Too many parameters - &&\r\n"},
            {"a read-only file", "DEL locked.txt", "Access denied - LOCKED.TXT\r\n"},
            {"a missing directory", "DEL C:\\NOPE\\*.*", "Path not found\r\n"},
        },
        "d");
    // F is named in two of the refused lines and must still hold its text.
    EXPECT_EQ(tree.read("d/F"), "keep");
}

// The same options serve all three runs and only the input changes, so the files must outlive the
// first two for the last to prove anything.
TEST(Delete, AllFilesOnlyAfterYes) {
    CommandTree tree;
    tree.write("d/a.txt", "x");
    tree.write("d/B", "x");
    RunOptions options;
    options.directory = "d";
    options.arguments = {"/C", "DEL *.*"};
    options.input = "n\n";
    RunResult result = run_kvcommand(tree, options);
    // The warning belongs to the output, and it must appear even though the answer is no.
    EXPECT_NE(result.output.find("All files in directory will be deleted!"), std::string::npos);
    EXPECT_EQ(tree.names_in("d"), (Names{"B", "a.txt"}));

    options.input = "";  // no answer at all is no yes
    run_kvcommand(tree, options);
    EXPECT_EQ(tree.names_in("d"), (Names{"B", "a.txt"}));

    options.input = "Y\n";
    result = run_kvcommand(tree, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(tree.names_in("d"), Names{});
}

TEST(Copy, CopiesIntoFilesAndDirectoriesAndJoinsSeveral) {
    CommandTree tree;
    tree.write("c/a.txt", "first ");
    tree.write("c/B.TXT", "second");
    tree.make_directory("c/Sub");
    RunResult result = run_line(tree, "COPY A.TXT copy.txt", "c");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "        1 file(s) copied\r\n");
    EXPECT_EQ(tree.read("c/copy.txt"), "first ");

    // The pattern now takes three files, because copy.txt was made by the step before.
    EXPECT_EQ(run_line(tree, "copy *.TXT SUB", "c").status, 0);
    EXPECT_EQ(tree.names_in("c/Sub"), (Names{"B.TXT", "a.txt", "copy.txt"}));

    // Here ?.txt takes a.txt and B.TXT but not copy.txt. Several sources with one target file are
    // joined in byte order of their names, so B.TXT comes first: "second" and then "first ".
    EXPECT_EQ(run_line(tree, "COPY c:\\c\\sub\\?.txt joined.dat", "c").status, 0);
    EXPECT_EQ(tree.read("c/joined.dat"), "secondfirst ");

    result = run_line(tree, "COPY a.txt A.TXT", "c");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error_output, "File cannot be copied onto itself\r\n");
    // Opening the target for writing before noticing that it is the source would have emptied the
    // file.
    EXPECT_EQ(tree.read("c/a.txt"), "first ");

    result = run_line(tree, "COPY nope.txt x", "c");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error_output, "File not found\r\n");
    // The count is printed to the output even when nothing was copied, while the reason goes to
    // the error output.
    EXPECT_EQ(result.output, "        0 file(s) copied\r\n");
}

TEST(Rename, ChangesNamesInPlace) {
    CommandTree tree;
    tree.write("r/letter.txt", "l");
    tree.write("r/memo.txt", "m");
    tree.write("r/keep.dat", "k");
    EXPECT_EQ(run_line(tree, "REN LETTER.TXT note.txt", "r").status, 0);
    EXPECT_EQ(tree.names_in("r"), (Names{"keep.dat", "memo.txt", "note.txt"}));
    // The star keeps each base name and the new ending is taken as typed, so memo.txt becomes
    // memo.BAK.
    EXPECT_EQ(run_line(tree, "rename *.TXT *.BAK", "r").status, 0);
    EXPECT_EQ(tree.names_in("r"), (Names{"keep.dat", "memo.BAK", "note.BAK"}));
    // The only file matching the new name is the one being renamed, so it must not count as a
    // duplicate.
    EXPECT_EQ(run_line(tree, "REN keep.dat KEEP.DAT", "r").status, 0);  // case only
    EXPECT_EQ(tree.names_in("r"), (Names{"KEEP.DAT", "memo.BAK", "note.BAK"}));
    // By now the tree holds note.BAK, which NOTE.bak collides with when case is ignored. A new
    // name may not carry a path, since REN does not move files.
    expect_failures_change_nothing(
        tree,
        {
            {"the new name exists in another case", "REN memo.bak NOTE.bak",
             "Duplicate file name or file not found\r\n"},
            {"nothing to rename", "REN nope.txt x.txt",
             "Duplicate file name or file not found\r\n"},
            {"a path in the new name", "REN memo.bak C:\\x.txt", "Invalid parameter\r\n"},
            {"one parameter", "REN memo.bak", "Required parameter missing\r\n"},
        },
        "r");
}

TEST(Type, ShowsATextFileUpToItsEnd) {
    CommandTree tree;
    // The byte 0x1a is the DOS end-of-text mark, and what follows it must not be shown. The
    // literal is split because the "af" of "after" would otherwise be read as more hex digits of
    // the escape.
    tree.write("t/Read.Me",
               "line one\r\nline two\r\n\x1a"
               "after the end");
    // Lets TYPE meet a name that exists but is a directory, which is reported differently from a
    // missing file.
    tree.make_directory("t/sub");
    RunResult result = run_line(tree, "TYPE READ.ME", "t");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "line one\r\nline two\r\n");

    const std::vector<std::pair<std::string, std::string>> failures = {
        {"TYPE nope.txt", "File not found\r\n"},
        {"TYPE C:\\NOPE\\X", "Path not found\r\n"},
        {"TYPE sub", "Access denied\r\n"},
        {"TYPE", "Required parameter missing\r\n"},
    };
    for (const auto& [line, message] : failures) {
        result = run_line(tree, line, "t");
        EXPECT_EQ(result.status, 1) << line;
        EXPECT_EQ(result.error_output, message) << line;
        // A failing TYPE must not write anything to the normal output, where it could be taken for
        // file content.
        EXPECT_EQ(result.output, "") << line;
    }
}

}  // namespace
}  // namespace kevorta::command::testing
