// Starting a child and waiting for it: output read while it runs, the wait
// ended by the child itself, and failures to start.
#include "runtime/host/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kevorta::host {
namespace {

// Runs `script` through /bin/sh with its output into a pipe; returns what it
// wrote by the time the wait ended.
std::string output_of(const std::string& script) {
    int failure = 0;
    OutputPipe output = make_output_pipe(failure);
    EXPECT_EQ(failure, 0);
    OwnedDescriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ChildSetup setup;
    setup.program = "/bin/sh";
    setup.arguments = {"sh", "-c", script};
    setup.environment = {"PATH=/usr/bin:/bin"};
    setup.input = input.get();
    setup.output = setup.error_output = output.write_end.get();
    const StartedChild child = start_child(setup);
    EXPECT_EQ(child.errno_value, 0);
    output.write_end.reset();
    std::string shown;
    if (child.process > 0) {
        wait_for_child(child.process, output.read_end.get(),
                       [&](std::string_view bytes) { shown.append(bytes); });
    }
    return shown;
}

TEST(ChildProcess, OutputLargerThanAPipeIsReadWhileTheChildRuns) {
    // A child that fills the pipe can only end when someone reads it.
    const std::string shown = output_of("head -c 300000 /dev/zero; echo; echo done >&2");
    EXPECT_EQ(shown.size(), 300000u + 1 + 5);
    EXPECT_EQ(shown.substr(shown.size() - 5), "done\n");
}

TEST(ChildProcess, WaitEndsWithTheChildNotWithAProgramItLeftRunning) {
    const std::string shown = output_of("sleep 30 & echo $!");
    const pid_t left_running = static_cast<pid_t>(std::stol(shown));
    ASSERT_GT(left_running, 0);
    EXPECT_EQ(::kill(left_running, 0), 0) << "the wait lasted as long as the program left behind";
    ::kill(left_running, SIGKILL);
}

TEST(ChildProcess, ChildInheritsOnlyItsThreeStandardDescriptors) {
    OwnedDescriptor extra(::open("/dev/null", O_RDONLY));  // not close-on-exec
    ASSERT_TRUE(extra.valid());
    const std::string shown = output_of("ls /proc/self/fd | sort -n | tr '\\n' ' '");
    // ls itself has its directory open as the fourth descriptor.
    EXPECT_EQ(shown, "0 1 2 3 ");
}

TEST(ChildProcess, IgnoredSignalsAreNotPassedOn) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &previous), 0);
    const std::string shown = output_of("grep SigIgn /proc/self/status");
    ::sigaction(SIGINT, &previous, nullptr);
    // SIGINT is bit 1 of the ignored mask (its last hex digit holds 2).
    ASSERT_FALSE(shown.empty());
    const char last_digit = shown[shown.find_last_not_of("\n")];
    const int value = last_digit <= '9' ? last_digit - '0' : last_digit - 'a' + 10;
    EXPECT_EQ(value & 2, 0) << shown;
}

TEST(ChildProcess, AProgramThatIsNotThereDoesNotStart) {
    ChildSetup setup;
    setup.program = "/nonexistent-kevorta-program";
    setup.arguments = {"x"};
    const StartedChild child = start_child(setup);
    EXPECT_EQ(child.process, -1);
    EXPECT_EQ(child.errno_value, ENOENT);
}

}  // namespace
}  // namespace kevorta::host
