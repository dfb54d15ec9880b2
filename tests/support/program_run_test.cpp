// The program runner and the screen dump reader the door, setup and console
// tests rely on: each option does what those tests take it to do.
#include "tests/support/program_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/screen_dump.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

// The other options keep their defaults: an empty input pipe, the inherited environment and a new
// session.
ProgramOptions shell(const std::string& script) {
    ProgramOptions options;
    options.arguments = {"/bin/sh", "-c", script};
    return options;
}

// `cat` ends only when its input does, so reaching `echo` shows that the pipe was closed after the
// bytes. The status 3 cannot be mistaken for a default.
TEST(ProgramRun, FeedsTheInputAndKeepsOutputAndErrorApart) {
    ProgramOptions options = shell("cat; echo done >&2; exit 3");
    options.standard_input = "first\nsecond\n";
    const ProgramResult result = run_program(options);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.standard_output, "first\nsecond\n");
    EXPECT_EQ(result.standard_error, "done\n");
}

// 300000 bytes are more than a 64 KiB pipe holds, in both directions. Writing everything before
// reading would deadlock: `cat` would wait for room in its output while the test waits for room in
// its input. The numbered lines make lost or reordered pieces visible.
TEST(ProgramRun, MoreInputAndOutputThanAPipeHoldsGoThroughWhole) {
    ProgramOptions options = shell("cat");
    std::string input;
    for (int line = 0; input.size() < 300000; ++line) {
        input += std::to_string(line) + "\n";
    }
    options.standard_input = input;
    const ProgramResult result = run_program(options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output, input);
}

// The shell exits without reading, and the pipe cannot take all the bytes, so some stay unwritten.
// That must neither kill the test with SIGPIPE nor change the exit status.
TEST(ProgramRun, AProgramThatReadsNoInputEndsNormally) {
    ProgramOptions options = shell("exit 0");
    options.standard_input = std::string(300000, 'x');
    EXPECT_EQ(run_program(options).exit_status, 0);
}

TEST(ProgramRun, InputIsAPipeWithBytesAndDevNullWithout) {
    ProgramOptions options = shell("readlink /proc/self/fd/0");
    // rfind with position 0 matches only at the start, so this checks a prefix. The input here is
    // the default empty string, which still gets a pipe; only nullopt gives /dev/null.
    EXPECT_EQ(run_program(options).standard_output.rfind("pipe:", 0), 0u);
    options.standard_input = std::nullopt;
    EXPECT_EQ(run_program(options).standard_output, "/dev/null\n");
}

TEST(ProgramRun, EnvironmentIsChangedUnsetOrGivenWhole) {
    ::setenv("KEVORTA_RUN_TEST_KEPT", "kept", 1);
    ::setenv("KEVORTA_RUN_TEST_GONE", "gone", 1);
    ::setenv("KEVORTA_RUN_TEST_CHANGED", "old", 1);
    ProgramOptions options;
    // Run without a shell, which could add variables of its own, such as PWD, and upset the exact
    // comparison further down.
    options.arguments = {"/usr/bin/env"};
    options.environment = {{"KEVORTA_RUN_TEST_CHANGED", "new"}, {"KEVORTA_RUN_TEST_ADDED", "1"}};
    options.unset_environment = {"KEVORTA_RUN_TEST_GONE"};
    const std::string inherited = run_program(options).standard_output;
    EXPECT_NE(inherited.find("KEVORTA_RUN_TEST_KEPT=kept\n"), std::string::npos);
    // Searched without "=", so the name must not appear even with an empty value.
    EXPECT_EQ(inherited.find("KEVORTA_RUN_TEST_GONE"), std::string::npos);
    EXPECT_NE(inherited.find("KEVORTA_RUN_TEST_CHANGED=new\n"), std::string::npos);
    EXPECT_EQ(inherited.find("KEVORTA_RUN_TEST_CHANGED=old"), std::string::npos);
    EXPECT_NE(inherited.find("KEVORTA_RUN_TEST_ADDED=1\n"), std::string::npos);

    // The changed and added entries stay in `options`, so they are now the whole environment,
    // printed in the order they were given. KEVORTA_RUN_TEST_KEPT is still set in the test but
    // must not appear.
    options.clear_environment = true;
    EXPECT_EQ(run_program(options).standard_output,
              "KEVORTA_RUN_TEST_CHANGED=new\nKEVORTA_RUN_TEST_ADDED=1\n");
    ::unsetenv("KEVORTA_RUN_TEST_KEPT");
    ::unsetenv("KEVORTA_RUN_TEST_GONE");
    ::unsetenv("KEVORTA_RUN_TEST_CHANGED");
}

TEST(ProgramRun, RunsInTheWorkingDirectoryGiven) {
    TemporaryDirectory directory;
    ProgramOptions options = shell("pwd -P");
    options.working_directory = directory.path();
    // Both sides resolve symbolic links, since the temporary directory may itself be reached
    // through one.
    EXPECT_EQ(run_program(options).standard_output,
              fs::canonical(directory.path()).string() + "\n");
}

TEST(ProgramRun, NewSessionOnlyWhenAsked) {
    // The shell's own id, then the session `cut` is in: the shell's.
    ProgramOptions options = shell("echo $$; cut -d' ' -f6 /proc/self/stat");
    // A session's number is the process number of its leader, so the two match when the child
    // called setsid before exec, which keeps the process number. The lambda refers to `options`,
    // so the later change to new_session reaches the second run.
    auto own_session = [&] {
        std::istringstream lines(run_program(options).standard_output);
        std::string pid;
        std::string session;
        lines >> pid >> session;
        EXPECT_FALSE(pid.empty());
        return pid == session;
    };
    EXPECT_TRUE(own_session());
    options.new_session = false;
    EXPECT_FALSE(own_session());
}

TEST(ProgramRun, ExitStatusTellsSignalsHangsAndProgramsThatDoNotStart) {
    // The shell signals itself, so this is an end by signal and not an exit code: 128 + 15 = 143.
    EXPECT_EQ(run_program(shell("kill -TERM $$")).exit_status, 128 + 15);

    ProgramOptions missing;
    // The fork succeeds and only execve fails, in the child, so the failure arrives as a status
    // and not as an exception.
    missing.arguments = {"/nonexistent/program"};
    EXPECT_EQ(run_program(missing).exit_status, 127);

    ProgramOptions refused = shell("exit 0");
    refused.before_exec = [] { return false; };
    EXPECT_EQ(run_program(refused).exit_status, 127);

    // `exec` puts sleep in the shell's place, so the kill at the deadline hits sleep itself and
    // leaves no process behind.
    ProgramOptions hanging = shell("exec sleep 60");
    hanging.hang_limit = std::chrono::seconds(1);
    EXPECT_EQ(run_program(hanging).exit_status, -1);
}

// All three are started before any is finished, and each `cat` waits until finish() writes its
// word and closes the pipe. Finishing the last one first works only if no program holds a copy of
// another's write end, which would keep that `cat` waiting.
TEST(ProgramRun, ProgramsSideBySideFinishInAnyOrder) {
    std::vector<std::unique_ptr<RunningProgram>> programs;
    for (const char* word : {"one", "two", "three"}) {
        ProgramOptions options = shell(std::string("cat; echo ") + word);
        options.standard_input = std::string(word) + ":";
        programs.push_back(std::make_unique<RunningProgram>(options));
    }
    EXPECT_EQ(programs[2]->finish().standard_output, "three:three\n");
    EXPECT_EQ(programs[0]->finish().standard_output, "one:one\n");
    EXPECT_EQ(programs[1]->finish().standard_output, "two:two\n");
}

TEST(TemporaryDirectoryTest, GoesWithReadOnlyContents) {
    fs::path kept;
    {
        TemporaryDirectory directory("ke-vorta-support");
        kept = directory.path();
        EXPECT_EQ(kept.filename().string().rfind("ke-vorta-support-", 0), 0u);
        fs::create_directory(kept / "inner");
        write_file(kept / "inner" / "file", "bytes");
        // Without write permission on `inner`, an ordinary user cannot delete the file in it, so
        // removal depends on the destructor restoring permissions first.
        fs::permissions(kept / "inner", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(read_file(kept / "inner" / "file"), "bytes");
        EXPECT_EQ(file_bytes(kept / "inner" / "file"), "bytes");
        EXPECT_EQ(read_file(kept / "missing"), std::nullopt);
        EXPECT_THROW(file_bytes(kept / "missing"), std::runtime_error);
        // Opening a file for writing does not create its parent directory, so this fails even with
        // no bytes to write.
        EXPECT_THROW(write_file(kept / "missing" / "file", ""), std::runtime_error);
    }
    // The inner scope has ended, so the destructor has already run.
    EXPECT_FALSE(fs::exists(kept));
}

TEST(ScreenDumpReader, ReadsSizeCursorRowsAndAttributes) {
    TemporaryDirectory directory;
    const fs::path file = directory.path() / "dump";
    // The size line gives columns before rows, the cursor line row before column. Each attribute
    // row has two hex digits per cell: 1e0f07 is 1e, 0f and 07 for three columns. U+263A takes
    // three bytes in UTF-8 but fills one column, so width must be counted in characters.
    write_file(file, "screen 3 2\ncursor 2 1\nA\u263A \n   \n1e0f07\n070707\n");
    const ScreenDump dump = read_screen_dump(file);
    EXPECT_EQ(dump.columns, 3);
    EXPECT_EQ(dump.rows, 2);
    EXPECT_EQ(dump.cursor_row, 2);
    EXPECT_EQ(dump.cursor_column, 1);
    EXPECT_EQ(dump.text, (std::vector<std::string>{"A\u263A ", "   "}));
    // row_text counts rows from 1 and drops trailing blanks, while `text` keeps the full width.
    EXPECT_EQ(dump.row_text(1), "A\u263A");
    EXPECT_EQ(dump.row_text(2), "");
    EXPECT_EQ(dump.attribute(1, 1), 0x1e);
    EXPECT_EQ(dump.attribute(1, 2), 0x0f);
    EXPECT_EQ(dump.attribute(2, 3), 0x07);
    EXPECT_TRUE(try_read_screen_dump(file).has_value());
}

TEST(ScreenDumpReader, RefusesWhatIsNotAWholeDump) {
    // In order: an empty file, a size line alone, the two header lines swapped, a wrong word for
    // the cursor line, one attribute row for two screen rows, and two attribute cells for three
    // columns.
    const char* const malformed[] = {
        "",
        "screen 3 1\n",
        "cursor 1 1\nscreen 3 1\nabc\n070707\n",
        "screen 3 1\nplace 1 1\nabc\n070707\n",
        "screen 3 2\ncursor 1 1\nabc\nabc\n070707\n",
        "screen 3 1\ncursor 1 1\nabc\n0707\n",
    };
    TemporaryDirectory directory;
    const fs::path file = directory.path() / "dump";
    for (const char* text : malformed) {
        // Names the dump in a failure message, since the checks are the same for each.
        SCOPED_TRACE(text);
        write_file(file, text);
        EXPECT_THROW(read_screen_dump(file), std::runtime_error);
        EXPECT_FALSE(try_read_screen_dump(file).has_value());
    }
    EXPECT_THROW(read_screen_dump(directory.path() / "missing"), std::runtime_error);
    // A missing file is treated like a malformed one: the reader throws, and the try_ form returns
    // nothing.
    EXPECT_FALSE(try_read_screen_dump(directory.path() / "missing").has_value());
}

TEST(ScreenDumpReader, PadsARowToTheScreenWidth) {
    EXPECT_EQ(padded("ab", 4), "ab  ");
    // Without a width the row is padded to 80 columns.
    EXPECT_EQ(padded(""), std::string(80, ' '));
}

}  // namespace
}  // namespace kevorta::testing
