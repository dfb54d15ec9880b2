// Ten nodes of one user announcing at once through the real command
// processor and speech package, each into its own WAV directory: in one
// layout they share a speech directory, in the other each has its own.
// Nothing may be lost, misplaced or mixed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/door/door_run.h"
#include "tests/speech/speech_harness.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;
using speech::testing::read_wav;
using speech::testing::Wave;

// Starts real doors as separate processes and compares the sound files they leave with a reference
// made by each node alone. A setup step builds a node's files and environment, a start step
// launches its door, and the tests wait for it and then look at the WAV directory, the log and the
// shared directories. All nodes of one test have the same runtime directory, which is where their
// programs meet, so clean directories at the end are part of the result. Other tests kill one
// process in mid-run, or name a missing temporary directory, and expect the next announcement to
// work. The order is to wait for the doors first and to inspect files afterwards.
constexpr int node_count = 10;
// Each round starts every node once, so a layout makes 10 * 10 = 100 announcements besides the
// references.
constexpr int round_count = 10;

// The names differ so that the spoken texts differ: two equal names would give equal sound, and a
// file in the wrong node's directory would go unnoticed. The array has node_count places, so
// raising that number without adding names would leave null pointers.
const char* const callers[node_count] = {"ALICE", "BOB",   "CAROL", "DAVE", "ERIN",
                                         "FRANK", "GRACE", "HEIDI", "IVAN", "JUDY"};

// What one door needs to start and what a test needs to inspect it. It holds paths and settings
// only; the process itself belongs to the object start_door() returns.
struct NodeSetup {
    fs::path directory;
    fs::path wav;
    fs::path log;  // KEVORTA_LOG: what each program did, shown when a run fails
    // The door's environment as start_door() passes it on, so a test can change an entry here
    // before the start.
    Environment environment;
};

// The node's log, for a failure message: why a door failed is only there,
// since the door writes nothing to its standard error.
std::string log_of(const NodeSetup& node) {
    // A missing log and an empty one are treated alike: the message then names the path, so the
    // reader knows where nothing was found.
    const std::string events = read_file(node.log).value_or("");
    return events.empty() ? "(nothing in " + node.log.string() + ")" : "its log:\n" + events;
}

// Takes every entry, whatever its extension, so an unfinished or temporary file also breaks the
// checks that expect exactly one. The names are sorted because a directory is listed in no fixed
// order.
std::vector<std::string> wav_files(const fs::path& directory) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The parameter chooses the layout: true for one shared speech directory, false for one each. Only
// the TEST_P test has a parameter; the TEST_F tests on the same fixture run once and must not call
// GetParam().
class TenNodes : public ::testing::TestWithParam<bool> {
  protected:
    // One node's door, set up with the real programs.
    NodeSetup make_node(const fs::path& root, int index, const fs::path& speech) {
        NodeSetup node;
        // The index counts from 0 and the names from 1, so index 0 gives NODE1, WAV1 and
        // EVENTS1.log.
        node.directory = root / ("NODE" + std::to_string(index + 1));
        node.wav = root / ("WAV" + std::to_string(index + 1));
        node.log = root / ("EVENTS" + std::to_string(index + 1) + ".log");
        fs::create_directories(node.directory);
        // In the shared layout this names the same directory for each node; creating one that
        // exists already is not an error.
        fs::create_directories(speech);
        fs::create_directories(node.wav);
        // The speech directory comes first and the node's own second, one to a line with CR and
        // LF.
        write_file(node.directory / "KE-VORTA.CFG",
                   speech.string() + "\r\n" + node.directory.string() + "\r\n");
        std::string drop_file;
        for (int line = 1; line <= 52; ++line) {
            drop_file +=
                (line == 10 ? std::string(callers[index]) : "LINE" + std::to_string(line)) + "\r\n";
        }
        write_file(node.directory / "DOOR.SYS", drop_file);
        write_file(node.directory / "T.TXT", "Caller *10 is on line.\r\n");
        const fs::path binaries = fs::path(KEVORTA_BINARY_DIR) / "bin";
        // The runtime directory and TMPDIR are the same for all nodes under one root, while the
        // WAV directory and the log are the node's own. Sharing the first is what makes the nodes
        // compete; separating the others is what shows whose output went astray.
        node.environment = {
            {"PATH", (binaries / "speech").string() + ":/usr/bin:/bin"},
            {"KEVORTA_CONSOLE", "none"},
            {"COMSPEC", (binaries / "kvcommand").string()},
            {"KEVORTA_RUNTIME_DIR", (root / "run").string()},
            {"KEVORTA_SPEECH", "wav:" + node.wav.string()},
            {"TMPDIR", (root / "tmp").string()},
            {"KEVORTA_LOG", node.log.string()},
        };
        // A service and a sysop's shell differ here; they must still meet.
        if (index % 2 == 1) {
            // Nodes with an odd index get this variable and the others do not, although
            // KEVORTA_RUNTIME_DIR is the same for all. Index 0, the node of the kill test, is
            // without it.
            node.environment.emplace_back("XDG_RUNTIME_DIR", (root / "xdg").string());
        }
        // The environment is built from nothing, so sanitizer settings of the test run must be
        // copied by hand to reach the programs. A variable that is not set is left out, not passed
        // as empty.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                node.environment.emplace_back(name, value);
            }
        }
        return node;
    }

    // Returns while the door is still running, which lets a test start several before it waits for
    // any. The caller gets the exit status through finish() on the returned object.
    std::unique_ptr<RunningProgram> start_door(const NodeSetup& node) {
        ProgramOptions run = door_run_options();
        run.arguments = {door_program().string(), "T.TXT"};
        run.working_directory = node.directory;
        run.environment = node.environment;
        // Generous because ten doors may have to wait for one another; a limit fit for a single
        // door could end one that is only in the queue.
        run.hang_limit = std::chrono::seconds(600);
        return std::make_unique<RunningProgram>(run);
    }
};

// Compares samples exactly, so a text cut short, mixed with another or spoken for the wrong caller
// is found without listening. This relies on the same text giving the same samples on each run.
TEST_P(TenNodes, EveryAnnouncementIsWholeAndInItsOwnNodesDirectory) {
    const bool shared_speech_directory = GetParam();
    TemporaryDirectory root;
    fs::create_directories(root.path() / "tmp");
    fs::create_directories(root.path() / "xdg");
    std::vector<NodeSetup> nodes;
    for (int index = 0; index < node_count; ++index) {
        // All the difference between the layouts lies in this choice; the rest of the test is the
        // same for both.
        const fs::path speech = shared_speech_directory
                                    ? root.path() / "SPEECH"
                                    : root.path() / ("SPEECH" + std::to_string(index + 1));
        nodes.push_back(make_node(root.path(), index, speech));
    }

    // Each node alone first: the sound its text must make.
    std::vector<std::vector<std::int16_t>> reference(node_count);
    // The doors run one after another here, each waited for before the next starts, so nothing can
    // disturb the reference. A failure ends the test, since later comparisons would have nothing
    // to go by.
    for (int index = 0; index < node_count; ++index) {
        ASSERT_EQ(start_door(nodes[index])->finish().exit_status, 0)
            << callers[index] << "'s door alone failed; " << log_of(nodes[index]);
        const std::vector<std::string> files = wav_files(nodes[index].wav);
        ASSERT_EQ(files.size(), 1u) << callers[index];
        const std::optional<Wave> wave = read_wav(files[0]);
        ASSERT_TRUE(wave) << files[0];
        reference[index] = wave->samples;
        // Clears the directory for the rounds; a file left here would count as a second
        // announcement in round 1.
        fs::remove(files[0]);
    }

    int lost = 0;
    int misplaced = 0;
    std::chrono::duration<double> total_time{0};
    // Start gaps of 0 to 150 ms, varied from round to round.
    unsigned spacing = 12345;
    for (int round = 0; round < round_count; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<RunningProgram>> doors;
        // Emptied before any door of the round starts, so a failure message shows this round only.
        for (const NodeSetup& node : nodes) {
            write_file(node.log, "");
        }
        for (int index = 0; index < node_count; ++index) {
            // Steps a simple number series; unsigned arithmetic wraps around, which is intended.
            // The shift drops the low bits, which repeat after short cycles, and % 151 gives 0 to
            // 150. From 12345 the first step gives 3554416254, shifted 54236, and so a gap of 27
            // ms.
            spacing = spacing * 1103515245u + 12345u;
            std::this_thread::sleep_for(std::chrono::milliseconds((spacing >> 16) % 151));
            doors.push_back(start_door(nodes[index]));
        }
        // By now all doors have been started, so waiting in index order does not put them in a
        // row. All must have ended before any directory is examined, because a file still being
        // written would look damaged.
        for (int index = 0; index < node_count; ++index) {
            const ProgramResult result = doors[index]->finish();
            EXPECT_EQ(result.exit_status, 0)
                << callers[index] << "'s door failed; " << log_of(nodes[index]);
        }
        // Includes the start gaps, so the printed average is the length of a round and not the
        // speaking time alone.
        total_time += std::chrono::steady_clock::now() - started;

        for (int index = 0; index < node_count; ++index) {
            const std::vector<std::string> files = wav_files(nodes[index].wav);
            bool announced = false;
            for (const std::string& file : files) {
                const std::optional<Wave> wave = read_wav(file);
                EXPECT_TRUE(wave) << file << " is not a whole WAV file";
                // A file that cannot be read or holds other samples counts as misplaced. An
                // announcement that landed in the wrong directory is therefore counted twice:
                // misplaced where it was found, and lost where it was expected.
                if (wave && wave->samples == reference[index]) {
                    announced = true;
                } else {
                    ++misplaced;
                    ADD_FAILURE() << file << " is not " << callers[index] << "'s announcement";
                }
                // Removed whether it was right or wrong, so that one bad file is not counted again
                // in the next round.
                fs::remove(file);
            }
            if (!announced) {
                ++lost;
                ADD_FAILURE() << callers[index] << "'s announcement was lost; "
                              << log_of(nodes[index]);
            }
            // Catches what the two counters miss: the right announcement written twice is neither
            // lost nor misplaced.
            EXPECT_EQ(files.size(), 1u) << callers[index];
        }
    }
    std::printf("%s: %d announcements, %d lost, %d misplaced, %.2f s a round on average\n",
                shared_speech_directory ? "one shared speech directory" : "a speech directory each",
                node_count * round_count, lost, misplaced, total_time.count() / round_count);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(misplaced, 0);

    // The driver has unloaded itself, and nothing of any door is left.
    EXPECT_TRUE(fs::is_empty(root.path() / "run")) << "left in the runtime directory";
    // Checked at the end and not after each round, so anything left behind in any round shows
    // here.
    EXPECT_TRUE(fs::is_empty(root.path() / "tmp")) << "left in TMPDIR";
}

// The process id of the running program named `name` whose environment holds
// `marker`, or nothing.
std::optional<pid_t> find_process(const std::string& name, const std::string& marker) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        // Process directories have names made of digits alone; entries such as "self" or "meminfo"
        // are passed over.
        if (id.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process can end between the listing and these reads, or belong to someone else; then
        // there is no content to compare and the entry is skipped.
        const std::optional<std::string> command = read_file(entry.path() / "comm");
        const std::optional<std::string> environment = read_file(entry.path() / "environ");
        // The kernel ends comm with a newline, so the name is compared with one added. comm keeps
        // at most 15 characters; "kevorta-speech" has 14 and fits, while a longer name would be
        // cut off and not match.
        if (command && *command == name + "\n" && environment &&
            environment->find(marker) != std::string::npos) {
            return static_cast<pid_t>(std::stoi(id));
        }
    }
    return std::nullopt;
}

// One row of the kill test: what is killed and with which signal.
struct KillCase {
    const char* rule;
    const char* victim;  // "door", "READ" or "driver"
    // SIGKILL cannot be handled, so the victim has no chance to tidy up; after SIGTERM and SIGHUP
    // the door's own handler is expected to do so.
    int signal_number;
};

// Each case goes through the same steps: start a long text, wait until the driver has it, send the
// signal, wait for the remaining processes, then log on again in the same directories. The second
// logon is the real test, as it meets whatever the kill left.
TEST_F(TenNodes, AKillDuringARunLeavesNothingBehindAndTheNextLogonIsAnnounced) {
    const KillCase cases[] = {
        {"the door killed", "door", SIGKILL},
        {"the door terminated: its command ends with it", "door", SIGTERM},
        {"the door hung up: its command ends with it", "door", SIGHUP},
        {"READ killed: the driver stays whole", "READ", SIGKILL},
        {"the driver killed: the next SBTALKER starts another", "driver", SIGKILL},
    };
    for (const KillCase& test : cases) {
        SCOPED_TRACE(test.rule);
        TemporaryDirectory root;
        fs::create_directories(root.path() / "tmp");
        NodeSetup node = make_node(root.path(), 0, root.path() / "SPEECH");
        const fs::path log = node.log;
        // Long enough that READ is still at it when the kill comes.
        std::string long_text;
        for (int sentence = 0; sentence < 40; ++sentence) {
            long_text += "Caller *10 is on line, and this sentence makes the text longer.\r\n";
        }
        // Replaces the short template make_node() wrote, and must do so before the door starts and
        // reads it.
        write_file(node.directory / "T.TXT", long_text);
        std::unique_ptr<RunningProgram> door = start_door(node);
        // The text is with the driver: the run is in the middle of READ.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits for an event in the log instead of a fixed time, since a fast and a slow machine
        // reach READ at different moments. If the text does not appear within 60 seconds the loop
        // ends, and the checks below decide.
        while (read_file(log).value_or("").find("text queued") == std::string::npos &&
               std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Each program started by the door inherits this setting, and the temporary path in it is
        // different for each case.
        const std::string marker = "KEVORTA_RUNTIME_DIR=" + (root.path() / "run").string();
        std::optional<pid_t> victim;
        // Converted to std::string because comparing two char pointers would compare addresses and
        // not the text.
        if (std::string(test.victim) == "door") {
            victim = door->pid();
        } else if (std::string(test.victim) == "READ") {
            victim = find_process("READ", marker);
        } else {
            victim = find_process("kevorta-speech", marker);
        }
        // Ends the test here, because the next line reads the process id.
        ASSERT_TRUE(victim) << test.victim << " not found";
        ASSERT_EQ(::kill(*victim, test.signal_number), 0);
        const ProgramResult killed = door->finish();
        if (std::string(test.victim) == "door") {
            // The usual way to express a death by signal: 137 for SIGKILL, 143 for SIGTERM and 129
            // for SIGHUP.
            EXPECT_EQ(killed.exit_status, 128 + test.signal_number);
        }
        // After SIGKILL the door could not end its command, so this block is for the two signals
        // it can handle.
        if (test.signal_number != SIGKILL) {
            // Its handler ended the command's process group and removed the
            // report file. The command may take a moment to end on a busy
            // machine; one that went on would have READ finish its text.
            const auto command_guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (find_process("kvcommand", marker) &&
                   std::chrono::steady_clock::now() < command_guard) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_FALSE(find_process("kvcommand", marker))
                << "the command went on as an orphan; " << log_of(node);
            const std::string events = read_file(log).value_or("");
            // Looks for READ's own line about a finished text. The driver may write a similar one
            // for a text it already had, so the program name is part of the pattern.
            EXPECT_FALSE(
                std::regex_search(events, std::regex(R"((^|\n)\S+ READ\[\d+\] .*\] text spoken)")))
                << "READ went on after the door had ended; " << log_of(node);
            for (const auto& entry : fs::directory_iterator(root.path() / "run")) {
                // rfind with position 0 tests only the start of the name: it gives 0 when the name
                // begins with "cwd-" and npos otherwise.
                EXPECT_NE(entry.path().filename().string().rfind("cwd-", 0), 0u)
                    << entry.path() << " left behind";
            }
        }

        if (std::string(test.victim) == "driver") {
            // Its player ends with it and takes its unfinished file along:
            // a text whose READ failed is neither heard nor written later.
            const auto player_guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // The killed process is out of the way, so a match here is its player, which runs
            // under the same program name and needs a moment to notice.
            while (find_process("kevorta-speech", marker) &&
                   std::chrono::steady_clock::now() < player_guard) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_FALSE(find_process("kevorta-speech", marker)) << "the player went on";
            // Any entry at all is a failure, finished or not, because the text was cut off in the
            // middle.
            for (const auto& entry : fs::directory_iterator(node.wav)) {
                ADD_FAILURE() << entry.path() << " left behind";
            }
        }

        // A text handed over is still spoken by a driver that lives: wait
        // for the driver's word on it, and for a READ a killed door left.
        const auto spoken = [&] {
            const std::string events = read_file(log).value_or("");
            // Goes from one mention of the driver to the next and examines the rest of that line.
            // Looking at the driver's lines alone keeps a message from READ from being taken for
            // the driver's word. The last line may lack its newline; substr then simply takes all
            // that is left.
            for (std::size_t at = 0; (at = events.find("kevorta-speech[", at)) != std::string::npos;
                 ++at) {
                const std::size_t end = events.find('\n', at);
                const std::string line = events.substr(at, end - at);
                if (line.find("] text spoken: ") != std::string::npos ||
                    line.find("] text not spoken: ") != std::string::npos) {
                    return true;
                }
            }
            return false;
        };
        const auto orphan_guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A killed driver cannot report, so in that case only READ is waited for. In the other
        // cases both must be done; otherwise the old text could still be written after the
        // directory is cleared below and be counted as the new logon's.
        while (
            ((std::string(test.victim) != "driver" && !spoken()) || find_process("READ", marker)) &&
            std::chrono::steady_clock::now() < orphan_guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }

        // The next logon, with a short text, is announced.
        write_file(node.directory / "T.TXT", "Caller *10 is on line.\r\n");
        // The content stays the same and the file is written anew, as it would be for a new logon.
        // value() throws if the drop file has gone.
        write_file(node.directory / "DOOR.SYS", read_file(node.directory / "DOOR.SYS").value());
        // The first run may have completed its long announcement, which must not count for the
        // second.
        for (const auto& entry : fs::directory_iterator(node.wav)) {
            fs::remove(entry.path());
        }
        // The interrupted run did not reach its own cleanup, so its text may still be here.
        // Removing a file that does not exist is not an error.
        fs::remove(root.path() / "SPEECH" / "FINAL.TXT");
        const ProgramResult next = start_door(node)->finish();
        EXPECT_EQ(next.exit_status, 0) << "the next logon failed; " << log_of(node);
        const std::vector<std::string> files = wav_files(node.wav);
        // Must end the test when it fails, because the next line uses the first entry.
        ASSERT_EQ(files.size(), 1u) << "the next logon was not announced";
        EXPECT_TRUE(read_wav(files[0]));
        // The door has ended by now, so a driver still found here would have outlived the logon
        // that used it.
        EXPECT_FALSE(find_process("kevorta-speech", marker)) << "the driver stayed loaded";
        EXPECT_TRUE(fs::is_empty(root.path() / "run")) << "left in the runtime directory";
        EXPECT_TRUE(fs::is_empty(root.path() / "tmp")) << "left in TMPDIR";
    }
}

// Points TMPDIR at a directory that does not exist and expects the same outcome as a normal logon,
// down to the removed text file and the empty runtime directory.
TEST_F(TenNodes, AMissingTmpdirChangesNothing) {
    TemporaryDirectory root;
    NodeSetup node = make_node(root.path(), 0, root.path() / "SPEECH");
    // Bound by reference, so the assignment changes the node's environment itself; with a copy the
    // door would start with the old value and the test would prove nothing.
    for (auto& [name, value] : node.environment) {
        if (name == "TMPDIR") {
            value = (root.path() / "MISSING").string();
        }
    }
    const ProgramResult result = start_door(node)->finish();
    EXPECT_EQ(result.exit_status, 0) << log_of(node);
    EXPECT_EQ(wav_files(node.wav).size(), 1u) << "the caller was not announced";
    EXPECT_FALSE(fs::exists(root.path() / "SPEECH" / "FINAL.TXT"));
    EXPECT_TRUE(fs::is_empty(root.path() / "run"));
}

// Runs the TEST_P test once for each layout. The TEST_F tests are not affected and are not
// repeated.
INSTANTIATE_TEST_SUITE_P(Layouts, TenNodes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             // The result becomes part of the test's name, so it must be unique
                             // and made of letters, digits and underscores.
                             return row.param ? "SharedSpeechDirectory" : "SpeechDirectoryEach";
                         });

}  // namespace
}  // namespace kevorta::testing
