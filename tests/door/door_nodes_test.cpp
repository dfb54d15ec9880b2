// Several nodes announcing at once through one speech directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/door/door_run.h"
#include "tests/support/terminal_harness.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

// A node directory under `node_root` whose caller (line 10) is `caller`, all
// of its nodes sharing the speech directory `speech`; its template T.TXT
// speaks the caller's name.
fs::path make_node(const fs::path& node_root, const fs::path& speech, const std::string& caller) {
    // `create_directories` also makes `node_root`, so a caller only has to name it. The directory
    // is called NODE under each root, so two nodes need different roots to stay apart.
    const fs::path directory = node_root / "NODE";
    fs::create_directories(directory);
    // The speech directory comes first and the node's own directory second, the same order that
    // Node::configure writes.
    write_file(directory / "KE-VORTA.CFG", speech.string() + "\r\n" + directory.string() + "\r\n");
    std::string drop_file;
    for (int line = 1; line <= 52; ++line) {
        drop_file += (line == 10 ? caller : "LINE" + std::to_string(line)) + "\r\n";
    }
    write_file(directory / "DOOR.SYS", drop_file);
    write_file(directory / "T.TXT", "Caller *10 logged on\r\n");
    return directory;
}

// The doors are all started before the first is waited for, so their runs can overlap. Each leaves
// seven entries in one common log, and the test then cuts that log into blocks of seven and
// demands that each block belongs to a single door.
TEST(DoorNodes, ThreeNodesAtOnceKeepTheirAnnouncementsWholeAndApart) {
    // Each node moves its FINAL.TXT into the shared speech directory; READ
    // dawdles, so without the lock another node's MOVE would land on top of
    // the file being read.
    TemporaryDirectory root;
    const fs::path speech = root.path() / "SPEECH";
    const fs::path log = root.path() / "shell.log";
    fs::create_directory(speech);
    const std::vector<std::string> callers = {"ALICE", "BOB", "CAROL"};

    // The log identifies a door only by the parent pid of its commands, so this map is what leads
    // from a log entry back to a caller.
    std::map<pid_t, std::string> caller_of_door;
    std::vector<std::unique_ptr<RunningProgram>> doors;
    for (std::size_t node = 0; node < callers.size(); ++node) {
        const fs::path node_root = root.path() / ("N" + std::to_string(node + 1));
        const fs::path directory = make_node(node_root, speech, callers[node]);

        Node settings;  // for its environment only
        ProgramOptions run = door_run_options();
        run.arguments = {door_program().string(), "T.TXT"};
        run.working_directory = directory;
        // The log and the runtime directory are common to the three doors: the first shows the
        // order of commands across nodes, the second is where the doors' locks must meet. The
        // screen dump is separate for each node. These entries also replace the paths of
        // `settings`, which goes out of scope at the end of each pass.
        run.environment =
            changed_environment(settings.environment(),
                                {{"KVTEST_LOG", log.string()},
                                 {"KEVORTA_RUNTIME_DIR", (root.path() / "run").string()},
                                 {"KVTEST_READ_PAUSE_MS", "150"},
                                 {"KEVORTA_SCREEN_DUMP", (node_root / "screen.dump").string()}});
        doors.push_back(std::make_unique<RunningProgram>(run));
        caller_of_door[doors.back()->pid()] = callers[node];
    }
    // The log is read only after this loop, when no door can still be adding to it.
    for (const auto& door : doors) {
        const pid_t pid = door->pid();
        EXPECT_EQ(door->finish().exit_status, 0) << caller_of_door[pid];
    }

    const std::vector<ShellCall> calls = read_shell_log(log);
    // Three doors times seven commands. This has to be an ASSERT, because the loop below indexes
    // up to start 14 plus 6, the last of 21 entries.
    ASSERT_EQ(calls.size(), 21u);
    // These are the first six of the seven commands, compared exactly and with their mixed case.
    // The seventh is checked only for the door that started it.
    const std::vector<std::string> sequence = {"Move Final.txt " + speech.string(),
                                               "CD " + speech.string(),
                                               "SBTALKER/DBLASTER",
                                               "READ<FINAL.TXT",
                                               "REMOVE",
                                               "DEL fINAL.TXT"};
    std::map<std::string, int> announced;
    for (std::size_t start = 0; start < calls.size(); start += 7) {
        // Which node gets the lock first is not fixed, so the caller of a block is looked up from
        // its first command instead of being taken from the order of starting.
        const pid_t door = calls[start].parent;
        // Checked before the `[]` below, which would quietly add an empty caller for an unknown
        // pid.
        ASSERT_EQ(caller_of_door.count(door), 1u);
        const std::string& caller = caller_of_door[door];
        SCOPED_TRACE("announcement of " + caller);
        for (std::size_t index = 0; index < 7; ++index) {
            const ShellCall& call = calls[start + index];
            EXPECT_EQ(call.parent, door) << "command " << index + 1 << " of another node";
            if (index < sequence.size()) {
                ASSERT_EQ(call.arguments.size(), 3u);
                EXPECT_EQ(call.arguments[2], sequence[index]);
            }
        }
        // Offset 3 is the READ command. Its copy of FINAL.TXT must name the same caller as the
        // block's parent pid, which shows that no other node's file had replaced it.
        ASSERT_TRUE(calls[start + 3].final_text.has_value());
        EXPECT_EQ(*calls[start + 3].final_text, "Caller  " + caller + "  logged on\r\n");
        ++announced[caller];
    }
    for (const std::string& caller : callers) {
        // `[]` gives 0 for a caller who never appeared, so a missing announcement fails here just
        // as a repeated one does.
        EXPECT_EQ(announced[caller], 1) << caller;
    }
    EXPECT_FALSE(fs::exists(speech / "FINAL.TXT"));
}

// Waits (bounded, as a hang guard) until `file` holds `text`.
bool wait_for_text_in(const fs::path& file, const std::string& text) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A file that does not exist yet counts as empty, so waiting may begin before the program has
    // created it.
    while (read_file(file).value_or("").find(text) == std::string::npos) {
        // The time is looked at only after a failed search, so text that is already there gives
        // true whatever the clock says.
        if (std::chrono::steady_clock::now() >= guard) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The order of steps makes the overlap certain rather than likely: the first door is stopped
// inside READ, the second is started and seen to wait, and only then is the first released.
TEST(DoorNodes, ADoorBehindALongAnnouncementSaysSoWaitsAndDoesNotMix) {
    TemporaryDirectory root;
    const fs::path speech = root.path() / "SPEECH";
    const fs::path log = root.path() / "shell.log";
    const fs::path events = root.path() / "events.log";
    const fs::path release = root.path() / "RELEASE";
    fs::create_directory(speech);
    const std::vector<std::string> callers = {"ALICE", "BOB"};
    std::vector<ProgramOptions> runs;
    for (std::size_t node = 0; node < callers.size(); ++node) {
        const fs::path node_root = root.path() / ("N" + std::to_string(node + 1));
        const fs::path directory = make_node(node_root, speech, callers[node]);
        Node settings;  // for its environment only
        ProgramOptions run = door_run_options();
        run.arguments = {door_program().string(), "T.TXT"};
        run.working_directory = directory;
        // Both nodes get the same hold command and release file. The file is written once and
        // stays, so it is already there when the second door reaches its own READ.
        run.environment = changed_environment(
            settings.environment(), {{"KVTEST_LOG", log.string()},
                                     {"KEVORTA_LOG", events.string()},
                                     {"KEVORTA_RUNTIME_DIR", (root.path() / "run").string()},
                                     {"KVTEST_HOLD_COMMAND", "READ<FINAL.TXT"},
                                     {"KVTEST_RELEASE_FILE", release.string()}});
        runs.push_back(run);
    }
    // The first announcement is being read, and holds on.
    RunningProgram first(runs[0]);
    const pid_t first_door = first.pid();
    // The second door may start only after this. READ in the log shows that the first is in the
    // middle of its sequence; started earlier, the second might get the lock first.
    ASSERT_TRUE(wait_for_text_in(log, "READ<FINAL.TXT"));
    // The second door on a terminal, as a sysop watching the console sees it.
    TerminalOptions options;
    options.arguments = runs[1].arguments;
    options.working_directory = runs[1].working_directory;
    // Replaces the "none" that Node::environment sets for the console, so that the waiting line is
    // drawn on the terminal and can be read there.
    options.environment = changed_environment(
        runs[1].environment, {{"KEVORTA_CONSOLE", "/dev/tty"}}, {"KEVORTA_SCREEN_DUMP"});
    options.unset_environment = {"NO_COLOR", "KEVORTA_SCREEN_DUMP"};
    TerminalSession second(options);
    EXPECT_TRUE(second.wait_for_text("Waiting for another node's announcement to finish..."))
        << "the waiting door says so on its console";
    // Must come before the release. Otherwise the first door could finish before the second had
    // met the lock, and nothing would have been tested.
    ASSERT_TRUE(wait_for_text_in(events, "waiting for another node's announcement"));
    write_file(release, "");
    EXPECT_EQ(first.finish().exit_status, 0);
    ASSERT_TRUE(second.wait_for_exit());
    EXPECT_EQ(second.exit_status(), 0);

    const std::vector<ShellCall> calls = read_shell_log(log);
    ASSERT_EQ(calls.size(), 14u);
    for (std::size_t index = 0; index < calls.size(); ++index) {
        // Entries 0 to 6 must all come from the first door and 7 to 13 from another, so the second
        // door ran no command at all while it waited.
        if (index < 7) {
            EXPECT_EQ(calls[index].parent, first_door)
                << "command " << index + 1 << ": the waiting door went on without the lock";
        } else {
            EXPECT_NE(calls[index].parent, first_door) << "command " << index + 1;
        }
    }
    // Entry 10 is 7 + 3, the READ of the second door.
    ASSERT_TRUE(calls[10].final_text.has_value());
    EXPECT_EQ(*calls[10].final_text, "Caller  BOB  logged on\r\n");
}

}  // namespace
}  // namespace kevorta::testing
