// One driver for several nodes: loads counted per node and tied to the node's
// process, and settings carried by each READ.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/speech/speech_harness.h"
#include "tests/support/throwaway_user.h"

namespace kevorta::speech::testing {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// GoogleTest builds a new fixture for each test, so no driver, file or load count is shared
// between tests.
class SpeechNodes : public ::testing::Test {
  protected:
    SpeechSandbox sandbox;

    // Runs `program` as `node` would, with `changes` to the environment.
    ProgramResult run_as(const StandInDoor& node, const std::string& program,
                         const std::map<std::string, std::string>& changes = {},
                         const std::string& text = "") {
        // A copy, so that the changes for one program do not reach the next one through the
        // sandbox.
        std::map<std::string, std::string> environment = sandbox.environment();
        environment["KEVORTA_NODE"] = node.node();
        // Applied last, so an entry in `changes` wins over the sandbox's value and even over
        // KEVORTA_NODE.
        for (const auto& [name, value] : changes) {
            environment[name] = value;
        }
        // Stays empty for SBTALKER and REMOVE, which then read /dev/null. Each READ gets a file of
        // its own, the first being input-1.txt.
        std::string input;
        if (program == "READ") {
            input = sandbox.scratch() + "/input-" + std::to_string(++inputs_) + ".txt";
            write_file(input, text);
        }
        const std::vector<std::string> arguments = program == "SBTALKER"
                                                       ? std::vector<std::string>{"/DBLASTER"}
                                                       : std::vector<std::string>{};
        // Waits for the program to end, so two calls never overlap; a test that wants programs
        // side by side holds RunningProgram objects itself.
        return RunningProgram(
                   program_options(speech_program(program), arguments, environment, input))
            .finish();
    }
    int inputs_ = 0;
};

// Loads made at the same moment, and loads made while the last one's driver
// ends: the SBTALKERs that find a driver starting or ending wait for it
// (on the runtime directory's changes) and all succeed.
TEST_F(SpeechNodes, LoadsAtOnceAndWhileADriverEndsAllSucceed) {
    constexpr int nodes = 6;
    // Held by pointer because a StandInDoor can be neither copied nor moved, which a vector of the
    // objects themselves would need.
    std::vector<std::unique_ptr<StandInDoor>> doors;
    for (int node = 1; node <= nodes; ++node) {
        doors.push_back(std::make_unique<StandInDoor>("/srv/bbs/node" + std::to_string(node)));
    }
    // The second round starts straight after the last REMOVE of the first, without waiting for the
    // driver's process to go. That is what lets its loads meet a driver that is still ending.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "no driver yet" : "the driver of the round before ending");
        // All six programs are started before the first is waited for; finishing each inside this
        // loop would make the loads run one after another and test nothing.
        std::vector<std::unique_ptr<RunningProgram>> loads;
        for (const auto& door : doors) {
            std::map<std::string, std::string> environment = sandbox.environment();
            environment["KEVORTA_NODE"] = door->node();
            loads.push_back(std::make_unique<RunningProgram>(
                program_options(speech_program("SBTALKER"), std::vector<std::string>{"/DBLASTER"},
                                environment, "")));
        }
        // Counts the SBTALKERs that say they loaded the driver. One of the six must, while the
        // other five join it and still exit with 0.
        int started = 0;
        for (auto& load : loads) {
            const ProgramResult result = load->finish();
            EXPECT_EQ(result.exit_status, 0) << result.standard_error;
            started += contains(result.standard_output, "Speech driver loaded") ? 1 : 0;
        }
        EXPECT_EQ(started, 1) << "one driver serves every node";
        // Each node gives up its own load, which also shows that each of the six was counted.
        // After the sixth REMOVE no load is left and the driver ends.
        for (const auto& door : doors) {
            const ProgramResult removed = run_as(*door, "REMOVE");
            EXPECT_EQ(removed.exit_status, 0) << removed.standard_error;
        }
    }
}

// The loads go from 1 to 2 as the second node joins, back to 1 after the first node's REMOVE
// (hence "1 other node"), stay at 1 when that node tries again, and reach 0 with the second node's
// REMOVE, which ends the driver.
TEST_F(SpeechNodes, OneNodesRemoveEndsOnlyItsOwnLoad) {
    StandInDoor first("/srv/bbs/node1");
    StandInDoor second("/srv/bbs/node2");
    ASSERT_EQ(run_as(first, "SBTALKER").exit_status, 0);
    // Kept for the whole test, so that the later checks are about this very process and not one
    // started in its place.
    const std::optional<pid_t> driver = sandbox.driver_pid();
    ASSERT_TRUE(driver);
    const ProgramResult joined = run_as(second, "SBTALKER");
    EXPECT_EQ(joined.exit_status, 0) << joined.standard_error;
    EXPECT_TRUE(contains(joined.standard_output, "already loaded")) << joined.standard_output;

    const ProgramResult released = run_as(first, "REMOVE");
    EXPECT_EQ(released.exit_status, 0) << released.standard_error;
    EXPECT_TRUE(contains(released.standard_output, "still loaded for 1 other node"))
        << released.standard_output;
    EXPECT_TRUE(process_alive(*driver)) << "the other node's load keeps the driver";

    // The node that holds a load is served.
    const ProgramResult spoken = run_as(second, "READ", {}, "Node two is on line.");
    EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    EXPECT_EQ(sandbox.wav_files().size(), 1u);

    // The first node has nothing left to release. Its REMOVE must fail without touching the second
    // node's load.
    const ProgramResult not_held = run_as(first, "REMOVE");
    EXPECT_EQ(not_held.exit_status, 1) << "a node without a load cannot end another's";
    EXPECT_TRUE(process_alive(*driver));

    const ProgramResult removed = run_as(second, "REMOVE");
    EXPECT_EQ(removed.exit_status, 0) << removed.standard_error;
    EXPECT_TRUE(contains(removed.standard_output, "Speech driver removed"))
        << removed.standard_output;
    // The directory is looked at only once the process has gone, since a driver that is still
    // ending may not have removed its socket and lock file yet.
    EXPECT_TRUE(wait_until_gone(*driver));
    EXPECT_TRUE(fs::is_empty(sandbox.driver_directory()));
}

TEST_F(SpeechNodes, ALoadWhoseNodeHasEndedDoesNotKeepTheDriver) {
    StandInDoor killed("/srv/bbs/node1");
    ASSERT_EQ(run_as(killed, "SBTALKER").exit_status, 0);
    const std::optional<pid_t> driver = sandbox.driver_pid();
    ASSERT_TRUE(driver);
    // The door dies without its REMOVE: the driver notices and unloads.
    killed.end();
    EXPECT_TRUE(wait_until_gone(*driver));
    EXPECT_TRUE(fs::is_empty(sandbox.driver_directory())) << "the driver left its files";

    // A node that has already ended cannot load at all.
    StandInDoor gone("/srv/bbs/node2");
    // Taken while the door lives. It holds the start time besides the process id, so it cannot
    // stand for a later process that happens to get the same id.
    const std::string stale = gone.node();
    gone.end();
    std::map<std::string, std::string> environment = sandbox.environment();
    environment["KEVORTA_NODE"] = stale;
    const ProgramResult refused =
        RunningProgram(program_options(speech_program("SBTALKER"), {"/DBLASTER"}, environment, ""))
            .finish();
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_TRUE(contains(refused.standard_error, "has already ended")) << refused.standard_error;
    // The refusal must leave no driver running for a node that could never release it.
    EXPECT_FALSE(sandbox.driver_pid());
}

// setsid gives the shell a session of its own, and --wait makes it return the shell's exit status,
// which here is SBTALKER's. Without --wait a failed load could pass unnoticed.
TEST_F(SpeechNodes, ALoadByHandEndsWithTheShellSessionThatMadeIt) {
    // A shell of its own session runs SBTALKER by hand and ends without REMOVE.
    const ProgramResult shell =
        RunningProgram(
            program_options("/usr/bin/setsid",
                            {"--wait", "/bin/sh", "-c", speech_program("SBTALKER") + " /DBLASTER"},
                            sandbox.environment(), ""))
            .finish();
    EXPECT_EQ(shell.exit_status, 0) << shell.standard_error;
    const std::optional<pid_t> driver = sandbox.driver_pid();
    // The session has ended by now, so the driver may be gone already. No process id is a good
    // result here; one that is found must go within the bounded wait.
    if (driver) {
        EXPECT_TRUE(wait_until_gone(*driver)) << "a closed shell's load keeps the driver";
    }
    EXPECT_TRUE(fs::is_empty(sandbox.driver_directory()));
}

TEST_F(SpeechNodes, EachReadIsSpokenWithItsOwnSettings) {
    StandInDoor first("/srv/bbs/node1");
    StandInDoor second("/srv/bbs/node2");
    const std::string first_wav = sandbox.scratch() + "/wav-first";
    const std::string second_wav = sandbox.scratch() + "/wav-second";
    fs::create_directory(first_wav);
    fs::create_directory(second_wav);
    // The driver is loaded for the sound device of a host that has none.
    const std::string alsa_config = sandbox.scratch() + "/asound.conf";
    // With an ALSA configuration that defines nothing and a PulseAudio socket that does not exist,
    // the driver's own output cannot work. A READ that fell back on the driver's settings would
    // therefore fail instead of passing by luck.
    write_file(alsa_config, "# nothing\n");
    ASSERT_EQ(run_as(first, "SBTALKER",
                     {{"KEVORTA_SPEECH", "device"},
                      {"PULSE_SERVER", "unix:" + sandbox.scratch() + "/no-server"},
                      {"ALSA_CONFIG_PATH", alsa_config}})
                  .exit_status,
              0);
    // Both nodes must hold a load, as the rows below are read by one or the other.
    ASSERT_EQ(run_as(second, "SBTALKER", {{"KEVORTA_SPEECH", "wav:" + second_wav}}).exit_status, 0);
    const std::optional<pid_t> driver = sandbox.driver_pid();

    struct Row {
        const char* rule;
        std::map<std::string, std::string> settings;
        int exit_code;
        std::string where;  // the directory that gets the file, or the message
    };
    // The relative row works because READ is started in the scratch directory: "wav-second" there
    // is the same directory as second_wav. The failing rows stand last and must leave the driver
    // running like the others.
    const Row rows[] = {
        {"a WAV directory, though the driver was loaded for the sound device",
         {{"KEVORTA_SPEECH", "wav:" + second_wav}},
         0,
         second_wav},
        {"the first node's own", {{"KEVORTA_SPEECH", "wav:" + first_wav}}, 0, first_wav},
        {"a relative WAV directory is taken where READ runs",
         {{"KEVORTA_SPEECH", "wav:wav-second"}},
         0,
         second_wav},
        {"a voice loaded on first use",
         {{"KEVORTA_SPEECH", "wav:" + first_wav}, {"KEVORTA_VOICE", "kal16"}},
         0,
         first_wav},
        {"an unknown voice fails this READ only", {{"KEVORTA_VOICE", "robot"}}, 1, "KEVORTA_VOICE"},
        {"a missing WAV directory fails this READ only",
         {{"KEVORTA_SPEECH", "wav:" + sandbox.scratch() + "/missing"}},
         1,
         "missing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        // Files pile up from row to row, so the check is on the difference. The third row, for
        // example, takes the second directory from 1 file to 2, and the first directory must stay
        // at 1.
        const std::size_t first_before = std::distance(fs::directory_iterator(first_wav), {});
        const std::size_t second_before = std::distance(fs::directory_iterator(second_wav), {});
        std::map<std::string, std::string> settings = row.settings;
        // The working directory belongs to the whole test process and is inherited by READ. It is
        // put back before any check is made.
        const std::string previous_directory = fs::current_path();
        fs::current_path(sandbox.scratch());
        // Rows that write to the first directory are read by the first node; the rest, the failing
        // ones included, by the second.
        const ProgramResult read =
            run_as(row.exit_code == 0 && row.where == first_wav ? first : second, "READ", settings,
                   "Good evening.");
        fs::current_path(previous_directory);
        EXPECT_EQ(read.exit_status, row.exit_code) << read.standard_error;
        const std::size_t first_after = std::distance(fs::directory_iterator(first_wav), {});
        const std::size_t second_after = std::distance(fs::directory_iterator(second_wav), {});
        if (row.exit_code == 0) {
            EXPECT_EQ(first_after - first_before, row.where == first_wav ? 1u : 0u);
            EXPECT_EQ(second_after - second_before, row.where == second_wav ? 1u : 0u);
        } else {
            // For a failing row `where` is a part of the message, and neither directory may gain a
            // file.
            EXPECT_TRUE(contains(read.standard_error, row.where)) << read.standard_error;
            EXPECT_EQ(first_after, first_before);
            EXPECT_EQ(second_after, second_before);
        }
        // The process id was not asserted when it was taken, so it is tested here before it is
        // used.
        EXPECT_TRUE(driver && process_alive(*driver)) << "the driver stays up for the others";
    }
    EXPECT_EQ(run_as(first, "REMOVE").exit_status, 0);
    EXPECT_EQ(run_as(second, "REMOVE").exit_status, 0);
}

TEST_F(SpeechNodes, AnOddUmaskOnceDoesNotBreakTheRuntimeDirectory) {
    // Makes the first round create the directory under the odd umask. The second round, under an
    // ordinary one, then has to work with what the first left behind.
    fs::remove_all(sandbox.driver_directory());
    // 0277 takes away the owner's write permission as well: a directory asked for with 0700 would
    // come out as 0500, in which its owner can create neither socket nor lock file.
    for (const mode_t mask : {mode_t{0277}, mode_t{022}}) {
        // Printed in decimal, so a failure shows 191 for 0277 and 18 for 022.
        SCOPED_TRACE("umask " + std::to_string(mask));
        // The umask is inherited by the programs and holds for the whole test process, so all
        // three run first, and it is restored before an assertion could leave the test.
        const mode_t previous = ::umask(mask);
        const ProgramResult loaded = sandbox.sbtalker();
        const ProgramResult spoken = sandbox.read("Hello.");
        const ProgramResult removed = sandbox.remove();
        ::umask(previous);
        EXPECT_EQ(loaded.exit_status, 0) << loaded.standard_error;
        EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
        EXPECT_EQ(removed.exit_status, 0) << removed.standard_error;
        struct stat status {};
        ASSERT_EQ(::stat(sandbox.driver_directory().c_str(), &status), 0);
        // The mask drops the file type and keeps the permission, set-id and sticky bits, so an
        // extra bit fails as well as a missing one.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
    }
}

using kevorta::testing::ThrowawayUser;

// The speech program where the throwaway user can reach it.
std::string as_other_user(const std::string& program) {
    return kevorta::testing::program_for_other_users("speech/" + program).string();
}

// Works in three steps on one throwaway account: a squatted runtime directory with a false HOME
// and with none, an odd umask with a killed driver, and an account without a home. The last step
// has to stay last, since it takes away the home the other two rely on.
TEST_F(SpeechNodes, ARuntimeDirectoryOfAnotherUserIsReplacedByOneInTheHome) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a throwaway user";
    }
    const std::string home = sandbox.scratch() + "/home";
    ThrowawayUser user("home", home);
    if (!user.made()) {
        GTEST_SKIP() << "useradd could not make a throwaway user";
    }
    const std::string wav = home + "/wav";
    fs::create_directories(wav);
    // The WAV directory was made by root, so ownership is handed over after it exists. The colon
    // after the name gives the files the user's login group too.
    ASSERT_EQ(std::system(("chown -R " + user.name() + ": '" + home + "'").c_str()), 0);
    // Others may pass through the scratch directory to a name they know, but not list it. The user
    // needs this to reach the home, the text and the squatted directory.
    ASSERT_EQ(::chmod(sandbox.scratch().c_str(), 0711), 0);
    // Squatted: the name the user would take is another user's (ours).
    const std::string squatted = sandbox.scratch() + "/squatted";
    ASSERT_EQ(::mkdir(squatted.c_str(), 0755), 0);

    // Built from nothing rather than from the sandbox, so the test process's own HOME cannot slip
    // in.
    std::map<std::string, std::string> environment = {
        {"PATH", "/usr/bin:/bin"},
        {"KEVORTA_RUNTIME_DIR", squatted},
        {"KEVORTA_SPEECH", "wav:" + wav},
    };
    // Captures by reference, so a HOME set or erased later counts in the next call. setpriv
    // changes to the user and drops root's supplementary groups before it runs the program.
    const auto run = [&](const std::string& program, const std::string& input) {
        std::vector<std::string> arguments = {"--reuid=" + user.name(), "--regid=" + user.name(),
                                              "--clear-groups", "--", as_other_user(program)};
        if (program == "SBTALKER") {
            arguments.push_back("/DBLASTER");
        }
        return RunningProgram(program_options("/usr/bin/setpriv", arguments, environment, input))
            .finish();
    };
    const std::string text = sandbox.scratch() + "/text.txt";
    write_file(text, "Hello from a squatted user.");
    // The user's own shell opens this file in the script further down, so it must be readable by
    // others.
    ASSERT_EQ(::chmod(text.c_str(), 0644), 0);

    // HOME is not trusted (the password database says where), and a BBS
    // may start the programs without it: REMOVE, linked statically, finds
    // the driver SBTALKER started all the same.
    for (const char* home_setting : {"/somewhere/else", ""}) {
        SCOPED_TRACE(std::string("HOME=") + home_setting);
        // The empty string stands for no HOME at all; the variable is erased, not set to an empty
        // value.
        if (*home_setting != '\0') {
            environment["HOME"] = home_setting;
        } else {
            environment.erase("HOME");
        }
        const ProgramResult loaded = run("SBTALKER", "");
        EXPECT_EQ(loaded.exit_status, 0) << loaded.standard_error;
        EXPECT_TRUE(fs::exists(home + "/.ke-vorta-runtime/driver.sock"));
        const ProgramResult spoken = run("READ", text);
        EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
        const ProgramResult removed = run("REMOVE", "");
        EXPECT_EQ(removed.exit_status, 0) << removed.standard_error;
        EXPECT_FALSE(fs::exists(home + "/.ke-vorta-runtime/driver.sock")) << "REMOVE missed it";
        EXPECT_TRUE(fs::is_empty(squatted)) << "nothing was put into the other user's directory";
    }
    // One READ in each of the two rounds. Counted before the script runs, because its READs write
    // to the same directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(wav), {}), 2);

    // An odd umask once, even with a driver killed under it, breaks nothing
    // for a user who is not root (root opens any file whatever its mode).
    const std::string own = home + "/run";
    // The exit status tells the step that failed: 1 for a full round under umask 0277, 2 for the
    // next load, 3 for killing that driver by the id in its lock file, 4 for a full round under
    // umask 022. The killed driver cannot clean up, so the last round meets its files. The shell
    // splits the variables at blanks, so none of the paths may contain one.
    const std::string script = "umask 0277; S=" + as_other_user("SBTALKER") +
                               "; R=" + as_other_user("READ") + "; M=" + as_other_user("REMOVE") +
                               "; T=" + text + "; KEVORTA_RUNTIME_DIR=" + own +
                               "; export KEVORTA_RUNTIME_DIR"
                               "; $S /DBLASTER && $R < $T && $M || exit 1"
                               "; $S /DBLASTER || exit 2; kill -9 $(cat " +
                               own +
                               "/driver.lock) || exit 3"
                               "; umask 022; $S /DBLASTER && $R < $T && $M || exit 4";
    const ProgramResult odd =
        RunningProgram(program_options("/usr/bin/setpriv",
                                       {"--reuid=" + user.name(), "--regid=" + user.name(),
                                        "--clear-groups", "--", "/bin/sh", "-c", script},
                                       environment, ""))
            .finish();
    EXPECT_EQ(odd.exit_status, 0) << odd.standard_error;

    // Without a home (a system account) the programs refuse, naming the squatter.
    user.set_home("/nonexistent");
    // KEVORTA_RUNTIME_DIR still names the squatted directory, so with no home to turn to both
    // places are ruled out, and the message must give both reasons.
    const ProgramResult refused = run("SBTALKER", "");
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_TRUE(contains(refused.standard_error, squatted + " belongs to another user"))
        << refused.standard_error;
    EXPECT_TRUE(contains(refused.standard_error, "no home directory")) << refused.standard_error;
}

}  // namespace
}  // namespace kevorta::speech::testing
