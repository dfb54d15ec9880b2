// Several nodes announcing at once through one speech directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/door/door_run.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

TEST(DoorNodes, ThreeNodesAtOnceKeepTheirAnnouncementsWholeAndApart) {
    // Each node moves its FINAL.TXT into the shared speech directory; READ
    // dawdles, so without the lock another node's MOVE would land on top of
    // the file being read.
    TemporaryDirectory root;
    const fs::path speech = root.path() / "SPEECH";
    const fs::path log = root.path() / "shell.log";
    fs::create_directory(speech);
    const std::vector<std::string> callers = {"ALICE", "BOB", "CAROL"};

    std::map<pid_t, std::string> caller_of_door;
    std::vector<std::unique_ptr<RunningProgram>> doors;
    for (std::size_t node = 0; node < callers.size(); ++node) {
        const fs::path node_root = root.path() / ("N" + std::to_string(node + 1));
        const fs::path directory = node_root / "NODE";
        fs::create_directories(directory);
        write_file(directory / "KE-VORTA.CFG",
                   speech.string() + "\r\n" + directory.string() + "\r\n");
        std::string drop_file;
        for (int line = 1; line <= 52; ++line) {
            drop_file += (line == 10 ? callers[node] : "LINE" + std::to_string(line)) + "\r\n";
        }
        write_file(directory / "DOOR.SYS", drop_file);
        write_file(directory / "T.TXT", "Caller *10 logged on\r\n");

        Node settings;  // for its environment only
        ProgramOptions run = door_run_options();
        run.arguments = {door_program().string(), "T.TXT"};
        run.working_directory = directory;
        run.environment =
            changed_environment(settings.environment(),
                                {{"KVTEST_LOG", log.string()},
                                 {"KEVORTA_RUNTIME_DIR", (root.path() / "run").string()},
                                 {"KVTEST_READ_PAUSE_MS", "150"},
                                 {"KEVORTA_SCREEN_DUMP", (node_root / "screen.dump").string()}});
        doors.push_back(std::make_unique<RunningProgram>(run));
        caller_of_door[doors.back()->pid()] = callers[node];
    }
    for (const auto& door : doors) {
        const pid_t pid = door->pid();
        EXPECT_EQ(door->finish().exit_status, 0) << caller_of_door[pid];
    }

    const std::vector<ShellCall> calls = read_shell_log(log);
    ASSERT_EQ(calls.size(), 21u);
    const std::vector<std::string> sequence = {"Move Final.txt " + speech.string(),
                                               "CD " + speech.string(),
                                               "SBTALKER/DBLASTER",
                                               "READ<FINAL.TXT",
                                               "REMOVE",
                                               "DEL fINAL.TXT"};
    std::map<std::string, int> announced;
    for (std::size_t start = 0; start < calls.size(); start += 7) {
        const pid_t door = calls[start].parent;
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
        ASSERT_TRUE(calls[start + 3].final_text.has_value());
        EXPECT_EQ(*calls[start + 3].final_text, "Caller  " + caller + "  logged on\r\n");
        ++announced[caller];
    }
    for (const std::string& caller : callers) {
        EXPECT_EQ(announced[caller], 1) << caller;
    }
    EXPECT_FALSE(fs::exists(speech / "FINAL.TXT"));
}

}  // namespace
}  // namespace kevorta::testing
