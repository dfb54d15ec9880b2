// run_shell_command called directly: what the command processor is given,
// what it leaves on the screen, the directory it reports, and how it fails.
#include "runtime/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/console.h"
#include "tests/door/door_run.h"
#include "tests/support/expect_error.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

// Sets variables for one test and puts the old values back afterwards.
class ScopedVariables {
  public:
    // The old value is recorded before setenv overwrites it; the other way round, the destructor
    // would put back the test's own value.
    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    // Newest first, so a variable set twice gets its first value back.
    ~ScopedVariables() {
        // Example: a variable that starts unset and is set to A and then to B leaves the entries
        // "unset" and A. Undoing A first and "unset" last ends with the variable unset; oldest
        // first would leave A behind.
        for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry) {
            const auto& [name, value] = *entry;
            // A variable that was absent is removed again rather than set to an empty text,
            // because the recording shell tells the two apart: environment_set counts an empty
            // variable as set.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    void remember(const char* name) {
        const char* value = std::getenv(name);
        // The value is copied into a string of its own, since the pointer from getenv may no
        // longer hold the old text once setenv or unsetenv has run.
        saved_.emplace_back(name,
                            value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    // One entry for each change, not for each name, in the order the changes were made; the
    // destructor depends on that order.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Gives each test a fresh directory that holds the log and the runtime's report files, with
// COMSPEC naming the recording shell. A test runs a command and then judges it by the log, the
// screen, the current directory and what is left in private_temporary().
class ShellCommand : public RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Taken before the test body can move the process. Several tests make run_shell_command
        // adopt another directory, and the current directory belongs to the whole process, so it
        // would otherwise carry over into the next test.
        starting_directory_ = fs::current_path();
        variables_.set("COMSPEC", recording_shell_program().string());
        variables_.set("KVTEST_LOG", log().string());
        variables_.set("KEVORTA_RUNTIME_DIR", private_temporary().string());
        fs::create_directory(private_temporary());
    }
    void TearDown() override {
        // The process leaves the test's directory here, while directory_ still exists; the
        // fixture's members are destroyed after TearDown.
        fs::current_path(starting_directory_);
        RuntimeTest::TearDown();
    }
    fs::path log() const { return directory_.path() / "shell.log"; }
    fs::path private_temporary() const { return directory_.path() / "tmp"; }

    // Members are destroyed in reverse order, so variables_ puts the environment back before
    // directory_, whose paths those variables hold, is destroyed.
    TemporaryDirectory directory_;
    ScopedVariables variables_;
    fs::path starting_directory_;
};

TEST_F(ShellCommand, CommandTextReachesTheCommandProcessorWholeAndUnchanged) {
    // Each text would come out changed if it were split at blanks, trimmed, cut short, expanded by
    // a host shell on the way, or converted as UTF-8, which the bytes of the last one are not.
    const std::vector<std::string> texts = {
        "DEL fINAL.TXT",
        "READ<FINAL.TXT",
        "echo \"quoted\" 'single' $(touch X); `id` && a|b > c",
        "  leading and trailing blanks  ",
        std::string(300, 'x'),
        "CP437 \x80\x94\xfe bytes",
    };
    for (const std::string& text : texts) {
        run_shell_command(Text(text));
    }
    const std::vector<ShellCall> calls = read_shell_log(log());
    // An assertion that ends the test, because the loop below indexes calls by the positions in
    // texts.
    ASSERT_EQ(calls.size(), texts.size()) << read_file(log()).value_or("<no log>");
    for (std::size_t index = 0; index < texts.size(); ++index) {
        // The whole text has to arrive as one argument after /C, however many blanks or quotes it
        // holds. The recorder writes each argument with its length in front, so blanks at the ends
        // show up in the comparison too.
        EXPECT_EQ(
            calls[index].arguments,
            (std::vector<std::string>{recording_shell_program().string(), "/C", texts[index]}));
    }
}

TEST_F(ShellCommand, EmptyCommandStartsTheCommandProcessorWithoutArguments) {
    run_shell_command(Text(""));
    const std::vector<ShellCall> calls = read_shell_log(log());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, std::vector<std::string>{recording_shell_program().string()});
    // The recorder reports "null" when descriptor 0 is the /dev/null device. A command processor
    // that reads its commands from there meets the end of input at once instead of waiting for
    // keys.
    EXPECT_EQ(calls[0].standard_input, "null");
}

// Places are taken relative to the cursor after "own text", so the test does not depend on where
// that text began. A and B follow it on the same row; CR LF puts C in column 1 of the next row,
// and the bare LF after D puts E in column 1 of the row below that.
TEST_F(ShellCommand, OutputIsDrawnWithTeletypeRulesAndTheCursorGoesBack) {
    print_text("own text");
    const CursorPlace before = console_cursor();
    // The recorder writes KVTEST_OUTPUT when the command equals this text exactly, so it has to
    // match the command run below.
    variables_.set("KVTEST_OUTPUT_COMMAND", "SHOW");
    variables_.set("KVTEST_OUTPUT", "AB\r\nCD\nE");
    run_shell_command(Text("SHOW"));
    const CursorPlace after = console_cursor();
    EXPECT_EQ(after.row, before.row);
    EXPECT_EQ(after.column, before.column);
    // The child starts where the program's output stands.
    const int row = before.row;
    const int column = before.column;
    EXPECT_EQ(screen_cell(row, column).character, 'A');
    EXPECT_EQ(screen_cell(row, column + 1).character, 'B');
    EXPECT_EQ(screen_cell(row + 1, 1).character, 'C');
    EXPECT_EQ(screen_cell(row + 1, 2).character, 'D');
    EXPECT_EQ(screen_cell(row + 2, 1).character, 'E') << "LF alone ends the line, as on a terminal";
}

TEST_F(ShellCommand, WithoutComspecNothingStartsAndTheErrorIsFive) {
    variables_.unset("COMSPEC");
    EXPECT_RUNTIME_ERROR(run_shell_command(Text("REMOVE")), 5);
    // The recorder adds a record at every start, before it does anything else, so an empty log
    // shows that no process was started.
    EXPECT_TRUE(read_shell_log(log()).empty());
}

TEST_F(ShellCommand, ComspecIsResolvedLikeAFileNameAfterItsLeadingBlanks) {
    fs::create_directory(directory_.path() / "Dos");
    // The link lets the recorder run under a name whose case differs from the one in COMSPEC:
    // Dos/Command.com on disk, DOS/COMMAND.COM asked for. Where the file system distinguishes
    // case, starting the name as given would fail.
    fs::create_symlink(recording_shell_program(), directory_.path() / "Dos" / "Command.com");
    variables_.set("COMSPEC", "   " + (directory_.path() / "DOS" / "COMMAND.COM").string());
    run_shell_command(Text("REMOVE"));
    EXPECT_EQ(command_texts(read_shell_log(log())), std::vector<std::string>{"REMOVE"});
}

TEST_F(ShellCommand, SignalDispositionsAreTheProgramsOwnAgainAfterwards) {
    // With a null new action, sigaction just reads the current one, so the test does not disturb
    // what it compares.
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &before), 0);
    run_shell_command(Text("REMOVE"));
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// One report and its expected effect: changes is true when the current directory must become the
// target, false when it must stay the starting directory.
struct ReportCase {
    const char* name;
    std::string report;  // what the command processor writes; "-" writes nothing
    bool changes;
};

TEST_F(ShellCommand, ReportedDirectoryIsAdoptedWhenItCanBeEntered) {
    // Made canonical because current_path() returns a path without symbolic links; a temporary
    // directory reached through a link would otherwise compare unequal.
    const fs::path target = fs::canonical(directory_.path()) / "TARGET";
    fs::create_directory(target);
    const fs::path reporter = directory_.path() / "reporter";
    // printf '%s' adds no line end of its own, so the file holds exactly the bytes of the case,
    // with LF, CR LF or neither.
    write_file(reporter,
               "#!/bin/sh\n[ \"$KVTEST_REPORT\" = - ] || printf '%s' \"$KVTEST_REPORT\" > "
               "\"$KEVORTA_CWD_FILE\"\n");
    fs::permissions(reporter, fs::perms::owner_all);
    variables_.set("COMSPEC", reporter.string());
    const std::vector<ReportCase> cases = {
        {"a path and a line end", target.string() + "\n", true},
        {"a path without a line end", target.string(), true},
        {"a path and CR LF", target.string() + "\r\n", true},
        {"nothing written", "-", false},
        {"an empty file", "", false},
        {"a directory that does not exist", target.string() + "/MISSING\n", false},
    };
    for (const ReportCase& test : cases) {
        SCOPED_TRACE(test.name);
        // The first three cases move the process to the target. Without going back, the cases that
        // expect no change would start there and fail.
        fs::current_path(starting_directory_);
        variables_.set("KVTEST_REPORT", test.report);
        // The script ignores its arguments, so the outcome hangs on the report file and not on the
        // CD text.
        run_shell_command(Text("CD X"));
        EXPECT_EQ(fs::current_path(), test.changes ? target : starting_directory_);
        EXPECT_TRUE(fs::is_empty(private_temporary())) << "the report file was left behind";
    }
}

TEST_F(ShellCommand, WithoutAReportFileOfItsOwnTheChildIsGivenNone) {
    // A report file the program itself was handed belongs to whoever started
    // it: a child writing there would move that caller, not this program.
    const fs::path callers_report = directory_.path() / "CALLERS.CWD";
    write_file(callers_report, "");
    variables_.set("KEVORTA_CWD_FILE", callers_report.string());
    // A plain file stands where the runtime expects a directory, so creating a report file inside
    // it fails.
    write_file(directory_.path() / "PLAIN", "");
    variables_.set("KEVORTA_RUNTIME_DIR",
                   (directory_.path() / "PLAIN").string());  // no file can be made
    const fs::path target = fs::canonical(directory_.path()) / "TARGET";
    fs::create_directory(target);

    // The target exists, so the recorder's own CD succeeds and it would write to whatever file
    // KEVORTA_CWD_FILE named. An untouched caller's file therefore shows that the variable was
    // withheld from the child.
    run_shell_command(Text("CD " + target.string()));

    const std::vector<ShellCall> calls = read_shell_log(log());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].directory_report);
    // The file has to exist still and be empty; a missing file would give no value, which does not
    // equal an empty text.
    EXPECT_EQ(read_file(callers_report), "");
    EXPECT_EQ(fs::current_path(), starting_directory_);
}

struct StartFailureCase {
    const char* name;
    std::string comspec;  // relative names are made inside the test directory
    int error;
};

TEST_F(ShellCommand, FailuresToStartMapOntoTheDosErrors) {
    write_file(directory_.path() / "NOTRUN", "#!/bin/sh\n");
    // No execute bit is set for anyone, so the start is refused even when the tests run as root.
    fs::permissions(directory_.path() / "NOTRUN", fs::perms::owner_read);
    // These bytes are neither a "#!" line nor an ELF header, so the system cannot run the file
    // although its execute bit is set. That separates this case from NOTRUN, which fails on
    // permission.
    write_file(directory_.path() / "GARBAGE", std::string("\x7f\x01\x02\x03junk", 8));
    fs::permissions(directory_.path() / "GARBAGE", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string base = directory_.path().string();
    // A missing file and a missing directory on the way to it give different errors, 53 and 76,
    // while a directory and a file without execute permission share 75.
    const std::vector<StartFailureCase> cases = {
        {"no such file", base + "/NOSUCH.COM", 53},
        {"no such directory", base + "/NODIR/COMMAND.COM", 76},
        {"a directory", base, 75},
        {"not executable", base + "/NOTRUN", 75},
        {"not a program", base + "/GARBAGE", 51},
        {"an empty value", "", 53},
    };
    for (const StartFailureCase& test : cases) {
        SCOPED_TRACE(test.name);
        variables_.set("COMSPEC", test.comspec);
        // Taken anew for each case: a failed start must leave the cursor where it was, just as a
        // finished command does.
        const CursorPlace before = console_cursor();
        EXPECT_RUNTIME_ERROR(run_shell_command(Text("REMOVE")), test.error);
        EXPECT_EQ(console_cursor().row, before.row);
        EXPECT_EQ(console_cursor().column, before.column);
        EXPECT_TRUE(fs::is_empty(private_temporary())) << "the report file was left behind";
    }
}

TEST_F(ShellCommand, ACommandPastItsLimitHasItsProcessGroupEndedAndFails) {
    // A hung command processor, and a program it left running beside it.
    const fs::path group_file = directory_.path() / "GROUP";
    const fs::path hanging = directory_.path() / "HANGING";
    // The script writes its own process id, which is also the group's id if it was started as
    // group leader. A script's background jobs stay in its group, so the first sleep tests that
    // the whole group is ended and not just the shell.
    write_file(hanging,
               "#!/bin/sh\necho $$ > " + group_file.string() + "\nsleep 600 &\nsleep 600\n");
    fs::permissions(hanging, fs::perms::owner_all);
    variables_.set("COMSPEC", hanging.string());
    variables_.set("KEVORTA_COMMAND_LIMIT", "1");

    // Running past the limit is told by the return value, not raised as a runtime error like the
    // failures to start.
    EXPECT_EQ(run_shell_command(Text("READ<FINAL.TXT")), shell_command_timed_out);

    const std::optional<std::string> group = read_file(group_file);
    ASSERT_TRUE(group.has_value());
    const pid_t leader = static_cast<pid_t>(std::stoi(*group));
    EXPECT_NE(leader, ::getpgrp()) << "the command had a process group of its own";
    // Killed processes are gone once whoever inherited them has reaped them.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Signal 0 sends nothing and just asks whether the group -leader still has a member. Ended
    // processes count until they are reaped, hence the wait of up to 30 seconds instead of a
    // single check.
    while (::kill(-leader, 0) == 0 && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(::kill(-leader, 0), 0) << "a process of the command's group is still running";
    EXPECT_TRUE(fs::is_empty(private_temporary())) << "the report file was left behind";
}

// A command processor that logs the report file it was given and writes
// $KVTEST_REPORT into it, unless that is "-".
class SessionCommands : public ShellCommand {
  protected:
    void SetUp() override {
        // Has to come first: it creates private_temporary() and sets KVTEST_LOG, which the script
        // writes to. COMSPEC is then pointed away from the recording shell.
        ShellCommand::SetUp();
        reporter_ = directory_.path() / "reporter";
        write_file(reporter_,
                   "#!/bin/sh\nprintf '%s\\n' \"$KEVORTA_CWD_FILE\" >> \"$KVTEST_LOG\"\n"
                   "[ \"$KVTEST_REPORT\" = - ] || printf '%s' \"$KVTEST_REPORT\" > "
                   "\"$KEVORTA_CWD_FILE\"\n");
        fs::permissions(reporter_, fs::perms::owner_all);
        variables_.set("COMSPEC", reporter_.string());
        // If the variable were unset, the script would not see "-" and would empty the report file
        // instead of leaving it alone.
        variables_.set("KVTEST_REPORT", "-");
    }
    // The script logs one line per start, so the number of lines also counts the commands that
    // ran. A log that does not exist gives an empty list.
    std::vector<std::string> report_files() const {
        std::vector<std::string> lines;
        std::string line;
        std::istringstream text(read_file(log()).value_or(""));
        while (std::getline(text, line)) {
            lines.push_back(line);
        }
        return lines;
    }
    fs::path reporter_;
};

TEST_F(SessionCommands, OneReportFileServesEveryCommandAndGoesWithTheSession) {
    {
        // The inner block ends the session before the last check. Without a session, as in the
        // ShellCommand tests, the report file is gone after each command; here it has to stay
        // until this object is destroyed.
        const ShellSession session;
        for (int command = 0; command < 3; ++command) {
            run_shell_command(Text("REMOVE"));
            EXPECT_FALSE(fs::is_empty(private_temporary())) << "the file lives between commands";
        }
    }
    const std::vector<std::string> files = report_files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(fs::path(files[0]).parent_path(), private_temporary());
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(files[2], files[0]);
    EXPECT_TRUE(fs::is_empty(private_temporary())) << "the report file was left behind";
}

TEST_F(SessionCommands, ACommandThatReportsNothingLeavesTheDirectoryAsItWas) {
    // What the command before it reported must not be taken for its report.
    const fs::path target = fs::canonical(directory_.path()) / "TARGET";
    fs::create_directory(target);
    const ShellSession session;
    variables_.set("KVTEST_REPORT", target.string() + "\n");
    run_shell_command(Text("CD TARGET"));
    EXPECT_EQ(fs::current_path(), target);
    // Moved back by hand so that a leftover report would show: if the second command read TARGET
    // again, the process would return there.
    fs::current_path(starting_directory_);
    variables_.set("KVTEST_REPORT", "-");
    run_shell_command(Text("REMOVE"));
    EXPECT_EQ(fs::current_path(), starting_directory_);
    // A shorter report after a longer one is read as written.
    variables_.set("KVTEST_REPORT", "/");
    // The one-byte report follows a much longer path, so any remainder of the old text would name
    // another directory than "/".
    run_shell_command(Text("CD \\"));
    EXPECT_EQ(fs::current_path(), fs::path("/"));
}

TEST_F(SessionCommands, ComspecFoundAtTheFirstCommandIsStartedByEveryLaterOne) {
    // A relative COMSPEC, and a first command that moves elsewhere: the
    // later commands still start the program the first one found.
    const fs::path elsewhere = fs::canonical(directory_.path()) / "ELSEWHERE";
    fs::create_directory(elsewhere);
    fs::current_path(directory_.path());
    // Found as "reporter" in the current directory, ignoring case. Once the first command has
    // moved the process to ELSEWHERE, the same relative name would find nothing.
    variables_.set("COMSPEC", "REPORTER");
    const ShellSession session;
    variables_.set("KVTEST_REPORT", elsewhere.string());
    run_shell_command(Text("CD ELSEWHERE"));
    ASSERT_EQ(fs::current_path(), elsewhere);
    variables_.set("KVTEST_REPORT", "-");
    // Neither this name nor the missing variable further down may matter while the session lives;
    // looking COMSPEC up again would fail both times.
    variables_.set("COMSPEC", "NOSUCH.COM");
    run_shell_command(Text("REMOVE"));
    variables_.unset("COMSPEC");
    run_shell_command(Text("DEL fINAL.TXT"));
    // Three lines mean that all three commands reached the same script, since nothing else writes
    // to this log.
    EXPECT_EQ(report_files().size(), 3u);
}

TEST_F(SessionCommands, WithoutComspecTheFirstCommandIsErrorFiveAndNothingIsLeft) {
    variables_.unset("COMSPEC");
    const ShellSession session;
    // Creating the session does not fail by itself; the missing COMSPEC shows at the first
    // command.
    EXPECT_RUNTIME_ERROR(run_shell_command(Text("Move Final.txt X")), 5);
    EXPECT_TRUE(report_files().empty());
    // Checked while the session is still alive, so an empty directory cannot be the work of its
    // destructor.
    EXPECT_TRUE(fs::is_empty(private_temporary()));
}

TEST_F(SessionCommands, StaleReportFilesOfEndedProgramsAreSweptAtTheFirstCommand) {
    const fs::path stale = private_temporary() / "cwd-STALE1";
    const fs::path held = private_temporary() / "cwd-HELD01";
    write_file(stale, "/\n");
    write_file(held, "/\n");
    // A lock of a program that still runs (our own, on a description of its own).
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // An flock lock belongs to the open file description, so a second open of the same file is
    // refused the lock even within one process. This lets the test play the part of another
    // running program.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    {
        const ShellSession session;
        run_shell_command(Text("REMOVE"));
        // The two files differ in the lock alone: both have the same content and the same kind of
        // name, so the lock decides which one is swept.
        EXPECT_FALSE(fs::exists(stale));
        EXPECT_TRUE(fs::exists(held));
    }
    ::close(holder);
    // The lock is released by now and the session has ended, yet the file stays.
    EXPECT_TRUE(fs::exists(held)) << "only a program's own file goes with its session";
}

}  // namespace
}  // namespace kevorta::testing
