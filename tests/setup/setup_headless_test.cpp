// ke-vorta-setup without a terminal to type on: the answers come from
// standard input (an install script piping two lines), and failures that
// stop it before the first question. The screen is read from its dump.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/setup/setup_screen.h"
#include "tests/support/program_run.h"
#include "tests/support/screen_dump.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

// A node directory to run the setup in, and a place for its screen dump
// outside it, so the node directory holds only what the setup makes.
struct SetupRun {
    TemporaryDirectory scratch;
    fs::path node = scratch.path() / "node";
    fs::path dump = scratch.path() / "dump" / "screen.txt";
    fs::path program = built_program("ke-vorta-setup");

    SetupRun() {
        fs::create_directory(node);
        fs::create_directory(dump.parent_path());
    }

    ProgramOptions options(const std::string& input) const {
        ProgramOptions result;
        result.arguments = {program.string()};
        result.environment = {{"KEVORTA_CONSOLE", "none"}, {"KEVORTA_SCREEN_DUMP", dump.string()}};
        result.working_directory = node;
        result.standard_input = input;
        return result;
    }

    fs::path configuration() const { return node / "KE-VORTA.CFG"; }
};

// How the setup finds out that there is no terminal.
enum class NoTerminal {
    console_none,        // KEVORTA_CONSOLE=none
    no_controlling_tty,  // unset, and /dev/tty cannot be opened
};

void PrintTo(NoTerminal how, std::ostream* out) {
    *out << (how == NoTerminal::console_none ? "KEVORTA_CONSOLE=none" : "no controlling terminal");
}

class SetupWithoutTerminal : public ::testing::TestWithParam<NoTerminal> {};

struct PipedCase {
    const char* rule;
    std::string standard_input;
    std::string file_bytes;
};

TEST_P(SetupWithoutTerminal, ReadsBothAnswersFromStandardInput) {
    const PipedCase cases[] = {
        {"two empty lines give both defaults", "\n\n", std::string(default_file)},
        {"paths written as given", "D:\\Speech\\\n/srv/bbs/node2\n",
         "D:\\Speech\\\r\n/srv/bbs/node2\r\n"},
        {"an unquoted answer ends at its comma; blanks before it dropped, after it kept",
         "D:\\TALK,OLD\n   /srv/node1  \n", "D:\\TALK\r\n/srv/node1  \r\n"},
        {"quotes keep a comma; two quotes are empty and take the default", "\"D:\\MY,DIR\"\n\"\"\n",
         "D:\\MY,DIR\r\nC:\\RA\\NODE1\r\n"},
        {"blanks only take the default", "    \nN\n", "C:\\SBPRO\\SBTALKER\r\nN\r\n"},
        {"an answer holds at most 255 bytes", std::string(300, 'a') + "\nN\n",
         std::string(255, 'a') + "\r\nN\r\n"},
        {"the end of input after a first line ends the second, which takes its default", "D:\\X",
         "D:\\X\r\nC:\\RA\\NODE1\r\n"},
        {"a last line without its line end still counts", "D:\\X\nN", "D:\\X\r\nN\r\n"},
        {"a CR before the line end is dropped", "D:\\X\r\nN\r\n", "D:\\X\r\nN\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        SetupRun run;
        ProgramOptions options = run.options(c.standard_input);
        if (GetParam() == NoTerminal::no_controlling_tty) {
            options.environment.erase(options.environment.begin());
            options.unset_environment = {"KEVORTA_CONSOLE"};
            options.new_session = true;
        }
        const ProgramResult result = run_program(options);
        ASSERT_EQ(result.exit_status, 0) << result.standard_error;
        EXPECT_EQ(file_bytes(run.configuration()), c.file_bytes);
        // The console never writes to standard output.
        EXPECT_EQ(result.standard_output, "");

        const ScreenDump screen = read_screen_dump(run.dump);
        EXPECT_EQ(screen.text.at(0), padded(goodbye_line));
        for (int row = 2; row <= 25; ++row) {
            EXPECT_EQ(screen.text.at(static_cast<std::size_t>(row - 1)), padded(""))
                << "row " << row;
        }
        EXPECT_EQ(screen.attribute(1, 1), light_grey);
        // Cleared in white before the goodbye was written in light grey.
        EXPECT_EQ(screen.attribute(1, 79), white);
        EXPECT_EQ(screen.attribute(25, 80), white);
        EXPECT_EQ(screen.cursor_row, 2);
        EXPECT_EQ(screen.cursor_column, 1);
    }
}

// Input that ends before its first line answers nothing: the setup says so
// and stops with error 62, and an old file stays as it was.
TEST_P(SetupWithoutTerminal, RefusesInputThatEndsBeforeTheFirstLine) {
    const char* const old_files[] = {nullptr, "D:\\OLD\r\n/srv/old\r\n"};
    for (const char* old_file : old_files) {
        SCOPED_TRACE(old_file == nullptr ? "no old file" : "an old file");
        SetupRun run;
        if (old_file != nullptr) {
            write_file(run.configuration(), old_file);
        }
        ProgramOptions options = run.options("");
        if (GetParam() == NoTerminal::no_controlling_tty) {
            options.environment.erase(options.environment.begin());
            options.unset_environment = {"KEVORTA_CONSOLE"};
            options.new_session = true;
        }
        const ProgramResult result = run_program(options);
        EXPECT_EQ(result.exit_status, 62);
        EXPECT_NE(result.standard_error.find("no answers on standard input"), std::string::npos)
            << result.standard_error;
        EXPECT_EQ(result.standard_output, "");
        if (old_file == nullptr) {
            EXPECT_FALSE(fs::exists(run.configuration()));
        } else {
            EXPECT_EQ(file_bytes(run.configuration()), old_file);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Console, SetupWithoutTerminal,
                         ::testing::Values(NoTerminal::console_none,
                                           NoTerminal::no_controlling_tty),
                         [](const auto& row) {
                             return row.param == NoTerminal::console_none ? "ConsoleNone"
                                                                          : "NoControllingTty";
                         });

// Checks the screen of a setup stopped by error `number` at the opening of
// its file: the opening screen, no question, the report below it.
void expect_stopped_before_first_question(const ScreenDump& screen, int number) {
    const auto expected = opening_screen();
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(screen.text.at(index), padded(expected[index].text)) << "row " << index + 1;
        for (std::size_t column = 1; column <= expected[index].text.size(); ++column) {
            EXPECT_EQ(screen.attribute(static_cast<int>(index + 1), static_cast<int>(column)),
                      expected[index].colour)
                << "row " << index + 1 << " column " << column;
        }
    }
    // The report's line end moves past the empty row 12 where the question
    // would have stood.
    EXPECT_EQ(screen.text.at(11), padded(""));
    // "Error", the number with a blank on each side, " at pgm-ctr:", the
    // position with a blank on each side.
    const std::regex report("Error " + std::to_string(number) + "  at pgm-ctr: [0-9]+ +");
    EXPECT_TRUE(std::regex_match(screen.text.at(12), report)) << screen.text.at(12);
    EXPECT_EQ(screen.attribute(13, 1), light_grey);
    for (std::size_t row = 14; row <= 25; ++row) {
        EXPECT_EQ(screen.text.at(row - 1), padded("")) << "row " << row;
    }
}

// As root every file is writable; the permission cases run the setup as
// the unprivileged user instead, from a copy it may execute.
constexpr uid_t unprivileged = 65534;

bool drop_privileges() {
    if (::geteuid() != 0) {
        return true;
    }
    return ::setgroups(0, nullptr) == 0 && ::setgid(unprivileged) == 0 &&
           ::setuid(unprivileged) == 0;
}

void open_for_unprivileged(SetupRun& run) {
    if (::geteuid() != 0) {
        return;
    }
    const fs::path copy = run.scratch.path() / "bin" / "ke-vorta-setup";
    fs::create_directory(copy.parent_path());
    fs::copy_file(run.program, copy);
    run.program = copy;
    fs::permissions(run.scratch.path(), fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
    fs::permissions(run.dump.parent_path(), fs::perms::all);
    fs::permissions(run.node, fs::perms::all);
}

struct UnwritableCase {
    const char* rule;
    void (*prepare)(const SetupRun& run);
    int error_number;
};

TEST(SetupFileCannotBeCreated, StopsBeforeTheFirstQuestion) {
    const UnwritableCase cases[] = {
        {"a directory of that name",
         [](const SetupRun& run) { fs::create_directory(run.node / "KE-VORTA.CFG"); }, 75},
        {"a directory of that name in lower case",
         [](const SetupRun& run) { fs::create_directory(run.node / "ke-vorta.cfg"); }, 75},
        {"a read-only file of that name",
         [](const SetupRun& run) {
             write_file(run.configuration(), "OLD\r\nFILE\r\n");
             fs::permissions(run.configuration(), fs::perms::owner_read | fs::perms::group_read |
                                                      fs::perms::others_read);
         },
         75},
        {"a FIFO of that name: refused, not waited on",
         [](const SetupRun& run) { ASSERT_EQ(::mkfifo(run.configuration().c_str(), 0666), 0); },
         75},
        {"a symlink of that name, even to a file it could write",
         [](const SetupRun& run) {
             write_file(run.node / "TARGET", "OLD\r\nFILE\r\n");
             fs::permissions(run.node / "TARGET", fs::perms::all);
             fs::create_symlink("TARGET", run.configuration());
         },
         75},
        {"a node directory that cannot take a new file",
         [](const SetupRun& run) {
             fs::permissions(run.node, fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
         },
         75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        SetupRun run;
        open_for_unprivileged(run);
        c.prepare(run);
        const std::string before = directory_listing(run.node);
        ProgramOptions options = run.options("D:\\NEVER\nASKED\n");
        options.before_exec = drop_privileges;
        const ProgramResult result = run_program(options);

        EXPECT_EQ(result.exit_status, c.error_number) << result.standard_error;
        EXPECT_EQ(result.standard_output, "");
        // The plain reason, for the sysop at the shell: one line of its own.
        EXPECT_EQ(result.standard_error,
                  "KE-VORTA.CFG: access denied in " + run.node.string() + "\n");
        expect_stopped_before_first_question(read_screen_dump(run.dump), c.error_number);

        // Nothing was made, emptied or written.
        const std::string after = directory_listing(run.node);
        EXPECT_EQ(after, before);
        if (fs::is_regular_file(run.node / "TARGET")) {
            EXPECT_EQ(file_bytes(run.node / "TARGET"), "OLD\r\nFILE\r\n");
        }
        if (fs::is_regular_file(run.configuration()) && !fs::is_symlink(run.configuration())) {
            fs::permissions(run.configuration(), fs::perms::owner_all, fs::perm_options::add);
            EXPECT_EQ(file_bytes(run.configuration()), "OLD\r\nFILE\r\n");
        }
    }
}

TEST(SetupFileCannotBeCreated, OnAReadOnlyFileSystemStopsWithWriteProtected) {
    SetupRun run;
    // A read-only file system mounted over the node directory, in mount and
    // user namespaces of the setup's own so nothing outside sees it.
    const std::string node = run.node.string();
    ProgramOptions options = run.options("D:\\NEVER\nASKED\n");
    options.before_exec = [&node] {
        return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("none", node.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0 &&
               ::chdir(node.c_str()) == 0;
    };
    const ProgramResult result = run_program(options);
    if (result.exit_status == 127) {
        GTEST_SKIP() << "this host allows no private read-only mount";
    }
    EXPECT_EQ(result.exit_status, 70) << result.standard_error;
    expect_stopped_before_first_question(read_screen_dump(run.dump), 70);
    EXPECT_TRUE(fs::is_empty(run.node));
}

TEST(SetupShortWrite, StopsWithDiskFullAndKeepsTheOldFile) {
    SetupRun run;
    const std::string old_file = "C:\\OLD\r\nC:\\NODE\r\n";
    write_file(run.configuration(), old_file);
    // The host's file-size limit stands in for a disk that fills up: the
    // second path's write stops 6 bytes in.
    ProgramOptions options = run.options("\n\n");
    options.environment.pop_back();  // a dump would meet the same limit
    options.before_exec = [] {
        const rlimit limit{25, 25};
        return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
    const ProgramResult result = run_program(options);
    EXPECT_EQ(result.exit_status, 61) << result.standard_error;
    // The half-written temporary is gone; the working file is untouched.
    EXPECT_EQ(file_bytes(run.configuration()), old_file);
    EXPECT_EQ(directory_listing(run.node), "KE-VORTA.CFG\n");
}

}  // namespace
}  // namespace kevorta::testing
