// Programs: which one a name finds, how it is started, what it gets, and
// the exit status and directory report that follow.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvcommand_fixture.h"

namespace kevorta::command::testing {
namespace {

// Gives kvcommand command lines in temporary trees and judges it by its exit status, its output
// and what the probes logged about their own start. The fixture does the running, except in the
// signal test, which forks for itself because it must act while the program is still alive. Tables
// that expect one log entry per row build a new tree for each row, as the log grows with every
// probe run in a tree. Where several runs share a tree, the log is read after the last of them and
// its order is the order of the runs.
struct LookupCase {
    const char* why;
    std::vector<std::string> programs;     // probes, relative to the tree
    std::vector<std::string> other_files;  // present but not executable
    std::string path_variable;             // `{root}` stands for the tree
    std::string line;
    std::string expected;  // the probe that must run
};

std::string with_root(std::string text, const CommandTree& tree) {
    // The search restarts at the front after each replacement, which ends because the root's own
    // path holds no "{root}". With the root /tmp/t, "{root}/bin1:{root}/bin2" becomes
    // "/tmp/t/bin1:/tmp/t/bin2"; a DOS path passes through unchanged.
    for (std::size_t at = text.find("{root}"); at != std::string::npos; at = text.find("{root}")) {
        text.replace(at, 6, tree.root().string());
    }
    return text;
}

TEST(ProgramLookup, FollowsTheSearchOrder) {
    const std::string host_path = "{root}/bin1:{root}/bin2";
    // Where order matters, a rival probe stands beside the expected one. Two rules meet here:
    // along PATH an exact bin2/PROG beats an earlier bin1/prog, yet work/prog beats an exact
    // bin1/PROG, because the current directory is settled in any letter case before PATH is looked
    // at.
    const std::vector<LookupCase> rows = {
        {"the current directory first",
         {"work/PROG", "bin1/PROG"},
         {},
         host_path,
         "PROG",
         "work/PROG"},
        {"then PATH in order", {"bin1/PROG", "bin2/PROG"}, {}, host_path, "PROG", "bin1/PROG"},
        {"an exact spelling beats an earlier case-folded one",
         {"bin1/prog", "bin2/PROG"},
         {},
         host_path,
         "PROG",
         "bin2/PROG"},
        {"letter case ignored when nothing is exact",
         {"bin1/prog"},
         {},
         host_path,
         "Prog",
         "bin1/prog"},
        {"the current directory in any case before PATH",
         {"work/prog", "bin1/PROG"},
         {},
         host_path,
         "PROG",
         "work/prog"},
        {".COM before .EXE",
         {"work/TOOL.EXE", "work/TOOL.COM"},
         {},
         host_path,
         "TOOL",
         "work/TOOL.COM"},
        {"an extension in any case", {"work/tool.exe"}, {}, host_path, "TOOL", "work/tool.exe"},
        {"the name itself before its extensions",
         {"work/TOOL.COM", "work/TOOL"},
         {},
         host_path,
         "TOOL",
         "work/TOOL"},
        {"a name with an extension gets no other",
         {"work/READ.EXE"},
         {},
         host_path,
         "READ.EXE",
         "work/READ.EXE"},
        {"only executable files count",
         {"bin1/TOOL"},
         {"work/TOOL"},
         host_path,
         "TOOL",
         "bin1/TOOL"},
        {"a DOS search path", {"bin2/PROG"}, {}, "C:\\NOPE;C:\\BIN2", "PROG", "bin2/PROG"},
        {"a DOS path as the name",
         {"bin2/PROG", "work/PROG"},
         {},
         host_path,
         "C:\\BIN2\\PROG",
         "bin2/PROG"},
        {"a relative path as the name",
         {"work/sub/PROG", "bin1/PROG"},
         {},
         host_path,
         "SUB\\prog",
         "work/sub/PROG"},
    };
    for (const LookupCase& row : rows) {
        CommandTree tree;
        tree.make_directory("work");
        tree.make_directory("work/TOOL.DIR");
        for (const std::string& program : row.programs) {
            tree.add_probe(program);
        }
        for (const std::string& file : row.other_files) {
            // The content is that of a script, so what rules the file out is the missing execute
            // permission and not what it holds.
            tree.write(file, "#!/bin/sh\n");
        }
        RunOptions options;
        options.arguments = {"/C", row.line};
        options.directory = "work";
        options.environment = {{"PATH", with_root(row.path_variable, tree)}};
        const RunResult result = run_kvcommand(tree, options);
        EXPECT_EQ(result.status, 0) << row.why << ": " << result.error_output;
        const std::vector<std::string> log = tree.probe_log();
        // Fatal, because log[0] is read next and a row that started nothing leaves the log empty.
        // A failure here also skips the remaining rows.
        ASSERT_EQ(log.size(), 1u) << row.why;
        // The probe logs the realpath of its argv[0], so this comparison needs a tree root with no
        // symlink in its path.
        EXPECT_EQ(fs::path(probe_field(log[0], "path")), tree.path(row.expected)) << row.why;
    }
}

TEST(ProgramLookup, FallsBackToTheSpeechPackageBesideKvcommand) {
    // Both layouts: the build's bin/speech and the installed lib/ke-vorta/speech.
    const std::vector<std::pair<std::string, std::string>> layouts = {
        {"build/bin", "build/bin/speech/SPEAKER"},
        {"usr/bin", "usr/lib/ke-vorta/speech/SPEAKER"},
    };
    for (const auto& [bin, speaker] : layouts) {
        CommandTree tree;
        tree.make_directory(bin);
        tree.make_directory("node");
        // A copy is run because the fallback is looked for relative to the program's own place.
        // PATH is empty by default and "node" holds no SPEAKER, so neither of them can supply it.
        fs::copy_file(built_kvcommand(), tree.path(bin + "/kvcommand"));
        tree.add_probe(speaker);
        RunOptions options;
        options.program = tree.path(bin + "/kvcommand").string();
        options.arguments = {"/C", "SPEAKER/DBLASTER"};
        options.directory = "node";
        const RunResult result = run_kvcommand(tree, options);
        EXPECT_EQ(result.status, 0) << bin << ": " << result.error_output;
        const std::vector<std::string> log = tree.probe_log();
        ASSERT_EQ(log.size(), 1u) << bin;
        EXPECT_EQ(fs::path(probe_field(log[0], "path")), tree.path(speaker));
        // The slash ends the program name without a blank and stays at the front of the argument.
        EXPECT_EQ(probe_field(log[0], "args"), "[/DBLASTER]");
    }
}

// Which candidates kvcommand trusts enough to start. Each row sets up the
// current directory `work` with a probe that would be found first, and a
// fallback probe on PATH that runs when the first one is passed over.
struct TrustCase {
    const char* rule;
    // Called once both probes and the directory modes are in place, so a row changes only what its
    // rule is about. The lambdas must capture nothing to convert to this pointer.
    void (*prepare)(const CommandTree& tree);
    bool first_runs;
};

void chmod(const fs::path& path, fs::perms perms) {
    // Replaces the whole mode, so bits not named are lost; rows that pass perm_options::add keep
    // the rest.
    fs::permissions(path, perms);
}

// Mode 0755, set outright so that the umask has no say: under umask 002 a new directory would be
// 0775, and its group write bit would spoil the rows that expect a start.
constexpr auto directory_perms = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;

TEST(ProgramTrust, OnlyWhatNobodyElseCanHavePlantedOrChangedRuns) {
    const TrustCase rows[] = {
        {"the user's own file in the user's own directory", [](const CommandTree&) {}, true},
        {"group write on the file",
         [](const CommandTree& tree) {
             // Turns the probe's 0711 into 0731; the directories keep their good modes, so the
             // file alone is at fault.
             fs::permissions(tree.path("work/PROG"), fs::perms::group_write, fs::perm_options::add);
         },
         false},
        {"other write on the file",
         [](const CommandTree& tree) {
             fs::permissions(tree.path("work/PROG"), fs::perms::others_write,
                             fs::perm_options::add);
         },
         false},
        {"a directory others can write to, not sticky",
         [](const CommandTree& tree) { chmod(tree.path("work"), fs::perms::all); }, false},
        {"group write on a directory further up",
         [](const CommandTree& tree) {
             // The root lies above both work and bin, so this row rules out the fallback probe
             // too. It is the one row where nothing runs, and the checks below treat it apart.
             fs::permissions(tree.root(), fs::perms::group_write, fs::perm_options::add);
         },
         false},
        {"a sticky shared directory: the user's own single-link file runs",
         [](const CommandTree& tree) {
             // Mode 1777, as /tmp has: the sticky bit stops other users from renaming or deleting
             // files they do not own, which a plain 0777 directory allows.
             chmod(tree.path("work"), fs::perms::all | fs::perms::sticky_bit);
         },
         true},
        {"a sticky shared directory: a file with a second link does not",
         [](const CommandTree& tree) {
             chmod(tree.path("work"), fs::perms::all | fs::perms::sticky_bit);
             // Raises the link count of PROG to 2. Nothing else differs from the row before, so
             // the count alone turns the result around.
             fs::create_hard_link(tree.path("work/PROG"), tree.path("elsewhere"));
         },
         false},
        {"a symlink's own mode does not count: a linked directory, as /bin is",
         [](const CommandTree& tree) {
             // On Linux a symlink's own mode reads as 0777, so judging the link and not its target
             // would refuse this row. The target "real" is relative to the directory holding the
             // link.
             fs::rename(tree.path("work"), tree.path("real"));
             fs::create_directory_symlink("real", tree.path("work"));
         },
         true},
        {"a symlink to a program in a directory others can write to",
         [](const CommandTree& tree) {
             tree.make_directory("open");
             // The link sits in a good directory and the program's own mode is good; only the
             // directory reached through the link is open, so the check has to follow the link to
             // see it.
             fs::rename(tree.path("work/PROG"), tree.path("open/PROG"));
             chmod(tree.path("open"), fs::perms::all);
             fs::create_symlink("../open/PROG", tree.path("work/PROG"));
         },
         false},
        {"a symlink to a writable program",
         [](const CommandTree& tree) {
             // Here the link, its directory and the target's directory all pass, and the target's
             // mode of 0713 is the reason for refusal.
             fs::rename(tree.path("work/PROG"), tree.path("PROG.REAL"));
             fs::permissions(tree.path("PROG.REAL"), fs::perms::others_write,
                             fs::perm_options::add);
             fs::create_symlink("../PROG.REAL", tree.path("work/PROG"));
         },
         false},
    };
    for (const TrustCase& row : rows) {
        SCOPED_TRACE(row.rule);
        CommandTree tree;
        chmod(tree.root(), directory_perms);
        tree.make_directory("work");
        chmod(tree.path("work"), directory_perms);
        tree.add_probe("work/PROG");
        tree.add_probe("bin/PROG");
        // Has to follow add_probe, which is what creates bin.
        chmod(tree.path("bin"), directory_perms);
        row.prepare(tree);
        RunOptions options;
        options.arguments = {"/C", "PROG"};
        options.directory = "work";
        options.environment = {{"PATH", tree.path("bin").string()},
                               {"KEVORTA_LOG", tree.path("kevorta.log").string()}};
        const RunResult result = run_kvcommand(tree, options);
        const std::vector<std::string> log = tree.probe_log();
        // Read back from the tree and not taken from the row: the root was set to 0755 above, so
        // this is true only when prepare added group write.
        const bool root_writable =
            (fs::status(tree.root()).permissions() & fs::perms::group_write) != fs::perms::none;
        if (root_writable) {
            // Nothing under a directory others can write to runs, PATH included.
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.error_output, "Bad command or file name\r\n");
            EXPECT_TRUE(log.empty());
        } else {
            EXPECT_EQ(result.status, 0) << result.error_output;
            ASSERT_EQ(log.size(), 1u);
            const std::string ran = probe_field(log[0], "path");
            // Looks for the fallback's path and not for work/PROG, since the logged path is
            // resolved: in the linked directory row the first probe appears as real/PROG.
            EXPECT_EQ(ran.find("/bin/PROG") == std::string::npos, row.first_runs) << ran;
        }
        // A candidate passed over is logged with the reason.
        const std::string events = tree.exists("kevorta.log") ? tree.read("kevorta.log") : "";
        // Holds in both directions: a run of the first probe must log no refusal, and a missing
        // log file counts as none.
        EXPECT_EQ(events.find("not starting ") != std::string::npos, !row.first_runs) << events;
    }
}

TEST(ProgramLookup, ANameThatFindsNothingIsABadCommand) {
    CommandTree tree;
    tree.write("NOTEXEC", "#!/bin/sh\n");
    tree.make_directory("DIRPROG");
    // NOTEXEC and DIRPROG do exist in the tree but are no executable files, and they get the same
    // message as a name that is absent. One tree serves all lines because none of them starts a
    // probe.
    for (const std::string line :
         {"NOSUCHPROGRAM", "NOTEXEC", "DIRPROG", "/usr/bin/true", "C:\\NOPE\\PROG"}) {
        const RunResult result = run_line(tree, line);
        EXPECT_EQ(result.status, 1) << line;
        EXPECT_EQ(result.error_output, "Bad command or file name\r\n") << line;
        // A failed command still has to report its directory.
        EXPECT_TRUE(result.directory_reported) << line;
    }
}

TEST(Programs, GetTheirArgumentsSplitAtBlanksAndNothingElseRuns) {
    struct Row {
        std::string line;
        std::string arguments;
    };
    const std::string long_argument(10000, 'x');
    // Blanks and tabs separate arguments, a run of them counts once, and a trailing one adds no
    // empty argument. Shell characters such as ; && $( and ` arrive as plain text, so "x;touch"
    // stays one argument. A line feed or CR LF ends the command, and what follows it is dropped.
    const std::vector<Row> rows = {
        {"PROG/DBLASTER", "[/DBLASTER]"},
        {"prog  a   b\t c ", "[a][b][c]"},
        {"PROG \"two words\" x", "[two words][x]"},
        {"PROG x;touch F", "[x;touch][F]"},
        {"PROG x && touch F", "[x][&&][touch][F]"},
        {"PROG $(touch F) `touch F`", "[$(touch][F)][`touch][F`]"},
        {"PROG x\ntouch F", "[x]"},
        {"PROG x\r\nDEL KEEP.TXT", "[x]"},
        {"PROG " + long_argument, "[" + long_argument + "]"},
    };
    for (const Row& row : rows) {
        CommandTree tree;
        tree.add_probe("PROG");
        tree.write("KEEP.TXT", "x");
        const RunResult result = run_line(tree, row.line);
        EXPECT_EQ(result.status, 0) << row.line;
        const std::vector<std::string> log = tree.probe_log();
        ASSERT_EQ(log.size(), 1u) << row.line;
        EXPECT_EQ(probe_field(log[0], "args"), row.arguments) << row.line;
        // F would be the trace of a touch that ran, a missing KEEP.TXT that of a DEL that ran.
        EXPECT_FALSE(tree.exists("F")) << row.line;
        EXPECT_TRUE(tree.exists("KEEP.TXT")) << row.line;
    }
}

TEST(Programs, InheritOnlyTheStandardDescriptorsAndNotTheReportFile) {
    CommandTree tree;
    tree.add_probe("SBTALKER");
    RunOptions options;
    options.arguments = {"/C", "SBTALKER/DBLASTER"};
    options.extra_descriptor = true;  // as a door's output pipe would be
    const RunResult result = run_kvcommand(tree, options);
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> log = tree.probe_log();
    ASSERT_EQ(log.size(), 1u);
    // kvcommand itself was started with descriptor 9 open, so the exact list shows that it did not
    // pass it on.
    EXPECT_EQ(probe_field(log[0], "fds"), "0,1,2");
    // KEVORTA_CWD_FILE was set for kvcommand, which still wrote its report, but the program must
    // not see the variable.
    EXPECT_EQ(probe_field(log[0], "cwdfile"), "unset");
    EXPECT_TRUE(result.directory_reported);
}

TEST(Programs, StartWithNoSignalIgnoredOrBlocked) {
    // What kvcommand inherited ignored or blocked, and what it ignores itself
    // (SIGPIPE), is not the program's.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous_usr1 {};
    // Ignored signals and the blocked mask both survive fork and execve, so setting them in the
    // test process hands them to kvcommand. Two different signals keep the two cases apart.
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &previous_usr1), 0);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    sigset_t previous_mask;
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, &block, &previous_mask), 0);
    CommandTree tree;
    tree.add_probe("PROG");
    // Both settings are put back directly after the run and before the checks, so a failed ASSERT
    // below cannot leave them changed for later tests.
    const RunResult result = run_line(tree, "PROG");
    ::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGUSR1, &previous_usr1, nullptr);
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> log = tree.probe_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(probe_field(log[0], "ignored"), "none");
    EXPECT_EQ(probe_field(log[0], "blocked"), "none");
}

TEST(ExitStatus, IsTheCommandsOwnAndTheDirectoryIsReportedAfterEveryOne) {
    struct Row {
        std::string line;
        std::vector<std::pair<std::string, std::string>> environment;
        int status;
    };
    // A pipeline has the status of its last command: PROG exiting with 4 gives 4 at the end of the
    // pipe and 0 in front of ECHO. A program ended by signal 15 gives 128 + 15 = 143, and an empty
    // line gives 0.
    const std::vector<Row> rows = {
        {"PROG", {}, 0},
        {"PROG", {{"PROBE_EXIT", "3"}}, 3},
        {"PROG", {{"PROBE_EXIT", "255"}}, 255},
        {"PROG", {{"PROBE_SIGNAL", "15"}}, 128 + 15},
        {"PROG", {{"PROBE_SIGNAL", "9"}}, 128 + 9},
        {"ECHO x | PROG", {{"PROBE_EXIT", "4"}}, 4},
        {"PROG | ECHO x", {{"PROBE_EXIT", "4"}}, 0},
        {"CD sub", {}, 0},
        {"CD C:\\NOPE", {}, 1},
        {"NOSUCHPROGRAM", {}, 1},
        {"", {}, 0},
    };
    for (const Row& row : rows) {
        CommandTree tree;
        tree.add_probe("work/PROG");
        tree.make_directory("work/sub");
        RunOptions options;
        options.arguments = {"/C", row.line};
        options.directory = "work";
        options.environment = row.environment;
        const RunResult result = run_kvcommand(tree, options);
        EXPECT_EQ(result.status, row.status) << row.line;
        ASSERT_TRUE(result.directory_reported) << row.line;
        // Only a CD that succeeds moves the reported directory; after the failed CD C:\NOPE it is
        // still work.
        EXPECT_EQ(fs::path(result.reported_directory),
                  tree.path(row.line == "CD sub" ? "work/sub" : "work"))
            << row.line;
    }
}

TEST(Redirection, FeedsAndTakesFilesByTheirDosNames) {
    CommandTree tree;
    tree.add_probe("READ");
    tree.write("FINAL.TXT", "Hello\r\nsysop\r\n");
    tree.write("NEW.TXT", "old");

    RunResult result = run_line(tree, "READ<fINAL.TXT");
    EXPECT_EQ(result.status, 0);
    result = run_line(tree, "TYPE final.txt | READ");
    EXPECT_EQ(result.status, 0);
    result = run_line(tree, "ECHO piped|read");
    EXPECT_EQ(result.status, 0);
    // The three runs share the tree, so entry 0 is the redirected file, 1 the TYPE pipe and 2 the
    // ECHO pipe.
    const std::vector<std::string> log = tree.probe_log();
    ASSERT_EQ(log.size(), 3u);
    // The probe writes CR and LF as the two characters \r and \n to keep its entry on one line,
    // hence the doubled backslashes here.
    EXPECT_EQ(probe_field(log[0], "stdin"), "Hello\\r\\nsysop\\r\\n");
    EXPECT_EQ(probe_field(log[1], "stdin"), "Hello\\r\\nsysop\\r\\n");
    EXPECT_EQ(probe_field(log[2], "stdin"), "piped\\r\\n");

    EXPECT_EQ(run_line(tree, "ECHO fresh>Made.Here").status, 0);
    EXPECT_EQ(tree.read("Made.Here"), "fresh\r\n");  // created under the name given
    EXPECT_EQ(run_line(tree, "ECHO replaced>new.txt").status, 0);
    EXPECT_EQ(tree.read("NEW.TXT"), "replaced\r\n");  // an existing name in any case
    // On a file system that ignores case new.txt is found as well, but must then be the same file
    // as NEW.TXT; elsewhere it must not exist.
    EXPECT_FALSE(fs::exists(tree.path("new.txt")) &&
                 !fs::equivalent(tree.path("new.txt"), tree.path("NEW.TXT")));
    // The name nul in any case stands for the null device, so the text reaches neither the output
    // nor a file.
    result = run_line(tree, "ECHO gone >nul");
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(tree.exists("nul"));
}

TEST(Redirection, AFileThatCannotBeOpenedRunsNothing) {
    CommandTree tree;
    tree.add_probe("READ");
    tree.write("LOCKED.TXT", "keep");
    // Mode 0400 stops an ordinary user from opening the file for writing. It does not stop root,
    // so the LOCKED.TXT rows depend on which user runs the tests.
    fs::permissions(tree.path("LOCKED.TXT"), fs::perms::owner_read);
    tree.make_directory("SUB");
    // The message depends on the direction as well as the name: the directory SUB is "File not
    // found" to read but "Access denied" to write. A missing directory on the way is "Path not
    // found" in both. In the last row the second half of the pipe fails and decides the result.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"READ<NOPE.TXT", "File not found\r\n"},
        {"READ<C:\\NOPE\\X.TXT", "Path not found\r\n"},
        {"READ<SUB", "File not found\r\n"},
        {"READ >locked.txt", "Access denied\r\n"},
        {"READ >>LOCKED.TXT", "Access denied\r\n"},
        {"READ >SUB", "Access denied\r\n"},
        {"READ >C:\\NOPE\\OUT.TXT", "Path not found\r\n"},
        {"ECHO x > made.txt | READ <NOPE.TXT", "File not found\r\n"},
    };
    for (const auto& [line, message] : rows) {
        const RunResult result = run_line(tree, line);
        EXPECT_EQ(result.status, 1) << line;
        EXPECT_EQ(result.error_output, message) << line;
    }
    // The tree is shared by all rows, so one look at the log covers them all: no READ was started.
    EXPECT_TRUE(tree.probe_log().empty());
    // Neither > nor >> may have truncated or extended the file before being refused.
    EXPECT_EQ(tree.read("LOCKED.TXT"), "keep");
}

TEST(Signals, EndTheRunningProgramAndTheDirectoryIsStillReported) {
    struct Row {
        const char* why;
        int signal_number;
        bool to_group;  // as a terminal sends Ctrl-C: to kvcommand and its program
        int status;
    };
    const std::vector<Row> rows = {
        {"a termination request to kvcommand is passed on", SIGTERM, false, 128 + SIGTERM},
        {"a hang-up likewise", SIGHUP, false, 128 + SIGHUP},
        {"Ctrl-C ends the program, whose status counts", SIGINT, true, 128 + SIGINT},
    };
    for (const Row& row : rows) {
        CommandTree tree;
        tree.add_probe("node/WAITER");
        // The pipe carries the program's "ready" to the test, which run_kvcommand could not do, as
        // it returns only after the run has ended.
        int output[2];
        ASSERT_EQ(::pipe(output), 0);
        const std::string drives = "KEVORTA_DRIVES=C=" + tree.root().string();
        const std::string log = "PROBE_LOG=" + tree.probe_log_path().string();
        const std::string report = "KEVORTA_CWD_FILE=" + tree.path("cwd-report").string();
        const std::string program = built_kvcommand().string();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(output[0]);
            // Makes kvcommand the leader of a new process group whose id is its pid, so a signal
            // to the group spares the test process.
            if (::setpgid(0, 0) != 0 || ::dup2(output[1], 1) < 0 ||
                ::chdir(tree.path("node").c_str()) != 0) {
                ::_exit(126);
            }
            const char* argv[] = {program.c_str(), "/C", "WAITER", nullptr};
            // This is the whole environment; nothing is inherited from the test process.
            const char* envp[] = {drives.c_str(), log.c_str(),    report.c_str(),
                                  "PATH=",        "PROBE_WAIT=1", nullptr};
            ::execve(argv[0], const_cast<char**>(argv), const_cast<char**>(envp));
            ::_exit(127);
        }
        ::close(output[1]);
        char ready[6] = {};
        // Blocks until WAITER is running, so the signal cannot arrive too early. The parent has
        // closed its own write end, so if kvcommand ends without starting it, the read returns 0
        // and the test fails at once.
        ASSERT_EQ(::read(output[0], ready, sizeof ready), 6) << row.why;  // WAITER runs
        // A negative pid addresses the whole group.
        ASSERT_EQ(::kill(row.to_group ? -child : child, row.signal_number), 0) << row.why;
        int wait_status = 0;
        ASSERT_EQ(::waitpid(child, &wait_status, 0), child) << row.why;
        ::close(output[0]);
        // kvcommand must exit by itself with 128 plus the signal number, 143 for SIGTERM, and not
        // die of the signal. run_kvcommand would give the same status for both.
        ASSERT_TRUE(WIFEXITED(wait_status)) << row.why;
        EXPECT_EQ(WEXITSTATUS(wait_status), row.status) << row.why;
        ASSERT_TRUE(tree.exists("cwd-report")) << row.why;
        EXPECT_EQ(fs::path(tree.read("cwd-report")), tree.path("node")) << row.why;
    }
}

}  // namespace
}  // namespace kevorta::command::testing
