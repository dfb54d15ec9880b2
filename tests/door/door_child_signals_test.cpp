// What the door's command processor starts with: a door that a BBS started
// with signals ignored, and that ignores the interrupt keys itself while a
// command runs, still hands every command default dispositions and no mask.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "tests/door/door_run.h"

namespace kevorta::testing {
namespace {

TEST(DoorCommands, StartWithDefaultSignalsWhateverTheDoorInherited) {
    Node node;
    node.configure_own_paths();
    node.write_drop_file();
    node.write("WELCOME.TXT", "Hello *10\r\n");
    const std::filesystem::path seen = node.root.path() / "signals.txt";
    const std::filesystem::path shell = node.root.path() / "shell.sh";
    write_file(shell, "#!/bin/sh\nexec grep -E '^Sig(Ign|Blk):' /proc/self/status >>'" +
                          seen.string() + "'\n");
    ASSERT_EQ(::chmod(shell.c_str(), 0700), 0);

    ProgramOptions run = door_run_options();
    run.arguments = {door_program().string(), "WELCOME.TXT"};
    run.working_directory = node.directory;
    run.environment = changed_environment(node.environment(), {{"COMSPEC", shell.string()}});
    // As a BBS (or nohup) may start it: hang-ups and broken pipes ignored,
    // a signal blocked.
    run.before_exec = [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        return ::sigaction(SIGHUP, &ignore, nullptr) == 0 &&
               ::sigaction(SIGPIPE, &ignore, nullptr) == 0 &&
               ::sigprocmask(SIG_BLOCK, &blocked, nullptr) == 0;
    };
    const ProgramResult result = run_program(run);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;

    const std::string lines = read_file(seen).value_or("");
    std::istringstream reader(lines);
    int commands = 0;
    for (std::string name, value; reader >> name >> value; ++commands) {
        EXPECT_EQ(std::stoull(value, nullptr, 16), 0u) << name << " in command " << commands + 1;
    }
    EXPECT_EQ(commands, 14) << lines;  // seven commands, two lines each
}

}  // namespace
}  // namespace kevorta::testing
