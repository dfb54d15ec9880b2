// The wrapper against what a hostile or careless host can do: names that
// break shell words, a second user squatting the runtime directory, tools
// planted on PATH, a wrapper killed with SIGKILL, faults that must not reach
// the caller's connection, and several logons at once in one log.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "runtime/host/process_anchor.h"
#include "tests/logon/logon_fixture.h"
#include "tests/support/throwaway_user.h"

namespace kevorta::testing {
namespace {

using namespace std::chrono_literals;

// A drop file whose caller (line 10) is `caller`.
std::string drop_file_for(const std::string& caller) {
    std::string bytes = "COM1:\r\n";
    for (int line = 2; line <= 52; ++line) {
        bytes += (line == 10 ? caller : "LINE " + std::to_string(line)) + "\r\n";
    }
    return bytes;
}

// Any name works: a leading "-", blanks, a trailing newline, bytes that are
// not UTF-8; and a twin without the newline is not taken for it.
TEST(LogonHostile, AnyNodeNameWorks) {
    // One scratch directory serves all the names, so nodes and twins of earlier rounds still lie
    // beside the one being tried.
    const LogonScratch scratch;
    const char* const names[] = {"-rf", " two  blanks ", "newline\n", "\xff\xfe latin\x85", "-",
                                 "--",  "a*b?[c]"};
    // Both forms write to the same log path, which is removed before each run so that the text
    // read afterwards is that run's own.
    const fs::path log = scratch.path() / "log";
    for (const char* name : names) {
        const fs::path node = scratch.make_node(name, drop_file_for("NAMED CALLER"));
        // The template asks for item 10 alone, so the text spoken is the caller's name with one
        // blank before it and two after.
        write_file(node / "T.TXT", "*10 \r\n");
        // The twin: the same name without its last byte.
        const std::string twin = std::string(name).substr(0, std::string(name).size() - 1);
        // The twin of "-" is empty, and joining an empty name gives the scratch directory itself.
        // The twin of "--" is "-", a node of the round before, which must keep its own caller.
        if (!twin.empty() && !fs::exists(scratch.path() / twin)) {
            scratch.make_node(twin, drop_file_for("THE TWIN"));
        }
        // The name reaches the wrapper in two ways: as an argument after "--", and as the value of
        // SBBSNODE with just the template on the command line.
        for (const bool through_sbbsnode : {false, true}) {
            // Both forms expect the same text, so a FINAL.TXT kept from the form before would hide
            // a run that spoke nothing.
            scratch.reset_record();
            fs::remove(log);
            ProgramOptions options =
                through_sbbsnode
                    ? scratch.options({"T.TXT"},
                                      {{"SBBSNODE", name}, {"KEVORTA_LOG", log.string()}})
                    : scratch.options({"--", name, "T.TXT"}, {{"KEVORTA_LOG", log.string()}});
            // The names are relative, so the run has to start where the nodes lie instead of in
            // "/", which the fixture's options give.
            options.working_directory = scratch.path();
            const ProgramResult result = run_program(options);
            const std::string shown =
                "\"" + std::string(name) + "\"" + (through_sbbsnode ? " through SBBSNODE" : "");
            EXPECT_EQ(result.exit_status, 0) << shown << "\n" << read_file(log).value_or("");
            EXPECT_EQ(scratch.spoken_tokens(), " NAMED CALLER  \n") << shown;
            EXPECT_EQ(result.standard_output + result.standard_error, "") << shown;
            // The log names the node (control bytes made blanks).
            std::string logged_name = (scratch.path() / name).string();
            // Plain char may be signed, and then byte 0xff would compare as -1 and be made a blank
            // too. The cast leaves it as 255, so just bytes below 0x20 change: "newline\n" becomes
            // "newline ".
            for (char& byte : logged_name) {
                byte = static_cast<unsigned char>(byte) < 0x20 ? ' ' : byte;
            }
            // The colon before and the comma after pin both ends of the name. A log line that
            // names "newline" without the trailing blank does not match.
            EXPECT_NE(read_file(log).value_or("").find(":" + logged_name + ", drop file "),
                      std::string::npos)
                << shown << "\n"
                << read_file(log).value_or("");
        }
    }
    // Checked once, after both runs of all seven names, so a private directory left by an earlier
    // round still shows here.
    EXPECT_EQ(scratch.leftovers(), std::vector<std::string>());
}

// A template or drop file named like an option, after "--".
TEST(LogonHostile, AFileNamedLikeAnOptionWorks) {
    const LogonScratch scratch;
    // The drop file itself is called "-rf" here, while the node has a plain name.
    const fs::path node = scratch.make_node("node", drop_file_for("DASH CALLER"), "-rf");
    write_file(node / "-T.TXT", "*10 \r\n");
    ProgramOptions options = scratch.options({"--", "-rf", "-T.TXT"});
    // Both file names are relative and start with a dash. They resolve in the node directory, and
    // the "--" before them ends the options.
    options.working_directory = node;
    const ProgramResult result = run_program(options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(scratch.spoken_tokens(), " DASH CALLER  \n");
    EXPECT_EQ(result.standard_output + result.standard_error, "");
}

// Another local user makes the runtime directory's name first, in every
// form: the logon is announced all the same, through the home fallback.
TEST(LogonHostile, ASquattedRuntimeDirectoryDoesNotSilenceTheLogon) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the wrapper as a throwaway user and squat as another";
    }
    TemporaryDirectory root("ke-vorta-logon-squat");
    // With 0711 other users can pass through the directory but not list it, which is enough for
    // the throwaway user to reach the paths below by name.
    fs::permissions(root.path(), static_cast<fs::perms>(0711));
    const fs::path home = root.path() / "home";
    const ThrowawayUser bbs("bbs", home.string());
    const ThrowawayUser squatter("sq");
    if (!bbs.made() || !squatter.made()) {
        GTEST_SKIP() << "useradd could not make the throwaway users";
    }
    // The node is put together by hand, because its files have to change owner before the wrapper
    // reads them as another user.
    const fs::path work = root.path() / "work";
    fs::create_directories(work / "record");
    fs::create_directories(work / "speech");
    fs::create_directories(home);
    const fs::path node = work / "node";
    fs::create_directories(node);
    write_file(node / "DOOR.SYS", drop_file_for("SQUATTED CALLER"));
    write_file(node / "T.TXT", "*10 \r\n");
    write_file(node / "KE-VORTA.CFG", (work / "speech").string() + "\r\n" + node.string() + "\r\n");
    // The recorder is copied below the 0711 directory so that the throwaway user can reach it;
    // 0755 lets that user run a file that root owns.
    fs::copy_file(built_test_program("kevorta_logon_recorder"), root.path() / "recorder");
    fs::permissions(root.path() / "recorder", static_cast<fs::perms>(0755));
    for (const fs::path& path : {home, work, work / "record", work / "speech", node,
                                 node / "DOOR.SYS", node / "T.TXT", node / "KE-VORTA.CFG"}) {
        // These paths were made by root. The recorder runs with the throwaway user's ids and has
        // to append its records in work/record, so ownership is handed over before the first run.
        bbs.own(path);
    }
    // The squatted name ends in the uid of the user who runs the wrapper, so it can be formed once
    // that user exists.
    const std::string squatted = "/tmp/ke-vorta-" + std::to_string(bbs.uid());
    // The squat is in the real /tmp, where the programs look: it goes
    // whatever way the test ends.
    struct RemovedAtEnd {
        std::string path;
        // The destructor also runs when an assertion returns early. The error_code form of
        // remove_all reports a failure instead of throwing, as an exception leaving a destructor
        // would end the test program.
        ~RemovedAtEnd() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } squat_removed{squatted};
    // This is the target of the link form. It belongs to the squatter and must stay empty: a file
    // appearing in it means that the link was followed.
    const fs::path elsewhere = root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    squatter.own(elsewhere);

    // Each row: the form of the squat, made as root and handed to the squatter.
    const struct {
        const char* form;
        std::function<void()> make;
    } squats[] = {
        {"a directory 0777",
         [&] {
             // The mode given at creation is reduced by the umask, so the wanted bits are set in a
             // second step, here and in the next two forms.
             fs::create_directory(squatted);
             fs::permissions(squatted, static_cast<fs::perms>(0777));
         }},
        {"a directory 0700",
         [&] {
             fs::create_directory(squatted);
             fs::permissions(squatted, static_cast<fs::perms>(0700));
         }},
        {"a directory 1777",
         [&] {
             fs::create_directory(squatted);
             fs::permissions(squatted, static_cast<fs::perms>(01777));
         }},
        {"a link", [&] { fs::create_directory_symlink(elsewhere, squatted); }},
        {"a file", [&] { write_file(squatted, ""); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(squatted.c_str(), 0600), 0); }},
    };
    for (const auto& squat : squats) {
        // The form of the round before goes first, or making the next one would fail. For a link,
        // remove_all takes the link itself and leaves its target alone.
        fs::remove_all(squatted);
        squat.make();
        squatter.own(squatted);
        // Each form expects the same words, so the records are emptied; otherwise the first
        // success would stand in for the later ones.
        fs::remove_all(work / "record");
        fs::create_directories(work / "record");
        bbs.own(work / "record");

        ProgramOptions run;
        run.arguments = {program_for_other_users("ke-vorta-logon").string(), node.string(),
                         "T.TXT"};
        run.working_directory = "/";
        // A cleared environment names no runtime directory, so the wrapper has to choose one by
        // itself. HOME below is what its fallback needs.
        run.clear_environment = true;
        run.environment = {{"PATH", "/usr/bin:/bin"},
                           {"HOME", home.string()},
                           {"COMSPEC", (root.path() / "recorder").string()},
                           {"RECORD", (work / "record").string()}};
        const uid_t uid = bbs.uid();
        const gid_t gid = bbs.gid();
        // The order matters: after setuid the process is no longer root, and setgroups and setgid
        // would be refused. The && stops at the first step that fails, and the false result
        // reports it.
        run.before_exec = [uid, gid] {
            return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
        };
        const ProgramResult result = run_program(run);
        EXPECT_EQ(result.exit_status, 0) << squat.form;
        // The file is read directly here, so its CR stays and the expected text ends in CR LF,
        // unlike what spoken_tokens() gives. An absent file becomes an empty string and fails the
        // comparison.
        std::string spoken = read_file(work / "record" / "FINAL.TXT").value_or("");
        EXPECT_EQ(spoken, " SQUATTED CALLER  \r\n") << squat.form << ": not announced";
        EXPECT_EQ(result.standard_output + result.standard_error, "") << squat.form;
        EXPECT_TRUE(fs::is_empty(elsewhere)) << squat.form << ": something went through the link";
    }
}

// An attacker-writable directory on PATH: none of its tools is run, in a
// logon or a check, with the real command processor and speech package.
TEST(LogonHostile, ToolsPlantedOnPathAreNotRun) {
    const LogonScratch scratch;
    const fs::path planted = scratch.path() / "planted";
    fs::create_directories(planted);
    // The planted tools do nothing but write to this file, so its mere existence tells that one of
    // them was started.
    const fs::path marker = scratch.path() / "planted-tool-ran";
    for (const char* tool :
         {"awk",      "tr",   "logger",   "find",      "cp",   "mktemp",  "dirname",
          "readlink", "id",   "stat",     "sed",       "grep", "head",    "tail",
          "sort",     "cat",  "rm",       "mkdir",     "true", "sh",      "bash",
          "env",      "date", "ke-vorta", "kvcommand", "tty",  "basename"}) {
        // Each tool appends its own path, so the failure message lists which ones ran. The
        // absolute "#!/bin/sh" lets the script start whatever PATH says.
        write_file(planted / tool, "#!/bin/sh\necho \"$0\" >> '" + marker.string() + "'\n");
        // Without the execute bits a PATH search would pass over these files, and the test would
        // succeed for nothing.
        fs::permissions(planted / tool, static_cast<fs::perms>(0755));
    }
    const fs::path node = scratch.make_node("node", drop_samples()[0].bytes);
    // The planted directory stands first, so a tool looked up by bare name is found there before
    // /usr/bin. The empty COMSPEC takes the place of the recorder, which the fixture would
    // otherwise set.
    const EnvironmentEntries environment = {{"PATH", planted.string() + ":/usr/bin:/bin"},
                                            {"COMSPEC", ""}};
    EXPECT_EQ(scratch.run({node.string(), "WELCOME.TXT"}, environment).exit_status, 0);
    const ProgramResult checked =
        scratch.run({"--check", node.string(), "WELCOME.TXT"}, environment);
    EXPECT_EQ(checked.exit_status, 0) << checked.standard_output;
    EXPECT_FALSE(fs::exists(marker)) << read_file(marker).value_or("");
}

// A wrapper killed with SIGKILL cannot clean up: the next run removes what
// it left, and nothing else.
TEST(LogonHostile, WhatAKilledWrapperLeftIsRemovedByTheNextRun) {
    const LogonScratch scratch;
    const fs::path node = scratch.make_node("node", drop_samples()[0].bytes);
    // The recorder stops at this command and waits, which holds the door and its wrapper at a
    // known point in the middle of a logon. The text has to equal the door's command exactly.
    RunningProgram killed(scratch.options({node.string(), "WELCOME.TXT"},
                                          {{"HOLD_COMMAND", "CD " + scratch.speech().string()}}));
    // The recorder writes its pids to another name and renames that file, so once "started" exists
    // its content is complete.
    ASSERT_TRUE(wait_for_file(scratch.record() / "started"));
    const std::string started = read_file(scratch.record() / "started").value_or("");
    const pid_t wrapper = killed.pid();
    // For "4312 4310" stol stops at the blank and gives 4312, the held command; the text after the
    // blank gives 4310, the door that is its parent.
    const pid_t held = static_cast<pid_t>(std::stol(started));
    const pid_t door = static_cast<pid_t>(std::stol(started.substr(started.find(' ') + 1)));
    ASSERT_EQ(::kill(wrapper, SIGKILL), 0);
    // A process ended by a signal is reported as 128 plus the signal's number, here 128 + 9 = 137.
    EXPECT_EQ(killed.finish().exit_status, 128 + SIGKILL) << "the door kept the output open";
    // The door goes with its wrapper, and ends its command.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // Signal 0 delivers nothing and just tests whether the pid exists. A process that has ended
    // but is not yet reaped still counts, so the loop polls until both are gone or the deadline
    // passes.
    while ((::kill(door, 0) == 0 || ::kill(held, 0) == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(::kill(door, 0), 0) << "the door outlived its wrapper";
    EXPECT_NE(::kill(held, 0), 0) << "the door's command outlived it";
    (void)::kill(held, SIGKILL);
    (void)::kill(door, SIGKILL);
    const std::vector<std::string> left = scratch.leftovers();
    // An assertion rather than an expectation, since left[0] is read next and would be out of
    // range in an empty list.
    ASSERT_EQ(left.size(), 1u) << "the killed wrapper's private node";
    // rfind from position 0 asks whether the name starts with the text. The dot after the pid
    // keeps 123 from passing for 12.
    EXPECT_EQ(left[0].rfind("node." + std::to_string(wrapper) + ".", 0), 0u) << left[0];
    EXPECT_TRUE(fs::exists(scratch.runtime() / left[0] / "DOOR.SYS"));

    // Beside it: a check directory of a gone wrapper, a node of a live one,
    // names of other forms, and a link in the node's form.
    fs::create_directories(scratch.runtime() / "check.1.1");
    // This test process is alive for the whole run, so a node named with its anchor stands for a
    // logon still in progress.
    const auto self = host::anchor_of(::getpid());
    ASSERT_TRUE(self);
    const std::string live = "node." + self->text();
    fs::create_directories(scratch.runtime() / live);
    fs::create_directories(scratch.runtime() / "node.XXXXXXXX");
    // The link below points here. If the cleaning went through it, the file "keep" would be gone.
    const fs::path victim = scratch.path() / "victim";
    fs::create_directories(victim);
    write_file(victim / "keep", "keep");
    fs::create_directory_symlink(victim, scratch.runtime() / "node.2.2");

    scratch.reset_record();
    EXPECT_EQ(scratch.run({node.string(), "WELCOME.TXT"}).exit_status, 0);
    std::vector<std::string> now = scratch.leftovers();
    // Both lists are sorted, so the order in which the directory is read does not matter. The
    // killed wrapper's node and check.1.1 are absent from the expected names: those two must be
    // gone.
    std::sort(now.begin(), now.end());
    std::vector<std::string> kept = {live, "node.2.2", "node.XXXXXXXX"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(now, kept);
    EXPECT_EQ(read_file(victim / "keep").value_or(""), "keep") << "removed through a link";
}

// Standard output and error may be the caller's connection: in a normal
// run nothing goes there, whatever goes wrong.
TEST(LogonHostile, NothingReachesTheCallerWhateverGoesWrong) {
    const LogonScratch scratch;
    const fs::path node = scratch.make_node("node", drop_samples()[0].bytes);
    const fs::path no_configuration =
        scratch.make_node("no-configuration", drop_samples()[0].bytes);
    fs::remove(no_configuration / "KE-VORTA.CFG");
    // make_node writes a drop file, so this one is made with a placeholder byte and then removed,
    // which leaves a node with a configuration and no drop file.
    const fs::path no_drop = scratch.make_node("no-drop", "x");
    fs::remove(no_drop / "door.sys");
    write_file(scratch.path() / "not-a-runtime", "");
    // Some faults, such as a log or console that cannot be opened, still end in 0. Others give 1,
    // and 53 or 104 where that number has to come through. Silence is demanded for all of them
    // alike.
    const struct {
        const char* fault;
        std::vector<std::string> arguments;
        EnvironmentEntries environment;
        int status;
    } rows[] = {
        {"none", {node.string(), "WELCOME.TXT"}, {}, 0},
        {"KEVORTA_LOG in a missing directory",
         {node.string(), "WELCOME.TXT"},
         {{"KEVORTA_LOG", (scratch.path() / "missing" / "log").string()}},
         0},
        {"a console that cannot be opened",
         {"--console", "/dev/tty1-missing", node.string(), "WELCOME.TXT"},
         {},
         0},
        {"the caller's terminal as console",
         {"--console", "/dev/tty", node.string(), "WELCOME.TXT"},
         {},
         0},
        {"no node", {(scratch.path() / "missing").string(), "WELCOME.TXT"}, {}, 1},
        {"no configuration", {no_configuration.string(), "WELCOME.TXT"}, {}, 1},
        {"no drop file", {no_drop.string(), "WELCOME.TXT"}, {}, 53},
        {"no template", {node.string(), "MISSING.TXT"}, {}, 53},
        {"a failing command",
         {node.string(), "WELCOME.TXT"},
         {{"FAIL_COMMAND", "READ<FINAL.TXT"}},
         104},
        {"a relative runtime directory",
         {node.string(), "WELCOME.TXT"},
         {{"KEVORTA_RUNTIME_DIR", "relative"}},
         0},
        {"a runtime directory that is a file",
         {node.string(), "WELCOME.TXT"},
         {{"KEVORTA_RUNTIME_DIR", (scratch.path() / "not-a-runtime").string()}},
         1},
        {"--as-is on a drop file elsewhere",
         {"--as-is", "--node", node.string(), (no_configuration / "door.sys").string(),
          "WELCOME.TXT"},
         {},
         1},
    };
    for (const auto& row : rows) {
        // The row's environment goes on top of the fixture's, so a row that sets
        // KEVORTA_RUNTIME_DIR replaces the scratch's own runtime directory for that run.
        const ProgramResult result = scratch.run(row.arguments, row.environment);
        EXPECT_EQ(result.exit_status, row.status) << row.fault;
        EXPECT_EQ(result.standard_output, "") << row.fault;
        EXPECT_EQ(result.standard_error, "") << row.fault;
    }
}

// Four callers at once: every line of each logon, the wrapper's and the
// door's, names that logon's node, and each logon's last line its status.
TEST(LogonHostile, FourLogonsAtOnceTellFourStories) {
    const LogonScratch scratch;
    const fs::path log = scratch.path() / "log";
    std::vector<fs::path> nodes;
    // The programs are held by pointer, so growth of the vector moves pointers and not the running
    // programs themselves.
    std::vector<std::unique_ptr<RunningProgram>> running;
    // The loop starts all four programs and waits for none, so that they can overlap; their ends
    // are collected in a loop of its own.
    for (int index = 1; index <= 4; ++index) {
        nodes.push_back(scratch.make_node("node" + std::to_string(index),
                                          drop_file_for("CALLER " + std::to_string(index))));
        running.push_back(std::make_unique<RunningProgram>(scratch.options(
            {nodes.back().string(), "WELCOME.TXT"}, {{"KEVORTA_LOG", log.string()}})));
    }
    for (const auto& program : running) {
        EXPECT_EQ(program->finish().exit_status, 0);
    }
    const std::string logged = read_file(log).value_or("");
    for (const fs::path& node : nodes) {
        // The text spans from the colon before the node to the bracket after the drop file, so a
        // line matches when it names this logon's node and drop file together.
        const std::string named =
            ":" + node.string() + ", drop file " + (node / "door.sys").string() + "] ";
        int wrapper_lines = 0;
        int door_lines = 0;
        bool ended = false;
        // The first empty line ends the loop, so it reads as far as the log runs without a blank
        // line.
        for (std::size_t number = 1; !line_of(logged, number).empty(); ++number) {
            const std::string line = line_of(logged, number);
            if (line.find(named) == std::string::npos) {
                continue;
            }
            // Each comparison adds 1 or 0. The "[" straight after the program's name tells the two
            // apart: " ke-vorta[" does not occur in " ke-vorta-logon[".
            wrapper_lines += line.find(" ke-vorta-logon[") != std::string::npos;
            door_lines += line.find(" ke-vorta[") != std::string::npos;
            ended = ended || line.find("] door ended with status 0") != std::string::npos;
        }
        // At least two lines from each program are asked for, so one stray line with the node's
        // name is not enough.
        EXPECT_GE(wrapper_lines, 2) << node << "\n" << logged;
        EXPECT_GE(door_lines, 2) << node << "\n" << logged;
        EXPECT_TRUE(ended) << node << "\n" << logged;
    }
    // No line names the private node instead.
    EXPECT_EQ(logged.find(":" + scratch.runtime().string() + "/node."), std::string::npos)
        << logged;
}

}  // namespace
}  // namespace kevorta::testing
