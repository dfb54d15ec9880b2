// The wrapper as a BBS runs it: drop files as real BBS software writes them,
// a command processor that records what the door asks of it, and the exit
// status the BBS sees.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/logon/logon_fixture.h"
#include "tests/support/terminal_harness.h"

namespace kevorta::testing {
namespace {

using namespace std::chrono_literals;

// Runs each sample through a template that speaks every item, so line n of the spoken text can be
// held against line n of the drop file.
TEST(Logon, EachTokenIsItsLineForEveryKindOfDropFile) {
    const LogonScratch scratch;
    const std::string all = (scratch.path() / "ALL.TXT").string();
    for (const DropSample& sample : drop_samples()) {
        const fs::path node = scratch.make_node("node-" + sample.name, sample.bytes);
        // Taken after the node is made and before the run. It holds modification times as well as
        // bytes, so rewriting a file with the same content would show too.
        const std::string before = snapshot(node);
        // The records are appended to. Without a fresh start the second sample would count 14
        // commands instead of 7, and first_directory() would still give the first sample's
        // directory.
        scratch.reset_record();
        // The location is the drop file's own path here; other tests name the node directory
        // instead.
        const ProgramResult result = scratch.run({(node / "door.sys").string(), all});
        EXPECT_EQ(result.exit_status, 0) << sample.name;
        EXPECT_EQ(scratch.spoken_tokens(), expected_tokens(sample.bytes)) << sample.name;
        EXPECT_EQ(scratch.commands().size(), 7u) << sample.name << ": the door's seven commands";
        EXPECT_EQ(snapshot(node), before) << sample.name << ": the BBS's node is unchanged";
        EXPECT_EQ(scratch.leftovers(), std::vector<std::string>()) << sample.name;
        // The recorder notes the directory it is started in. Its parent must be the runtime
        // directory; a door run in the BBS's node would give the scratch directory instead.
        EXPECT_EQ(fs::path(scratch.first_directory()).parent_path(), scratch.runtime())
            << sample.name << ": the door ran in a private node";
        EXPECT_EQ(result.standard_output + result.standard_error, "") << sample.name;
    }
}

// The samples are picked by position, so the order of drop_samples() matters: 3 has the comma and
// the quotes, 4 is the short file and 6 has the overlong line.
TEST(Logon, CommasQuotesAndCutsAreHandedOverWhole) {
    const LogonScratch scratch;
    const std::string all = (scratch.path() / "ALL.TXT").string();
    std::vector<DropSample> samples = drop_samples();
    const fs::path city = scratch.make_node("city", samples[3].bytes);
    ASSERT_EQ(scratch.run({city.string(), all}).exit_status, 0);
    // The comma stays inside one token. The blank before and the two after come from the template,
    // not from the drop file.
    EXPECT_EQ(line_of(scratch.spoken_tokens(), 11), " Austin, TX  ");
    // The double quotes of the drop file arrive as apostrophes, and the token still is one piece.
    EXPECT_EQ(line_of(scratch.spoken_tokens(), 36), " J 'Doc' DOE  ");

    const fs::path log = scratch.path() / "log";
    const fs::path odd = scratch.make_node("odd", samples[6].bytes);
    scratch.reset_record();
    ASSERT_EQ(scratch.run({odd.string(), all}, {{"KEVORTA_LOG", log.string()}}).exit_status, 0);
    EXPECT_EQ(line_of(scratch.spoken_tokens(), 3), " " + std::string(254, '0') + "  ");
    // The records are not reset for this run, because just its log is looked at. It shares the log
    // with the run before, and both messages are sought in the one text.
    const fs::path short_node = scratch.make_node("short", samples[4].bytes);
    ASSERT_EQ(scratch.run({short_node.string(), all}, {{"KEVORTA_LOG", log.string()}}).exit_status,
              0);
    const std::string logged = read_file(log).value_or("");
    EXPECT_NE(logged.find("line 3 cut from 300 to 254 bytes"), std::string::npos) << logged;
    EXPECT_NE(logged.find("padded from 35 to 52 lines"), std::string::npos) << logged;
}

TEST(Logon, LinksAreFollowedAndLeftAsTheyWere) {
    const LogonScratch scratch;
    const std::vector<DropSample> samples = drop_samples();
    const fs::path temporary = scratch.path() / "bbs-temp";
    fs::create_directories(temporary);
    write_file(temporary / "door.sys", samples[1].bytes);
    // make_node writes a regular drop file, so it gets a throwaway name that is removed again,
    // which leaves room for the link. Its bytes differ from the link target's, so the spoken text
    // shows which were read.
    const fs::path linked = scratch.make_node("linked", samples[0].bytes, "unused");
    fs::remove(linked / "unused");
    fs::create_symlink(temporary / "door.sys", linked / "DOOR.SYS");

    // First the link is named directly, then the node directory is given and the wrapper has to
    // find the link in it.
    ASSERT_EQ(scratch.run({(linked / "DOOR.SYS").string(), (scratch.path() / "ALL.TXT").string()})
                  .exit_status,
              0);
    EXPECT_EQ(scratch.spoken_tokens(), expected_tokens(samples[1].bytes))
        << "a symlinked drop file is followed";
    scratch.reset_record();
    ASSERT_EQ(scratch.run({linked.string(), "WELCOME.TXT"}).exit_status, 0);
    // WELCOME.TXT is a different template, so expected_tokens() does not apply; that something was
    // spoken is enough here.
    EXPECT_NE(scratch.spoken_tokens(), "") << "a node whose DOOR.SYS is a link is read";
    // is_symlink looks at the entry itself, so a link replaced by a copy of its target would fail
    // here.
    EXPECT_TRUE(fs::is_symlink(linked / "DOOR.SYS"));
}

// Each part resets the records before its run, so the text compared is not one spoken by the part
// before.
TEST(Logon, WhereTheNodeAndTemplateAreFound) {
    const LogonScratch scratch;
    const std::vector<DropSample> samples = drop_samples();
    // The two nodes hold different samples, so the spoken text also tells which node was used.
    const fs::path enigma = scratch.make_node("node-enigma", samples[0].bytes);
    const fs::path wwiv = scratch.make_node("node-wwiv", samples[1].bytes);
    const fs::path temporary = scratch.path() / "bbs-temp";
    fs::create_directories(temporary);
    write_file(temporary / "door.sys", samples[0].bytes);

    // The configuration from --node: the BBS writes the drop file into a
    // temporary directory of its own.
    EXPECT_EQ(
        scratch.run({"--node", enigma.string(), (temporary / "door.sys").string(), "WELCOME.TXT"})
            .exit_status,
        0);
    // The name and the city are sought as one piece of the sentence, which also shows that the
    // comma in the city did not split it.
    EXPECT_NE(scratch.spoken_tokens().find("JOHN DOE  from  Austin, TX"), std::string::npos)
        << scratch.spoken_tokens();

    // SBBSNODE names the node when no location is given; --crlf is still
    // taken and changes nothing.
    scratch.reset_record();
    // The template is given by its absolute path, and the node comes from the environment alone.
    // It holds sample 1, so text from the first node would not match.
    EXPECT_EQ(
        scratch
            .run({"--crlf", (scratch.path() / "ALL.TXT").string()}, {{"SBBSNODE", wwiv.string()}})
            .exit_status,
        0);
    EXPECT_EQ(scratch.spoken_tokens(), expected_tokens(samples[1].bytes));

    // A template named in another letter case, as the door finds it.
    scratch.reset_record();
    EXPECT_EQ(scratch.run({enigma.string(), "welcome.txt"}).exit_status, 0);
    // Had the lower-case name not been found, nothing would have been spoken, as the records were
    // emptied just before.
    EXPECT_NE(scratch.spoken_tokens().find("JOHN DOE"), std::string::npos);

    // A relative screen dump is taken where the wrapper was started.
    const fs::path here = scratch.path() / "started-here";
    fs::create_directories(here);
    // The dump's name is relative while the node's path is absolute, so the changed working
    // directory affects the dump alone.
    ProgramOptions options = scratch.options({enigma.string(), "WELCOME.TXT"},
                                             {{"KEVORTA_SCREEN_DUMP", "last-screen.txt"}});
    options.working_directory = here;
    EXPECT_EQ(run_program(options).exit_status, 0);
    // The dump must lie in the starting directory. Taken relative to the door's private node or to
    // "/", it would not be found here.
    EXPECT_NE(read_file(here / "last-screen.txt").value_or("").find("Returning to BBS"),
              std::string::npos);
}

// This is the counterpart of the normal run: with --as-is the door works in the BBS's node on the
// files as they are, so its own reading of commas and line ends comes through.
TEST(Logon, AsIsRunsTheDoorsOwnRulesOnTheBbsFiles) {
    const LogonScratch scratch;
    const std::vector<DropSample> samples = drop_samples();
    const fs::path enigma = scratch.make_node("node-enigma", samples[0].bytes);
    EXPECT_EQ(scratch.run({"--as-is", enigma.string(), (scratch.path() / "ALL.TXT").string()})
                  .exit_status,
              0);
    // Two spoken lines are joined with "|" so that one comparison covers both. A normal run keeps
    // "Austin, TX" as item 11; here "TX" becomes item 12.
    EXPECT_EQ(line_of(scratch.spoken_tokens(), 11) + "|" + line_of(scratch.spoken_tokens(), 12),
              " Austin  | TX  ")
        << "the comma splits line 11";
    // The first command ran in the node itself and not in a private directory below the runtime
    // directory.
    EXPECT_EQ(scratch.first_directory(), enigma.string());

    // This template lacks a line end after its single item, and the door's status 62 for it has to
    // come through unchanged.
    write_file(scratch.path() / "NOEOL.TXT", "*10 ");
    EXPECT_EQ(scratch.run({"--as-is", enigma.string(), (scratch.path() / "NOEOL.TXT").string()})
                  .exit_status,
              62);
    // The run that failed worked in the BBS's own directory, so a FINAL.TXT left there would stay
    // in the node for later logons.
    for (const fs::directory_entry& entry : fs::directory_iterator(enigma)) {
        EXPECT_NE(entry.path().filename(), "FINAL.TXT") << "left after the door stopped";
    }
    const fs::path temporary = scratch.path() / "bbs-temp";
    fs::create_directories(temporary);
    write_file(temporary / "door.sys", samples[0].bytes);
    // The same arguments without --as-is succeed in WhereTheNodeAndTemplateAreFound. With it the
    // drop file has to be in the node directory, and the wrapper ends with 1.
    const ProgramResult outside = scratch.run(
        {"--as-is", "--node", enigma.string(), (temporary / "door.sys").string(), "WELCOME.TXT"});
    EXPECT_EQ(outside.exit_status, 1) << "a drop file outside the node directory";
    EXPECT_EQ(outside.standard_output + outside.standard_error, "");
}

// The node is written by hand with fixed DOS paths in its configuration, so the text of the door's
// commands is known and can be named in the rows.
TEST(Logon, TheBbsSeesTheDoorsStatus) {
    const LogonScratch scratch;
    const fs::path node = scratch.path() / "node";
    fs::create_directories(node);
    write_file(node / "DOOR.SYS", example("DOOR.SYS"));
    write_file(node / "WELCOME.TXT", example("WELCOME.TXT"));
    write_file(node / "KE-VORTA.CFG", "C:\\SPEECH\r\nC:\\NODE1\r\n");
    // Each row: the failing command line, and the status the BBS must see.
    const std::pair<std::string, int> rows[] = {
        {"", 0}, {"CD C:\\SPEECH", 102}, {"READ<FINAL.TXT", 104}};
    // The empty row is the control: the recorder takes an empty FAIL_COMMAND as no setting, so no
    // command fails and the status is 0.
    for (const auto& [failing, expected] : rows) {
        EXPECT_EQ(
            scratch.run({node.string(), "WELCOME.TXT"}, {{"FAIL_COMMAND", failing}}).exit_status,
            expected)
            << failing;
    }
    // No command is made to fail here; the template does not exist, and 53 comes from the door
    // itself.
    EXPECT_EQ(scratch.run({node.string(), "NOSUCH.TXT"}).exit_status, 53)
        << "a fatal error's number reaches the BBS";
    const ProgramResult missing = scratch.run({(scratch.path() / "no-such-node").string(), "X"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.standard_output + missing.standard_error, "");
    // A command line that cannot be used gives 2, be it an unknown option or no arguments, which
    // sets it apart from the 1 for a node that is not there.
    EXPECT_EQ(scratch.run({"--bogus", "X"}).exit_status, 2);
    EXPECT_EQ(scratch.run({}).exit_status, 2);
    // Looked at after all seven runs, so it covers the failed commands as well as the runs that
    // stopped early.
    EXPECT_EQ(scratch.leftovers(), std::vector<std::string>()) << "nothing left after failures";
}

// The wrapper's last line of a logon gives the status and the first reason.
TEST(Logon, TheLastLineSaysHowTheLogonEnded) {
    const LogonScratch scratch;
    const fs::path node = scratch.make_node("node", example("DOOR.SYS"));
    const fs::path log = scratch.path() / "log";
    const struct {
        const char* template_name;
        const char* failing;
        const char* last_line;
    } rows[] = {
        {"WELCOME.TXT", "", "door ended with status 0"},
        {"WELCOME.TXT", "READ<FINAL.TXT", "door ended with status 104: command 4 failed"},
        {"MISSING.TXT", "", "door ended with status 53: run-time error 53: "},
    };
    for (const auto& row : rows) {
        // Each row starts with no log, so the last wrapper line found below belongs to this row's
        // logon.
        fs::remove(log);
        (void)scratch.run({node.string(), row.template_name},
                          {{"FAIL_COMMAND", row.failing}, {"KEVORTA_LOG", log.string()}});
        std::string last;
        const std::string logged = read_file(log).value_or("");
        // Later matches overwrite earlier ones, which leaves the wrapper's final line. The door's
        // lines carry " ke-vorta[" and are passed over.
        for (std::size_t number = 1; !line_of(logged, number).empty(); ++number) {
            if (line_of(logged, number).find(" ke-vorta-logon[") != std::string::npos) {
                last = line_of(logged, number);
            }
        }
        // The line has two bracketed parts before its message, as in "ke-vorta-logon[77] [...]
        // door ended". The inner find locates "] [", the 3 steps into the second part, and the
        // outer find gives its closing bracket. With no wrapper line the result is npos, and the
        // assertion prints the log.
        const std::size_t message = last.find("] ", last.find("] [") + 3);
        ASSERT_NE(message, std::string::npos) << logged;
        // Just as many characters as the row gives are compared, so the third row can stop after
        // "53: " and leave the rest of the reason open.
        EXPECT_EQ(last.substr(message + 2, std::string(row.last_line).size()), row.last_line)
            << logged;
    }
}

TEST(Logon, AMissingConfigurationStopsBeforeTheDoor) {
    const LogonScratch scratch;
    const fs::path node = scratch.make_node("node", example("DOOR.SYS"));
    fs::remove(node / "KE-VORTA.CFG");
    const fs::path log = scratch.path() / "log";
    const ProgramResult result =
        scratch.run({node.string(), "WELCOME.TXT"}, {{"KEVORTA_LOG", log.string()}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output + result.standard_error, "");
    // The recorder is started by the door, so an empty list of commands shows that the door did
    // not get that far.
    EXPECT_TRUE(scratch.commands().empty()) << "the door ran";
    const std::string logged = read_file(log).value_or("");
    EXPECT_NE(logged.find("no KE-VORTA.CFG in " + node.string() + "; the door is not run"),
              std::string::npos)
        << logged;
    // The wrapper's own lines contain "ke-vorta-logon[", which does not include this text, so a
    // match could come from the door alone.
    EXPECT_EQ(logged.find("ke-vorta["), std::string::npos) << logged;
}

TEST(Logon, ARealAnnouncementLeavesAWavFileAndNoFinalText) {
    const LogonScratch scratch;
    const fs::path node = scratch.make_node("node-city", drop_samples()[3].bytes);
    // The empty COMSPEC replaces the recorder for this run, so the door's commands are carried out
    // instead of being noted down.
    const ProgramResult result =
        scratch.run({(node / "door.sys").string(), "WELCOME.TXT"}, {{"COMSPEC", ""}});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    bool wav = false;
    // The name of the sound file is not relied on; one file with the extension .wav is enough.
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.wav())) {
        wav = wav || entry.path().extension() == ".wav";
    }
    EXPECT_TRUE(wav);
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.speech())) {
        EXPECT_NE(entry.path().filename(), "FINAL.TXT");
    }
    EXPECT_EQ(result.standard_output + result.standard_error, "");
}

TEST(Logon, ATerminatedWrapperEndsTheDoorFirstAndLeavesNoNode) {
    const LogonScratch scratch;
    const fs::path node = scratch.make_node("node", drop_samples()[0].bytes);
    // The held command keeps the door busy, so the signal below arrives while a private node
    // exists and the door is running.
    RunningProgram wrapper(scratch.options({node.string(), "WELCOME.TXT"},
                                           {{"HOLD_COMMAND", "CD " + scratch.speech().string()}}));
    ASSERT_TRUE(wait_for_file(scratch.record() / "started"));
    const std::string started = read_file(scratch.record() / "started").value_or("");
    const pid_t held = static_cast<pid_t>(std::stol(started));
    const pid_t door = static_cast<pid_t>(std::stol(started.substr(started.find(' ') + 1)));
    // Unlike SIGKILL, SIGTERM can be handled, so the wrapper is expected to clean up by itself and
    // not leave that to the next run.
    ASSERT_EQ(::kill(wrapper.pid(), SIGTERM), 0);
    const ProgramResult result = wrapper.finish();
    // 143 is 128 + 15, the usual status for an end by SIGTERM.
    EXPECT_EQ(result.exit_status, 143);
    EXPECT_EQ(scratch.leftovers(), std::vector<std::string>());
    // There is no waiting loop here: by the time the wrapper has ended, the door must already be
    // gone and reaped, or its pid would still answer.
    EXPECT_NE(::kill(door, 0), 0) << "the door outlived the wrapper";
    (void)::kill(held, SIGKILL);
}

TEST(Logon, AConsoleThatIsNoDeviceIsNotMade) {
    const LogonScratch scratch;
    const fs::path node = scratch.make_node("node", drop_samples()[0].bytes);
    const fs::path log = scratch.path() / "log";
    // The console path lies in the scratch directory, where a file could be created. Opening it
    // with permission to create would leave a regular file, which the check below would find.
    const ProgramResult result = scratch.run(
        {"--console", (scratch.path() / "no-such-tty").string(), node.string(), "WELCOME.TXT"},
        {{"KEVORTA_LOG", log.string()}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_FALSE(fs::exists(scratch.path() / "no-such-tty"));
    EXPECT_EQ(result.standard_output + result.standard_error, "");
    // The logon goes on without a screen, and the log is the one place where the reason is told.
    EXPECT_NE(read_file(log).value_or("").find("cannot be opened; the door runs headless"),
              std::string::npos);
}

// The terminal the wrapper runs on is the caller's: the door's screen never
// goes there in a normal run, whatever the console setting says, and
// nothing else does either; the log says why the door ran headless.
TEST(Logon, TheCallersTerminalGetsNothing) {
    const LogonScratch scratch;
    const fs::path node = scratch.make_node("node", drop_samples()[0].bytes);
    const fs::path log = scratch.path() / "log";
    const fs::path dump = scratch.path() / "dump";
    const std::string wrapper = built_program("ke-vorta-logon").string();
    // No run is made from these options; they supply the environment and the list of names to
    // unset for the terminal sessions below.
    const ProgramOptions base = scratch.options({});
    struct Row {
        const char* console;  // as the shell hands it over
        bool check;
        const char* logged;  // what the log says, for a normal run
    };
    // The quoted $(tty) is expanded by the shell inside the session and becomes the name of that
    // session's terminal, which cannot be known when the table is written.
    const Row rows[] = {{"/dev/tty", false, "is the caller's terminal; the door runs headless"},
                        {"\"$(tty)\"", false, "is the terminal this runs on"},
                        {"/nonexistent/tty9", false, "cannot be opened; the door runs headless"},
                        {"\"$(tty)\"", true, ""}};
    for (const Row& row : rows) {
        // A dump left by the row before already contains "Returning to BBS" and would pass for
        // this row's, so both files go first.
        fs::remove(dump);
        fs::remove(log);
        TerminalOptions options;
        // The wrapper and the node are passed as $0 and $1, so the shell does not split their
        // paths; the console text is pasted into the script so that it is expanded. exec puts the
        // wrapper in the shell's place, and the session sees its status.
        options.arguments = {"/bin/sh", "-c",
                             "exec \"$0\" " + std::string(row.check ? "--check " : "") +
                                 "--console " + row.console + " \"$1\" WELCOME.TXT",
                             wrapper, node.string()};
        options.environment = base.environment;
        options.environment.emplace_back("KEVORTA_SCREEN_DUMP", dump.string());
        options.environment.emplace_back("KEVORTA_LOG", log.string());
        for (const std::string& name : base.unset_environment) {
            // These two names were given values just above, so they are kept out of the list of
            // names to unset.
            if (name != "KEVORTA_LOG" && name != "KEVORTA_SCREEN_DUMP") {
                options.unset_environment.push_back(name);
            }
        }
        options.working_directory = "/";
        TerminalSession session(options);
        // Output and status are complete once the wrapper has ended, so a session still running at
        // the limit stops the test here.
        ASSERT_TRUE(session.wait_for_exit(120s)) << row.console;
        // The --check row is the opposite case: there the screen belongs on the terminal, so the
        // demands for silence and a log message are skipped.
        if (row.check) {
            EXPECT_NE(session.raw_output().find("Returning to BBS"), std::string::npos)
                << "--check shows the door's screen on the terminal it runs on";
            continue;
        }
        EXPECT_EQ(session.exit_status(), 0) << row.console;
        // The dump proves that the door ran and drew its screen; without this, an empty terminal
        // could just mean that it had not started.
        EXPECT_NE(read_file(dump).value_or("").find("Returning to BBS"), std::string::npos)
            << row.console << ": the door ran";
        // The comparison is with the terminal's raw output, so even a lone control sequence or
        // line end would fail it.
        EXPECT_EQ(session.raw_output(), "") << row.console << ": the caller's terminal got output";
        EXPECT_NE(read_file(log).value_or("").find(row.logged), std::string::npos) << row.console;
    }
}

}  // namespace
}  // namespace kevorta::testing
