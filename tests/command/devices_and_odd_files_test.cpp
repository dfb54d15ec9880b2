// DOS device names, and the files kvcommand meets on a host it shares:
// symlinks, FIFOs and directories others may write to.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvcommand_fixture.h"

namespace kevorta::command::testing {
namespace {

using Names = std::vector<std::string>;

// One command line with what it must print and return. Both outputs are compared in full, line
// ends included.
struct DeviceCase {
    const char* rule;
    std::string line;
    std::string input;  // on kvcommand's standard input
    int status;
    std::string output;
    std::string error_output;
};

// Runs each line in a new directory tree, then checks the exit status, both outputs and the names
// left on disk. The last check shows that a device name was not taken for a file.
TEST(DosDevices, AreDevicesInAnyDirectoryWithOrWithoutAColonOrAnExtension) {
    // The count is padded to nine columns. These lines go to standard output even when the copy
    // fails, while the reason goes to error output.
    const std::string copied = "        1 file(s) copied\r\n";
    const std::string none_copied = "        0 file(s) copied\r\n";
    // Device names match in either case, and errors give the bare name: "lpt3.txt" is reported as
    // LPT3, "COM1:" as COM1. "abc" has no line end, so after a copy to CON the count follows on
    // the same line. As a source, CON means the standard input after redirection, which is why
    // "TYPE CON <NUL" prints nothing. In "typed\x1aignored" the escape ends only because 'i' is no
    // hex digit; a text starting with a to f would be read as part of it.
    const DeviceCase rows[] = {
        {"COPY into NUL swallows the file", "COPY A.TXT NUL", "", 0, copied, ""},
        {"NUL with a colon", "COPY A.TXT NUL:", "", 0, copied, ""},
        {"NUL with an extension, in another directory", "COPY A.TXT SUB\\nul.txt", "", 0, copied,
         ""},
        {"COPY into CON writes to standard output", "COPY A.TXT CON", "", 0, "abc" + copied, ""},
        {"con: in lower case with a colon", "COPY A.TXT con:", "", 0, "abc" + copied, ""},
        {"COPY CON reads standard input up to Ctrl-Z", "COPY CON B.TXT", "typed\x1aignored", 0,
         copied, ""},
        {"COPY NUL makes an empty file", "COPY NUL C.TXT", "", 0, copied, ""},
        {"output redirected to NUL is swallowed", "TYPE A.TXT >NUL", "", 0, "", ""},
        {"output redirected to NUL.LST in another directory", "TYPE A.TXT >SUB\\NUL.LST", "", 0, "",
         ""},
        {"output redirected to CON is standard output", "TYPE A.TXT >CON", "", 0, "abc", ""},
        {"input from NUL is empty", "TYPE CON <NUL", "", 0, "", ""},
        {"input from CON is standard input", "TYPE CON <CON", "in", 0, "in", ""},
        {"TYPE NUL shows nothing", "TYPE NUL", "", 0, "", ""},
        {">PRN is refused", "TYPE A.TXT >PRN", "", 1, "", "Not ready error writing device PRN\r\n"},
        {">AUX is refused", "TYPE A.TXT >AUX", "", 1, "", "Not ready error writing device AUX\r\n"},
        {">LPT1 is refused", "TYPE A.TXT >LPT1", "", 1, "",
         "Not ready error writing device LPT1\r\n"},
        {">lpt3.txt is refused", "TYPE A.TXT >lpt3.txt", "", 1, "",
         "Not ready error writing device LPT3\r\n"},
        {"<COM1: is refused", "TYPE CON <COM1:", "", 1, "",
         "Not ready error reading device COM1\r\n"},
        {"COPY into COM4 is refused", "COPY A.TXT COM4", "", 1, none_copied,
         "Not ready error writing device COM4\r\n"},
        {"COPY from AUX is refused", "COPY AUX D.TXT", "", 1, none_copied,
         "Not ready error reading device AUX\r\n"},
        {"TYPE LPT2 is refused", "TYPE LPT2", "", 1, "", "Not ready error reading device LPT2\r\n"},
        {"MOVE onto a device is refused, the file kept", "MOVE A.TXT NUL", "", 1, "",
         "Access denied\r\n"},
        {"DEL of a device is refused", "DEL CON", "", 1, "", "Access denied\r\n"},
        {"COM5 is no device: an ordinary file", "COPY A.TXT COM5", "", 0, copied, ""},
    };
    for (const DeviceCase& row : rows) {
        SCOPED_TRACE(row.rule);
        // A new tree for each row, so that a file left by one row can't make the next one pass or
        // fail.
        CommandTree tree;
        tree.write("work/A.TXT", "abc");
        tree.make_directory("work/SUB");
        RunOptions options;
        // The whole DOS line is one argument after /C; kvcommand does the splitting, and no host
        // shell sees the signs in it.
        options.arguments = {"/C", row.line};
        // Names without a directory, such as A.TXT, are looked up here, and so is SUB.
        options.directory = "work";
        options.input = row.input;
        const RunResult result = run_kvcommand(tree, options);
        EXPECT_EQ(result.status, row.status) << result.error_output;
        EXPECT_EQ(result.output, row.output);
        EXPECT_EQ(result.error_output, row.error_output);
        // No device name became a file, and A.TXT is whole.
        EXPECT_EQ(tree.read("work/A.TXT"), "abc");
        // The full listing in sorted order, directories included. A stray file called NUL or CON
        // would make the comparison fail.
        Names expected = {"A.TXT", "SUB"};
        // The rows that create a file are picked by their exact text, so a change to such a line
        // in the table must be repeated here.
        if (row.line == "COPY CON B.TXT") {
            expected = {"A.TXT", "B.TXT", "SUB"};
            // Neither Ctrl-Z nor what follows it reaches the file.
            EXPECT_EQ(tree.read("work/B.TXT"), "typed");
        } else if (row.line == "COPY NUL C.TXT") {
            expected = {"A.TXT", "C.TXT", "SUB"};
            EXPECT_EQ(tree.read("work/C.TXT"), "");
        } else if (row.line == "COPY A.TXT COM5") {
            expected = {"A.TXT", "COM5", "SUB"};
        }
        EXPECT_EQ(tree.names_in("work"), expected);
        // Catches the rows that name a device inside SUB, such as SUB\nul.txt.
        EXPECT_EQ(tree.names_in("work/SUB"), Names{});
    }
}

// There is no status field because each row must fail with 1. `prepare` is a plain function
// pointer, so the lambdas in the table can't capture anything and get the tree as their argument.
struct OddFileCase {
    const char* rule;
    void (*prepare)(const CommandTree& tree);
    std::string line;
    std::string error_output;
};

// A failed ASSERT leaves only this helper, so the test is marked as failed but goes on. The path
// must not exist yet, or mkfifo fails.
void make_fifo(const CommandTree& tree, const std::string& relative) {
    ASSERT_EQ(::mkfifo(tree.path(relative).c_str(), 0666), 0);
}

// No process holds the other end of the FIFOs, so a plain blocking open would hang the test
// instead of failing it. The link rows point at a file with known content, which shows whether
// something was written through the link.
TEST(OddFiles, AreRefusedAtOnceAndNothingIsWrittenThroughALink) {
    const OddFileCase rows[] = {
        {"input from a FIFO: refused, not waited on",
         [](const CommandTree& tree) { make_fifo(tree, "speech/FINAL.TXT"); },
         "TYPE CON <C:\\SPEECH\\FINAL.TXT", "Access denied\r\n"},
        {"TYPE of a FIFO", [](const CommandTree& tree) { make_fifo(tree, "speech/FINAL.TXT"); },
         "TYPE C:\\SPEECH\\FINAL.TXT", "Access denied\r\n"},
        {"output into a FIFO", [](const CommandTree& tree) { make_fifo(tree, "speech/FINAL.TXT"); },
         "TYPE SECRET.TXT >C:\\SPEECH\\FINAL.TXT", "Access denied\r\n"},
        {"output through a symlink",
         [](const CommandTree& tree) {
             // Written through the link, "keep" in TARGET.TXT would become "secret".
             std::filesystem::create_symlink(tree.path("TARGET.TXT"),
                                             tree.path("speech/FINAL.TXT"));
         },
         "TYPE SECRET.TXT >C:\\SPEECH\\FINAL.TXT", "Access denied\r\n"},
        {"appending through a symlink",
         [](const CommandTree& tree) {
             // Appending leaves the old text in place, so here a write through the link would show
             // as "keepsecret".
             std::filesystem::create_symlink(tree.path("TARGET.TXT"),
                                             tree.path("speech/FINAL.TXT"));
         },
         "TYPE SECRET.TXT >>C:\\SPEECH\\FINAL.TXT", "Access denied\r\n"},
        {"COPY through a symlink",
         [](const CommandTree& tree) {
             std::filesystem::create_symlink(tree.path("TARGET.TXT"),
                                             tree.path("speech/FINAL.TXT"));
         },
         "COPY SECRET.TXT C:\\SPEECH\\FINAL.TXT", "Access denied\r\n"},
        {"MOVE onto a symlink",
         [](const CommandTree& tree) {
             // The link is in lower case while the command says FINAL.TXT: an entry that differs
             // only in case is still the target of the move.
             std::filesystem::create_symlink(tree.path("TARGET.TXT"),
                                             tree.path("speech/final.txt"));
         },
         "MOVE FINAL.TXT C:\\SPEECH", "Access denied\r\n"},
        {"MOVE onto a FIFO", [](const CommandTree& tree) { make_fifo(tree, "speech/fINAL.TXT"); },
         "MOVE FINAL.TXT C:\\SPEECH", "Access denied\r\n"},
        {"MOVE into a directory others can write to without the sticky bit",
         [](const CommandTree& tree) {
             // Without the sticky bit, any user who can write to a directory may rename or delete
             // the files of others in it. There is nothing else in speech, so the directory alone
             // must cause the refusal.
             std::filesystem::permissions(tree.path("speech"), std::filesystem::perms::all);
         },
         "MOVE FINAL.TXT C:\\SPEECH", "Access denied\r\n"},
        {"input from a directory others can write to without the sticky bit",
         [](const CommandTree& tree) {
             // An ordinary file that belongs to the user running the test, so neither its kind nor
             // its owner explains the refusal.
             tree.write("speech/FINAL.TXT", "mine");
             std::filesystem::permissions(tree.path("speech"), std::filesystem::perms::all);
         },
         "TYPE CON <C:\\SPEECH\\FINAL.TXT", "Access denied\r\n"},
        {"input through a symlink in a sticky shared directory",
         [](const CommandTree& tree) {
             // The user may read SECRET.TXT, so following the link would succeed and print
             // "secret".
             std::filesystem::create_symlink(tree.path("SECRET.TXT"),
                                             tree.path("speech/FINAL.TXT"));
             // Mode 1777, as /tmp has. Ordinary files can be read from such a directory, as the
             // last test shows, so it is the link that is refused here.
             std::filesystem::permissions(
                 tree.path("speech"),
                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
         },
         "TYPE CON <C:\\SPEECH\\FINAL.TXT", "Access denied\r\n"},
    };
    for (const OddFileCase& row : rows) {
        SCOPED_TRACE(row.rule);
        CommandTree tree;
        tree.make_directory("speech");
        tree.write("SECRET.TXT", "secret");
        tree.write("TARGET.TXT", "keep");
        tree.write("FINAL.TXT", "secret");  // the caller's text, for MOVE
        // Has to come after speech is created, since the rows put their FIFO or link into it or
        // change its permissions.
        row.prepare(tree);
        RunOptions options;
        options.arguments = {"/C", row.line};
        // Keeps the log inside the row's own tree, away from any log on the host.
        options.environment = {{"KEVORTA_LOG", tree.path("kevorta.log").string()}};
        const RunResult result = run_kvcommand(tree, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error_output, row.error_output);
        // Searched, not compared in full, because a refused COPY still prints its count.
        EXPECT_EQ(result.output.find("secret"), std::string::npos) << result.output;
        EXPECT_EQ(tree.read("TARGET.TXT"), "keep");
        EXPECT_EQ(tree.read("SECRET.TXT"), "secret");
        EXPECT_EQ(tree.read("FINAL.TXT"), "secret");  // a refused MOVE keeps it
        std::error_code ignored;
        // symlink_status looks at the entry itself, so a link is not taken for the regular file it
        // points to. The order matters too: the file is read only once it is known to be regular,
        // as reading a FIFO would block. An entry that does not exist passes.
        EXPECT_FALSE(std::filesystem::is_regular_file(
                         std::filesystem::symlink_status(tree.path("speech/FINAL.TXT"), ignored)) &&
                     tree.read("speech/FINAL.TXT") == "secret");
    }
}

// The log path itself is a link here. The refused MOVE is only a means to get a log line written.
TEST(OddFiles, TheLogIsNeverWrittenThroughASymlink) {
    CommandTree tree;
    tree.make_directory("speech");
    tree.write("TARGET.TXT", "keep");
    tree.write("FINAL.TXT", "caller");
    std::filesystem::create_symlink(tree.path("TARGET.TXT"), tree.path("kevorta.log"));
    // This is what makes the MOVE below fail; with default permissions there would be no refusal
    // to log.
    std::filesystem::permissions(tree.path("speech"), std::filesystem::perms::all);
    RunOptions options;
    options.arguments = {"/C", "MOVE FINAL.TXT C:\\SPEECH"};
    options.environment = {{"KEVORTA_LOG", tree.path("kevorta.log").string()}};
    const RunResult result = run_kvcommand(tree, options);
    EXPECT_EQ(result.error_output, "Access denied\r\n");  // refused, so a line was due
    // A log line that went through the link would have changed this text.
    EXPECT_EQ(tree.read("TARGET.TXT"), "keep");
}

// The counterpart of the refusals above: with the sticky bit set and files of the user's own, both
// the move and the redirected input must work.
TEST(OddFiles, InputAndMoveInAStickySharedDirectoryTakeTheUsersOwnFiles) {
    CommandTree tree;
    tree.make_directory("node");
    tree.make_directory("speech");
    std::filesystem::permissions(tree.path("speech"),
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    tree.write("node/FINAL.TXT", "first");
    // Already in place under the same name, so the MOVE has to replace a file, not just create
    // one.
    tree.write("speech/FINAL.TXT", "stale but mine");
    RunResult result = run_line(tree, "MOVE FINAL.TXT C:\\SPEECH", "node");
    EXPECT_EQ(result.status, 0) << result.error_output;
    // Run from inside speech, so the plain name means the file that was just moved there.
    result = run_line(tree, "TYPE CON <FINAL.TXT", "speech");
    EXPECT_EQ(result.status, 0) << result.error_output;
    // If the old file had stayed, this would be "stale but mine".
    EXPECT_EQ(result.output, "first");
}

}  // namespace
}  // namespace kevorta::command::testing
