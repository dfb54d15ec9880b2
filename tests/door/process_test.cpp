// Starting a child and waiting for it: output read while it runs, the wait
// ended by the child itself, and failures to start.
#include "runtime/host/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/host/signal_actions.h"
#include "tests/support/files.h"

namespace kevorta::host {
namespace {

// Runs `script` through /bin/sh with its output into a pipe; returns what it
// wrote by the time the wait ended. With `keep_write_end` the wait is handed
// our write end of the pipe instead of it being closed after the start.
std::string output_of(const std::string& script, bool keep_write_end = false,
                      const std::string& directory = "") {
    int failure = 0;
    OutputPipe output = make_output_pipe(failure);
    EXPECT_EQ(failure, 0);
    UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ChildSetup setup;
    setup.program = "/bin/sh";
    setup.arguments = {"sh", "-c", script};
    setup.environment = {"PATH=/usr/bin:/bin"};
    setup.input = input.get();
    // Both streams share one pipe, so a script's error text is returned along with its normal
    // output, in the order written. The cases that echo to descriptor 2 rely on this.
    setup.output = setup.error_output = output.write_end.get();
    setup.directory = directory;
    const StartedChild child = start_child(setup);
    EXPECT_EQ(child.errno_value, 0);
    if (!keep_write_end) {
        // While this process holds a write end, the pipe cannot report end of file, even after the
        // last program writing to it has gone. Closing ours leaves the child and whatever it
        // started as the writers.
        output.write_end.reset();
    }
    std::string shown;
    const auto show = [&](std::string_view bytes) { shown.append(bytes); };
    // If the start failed there is no process to wait for: neither branch runs and the result is
    // an empty string, after the check above has recorded the failure.
    if (child.process > 0 && keep_write_end) {
        bool timed_out = false;
        // The deadline is the last moment the clock can express, so the wait has to end through
        // the child and the timeout flag must stay false.
        wait_for_child_until(child.process, output.read_end.get(), output.write_end, show,
                             std::chrono::steady_clock::time_point::max(),
                             std::chrono::milliseconds(0), timed_out);
        EXPECT_FALSE(timed_out);
        EXPECT_FALSE(output.write_end.valid()) << "the wait leaves our write end open";
    } else if (child.process > 0) {
        wait_for_child(child.process, output.read_end.get(), show);
    }
    return shown;
}

TEST(ChildProcess, WithOurWriteEndStillOpenEverythingTheChildWroteIsRead) {
    // The end of the output is then never seen: the wait ends with the
    // child, and what the pipe holds by then is all read.
    const struct {
        // The sizes add the two writes: 300000 zero bytes plus the 5 of "done\n" give 300005, and
        // 70000 plus the 4 of "tail" give 70004. Both exceed the 65536 bytes a Linux pipe holds by
        // default, so a single read after the child's exit could not collect them. The last row
        // covers a child that writes nothing.
        const char* script;
        std::size_t size;
        const char* ending;
    } cases[] = {
        {"printf 'last words'", 10, "last words"},
        {"head -c 300000 /dev/zero; echo done >&2", 300005, "done\n"},
        {"head -c 70000 /dev/zero; printf tail", 70004, "tail"},
        {"true", 0, ""},
    };
    for (const auto& each : cases) {
        const std::string shown = output_of(each.script, true);
        EXPECT_EQ(shown.size(), each.size) << each.script;
        EXPECT_EQ(shown.substr(shown.size() - std::strlen(each.ending)), each.ending)
            << each.script;
        // The same script run with our write end closed, where end of file can be seen, must give
        // the same bytes.
        EXPECT_EQ(shown, output_of(each.script)) << each.script;
    }
}

TEST(ChildProcess, OutputLargerThanAPipeIsReadWhileTheChildRuns) {
    // A child that fills the pipe can only end when someone reads it.
    const std::string shown = output_of("head -c 300000 /dev/zero; echo; echo done >&2");
    // 300000 zero bytes, 1 for the newline of the bare echo and 5 for "done\n" on the error
    // stream: 300006 in all.
    EXPECT_EQ(shown.size(), 300000u + 1 + 5);
    EXPECT_EQ(shown.substr(shown.size() - 5), "done\n");
}

TEST(ChildProcess, WaitEndsWithTheChildNotWithAProgramItLeftRunning) {
    // The background sleep inherits the pipe's write end, so a wait for end of file would last 30
    // seconds. The shell prints the sleep's process id and exits at once.
    const std::string shown = output_of("sleep 30 & echo $!");
    const pid_t left_running = static_cast<pid_t>(std::stol(shown));
    ASSERT_GT(left_running, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. Had the wait lasted
    // until the sleep ended, the id would be gone and the call would fail.
    EXPECT_EQ(::kill(left_running, 0), 0) << "the wait lasted as long as the program left behind";
    ::kill(left_running, SIGKILL);
}

TEST(ChildProcess, ChildInheritsOnlyItsThreeStandardDescriptors) {
    // Without close-on-exec this descriptor would survive exec, so its absence from the child's
    // list shows that the start itself keeps it out.
    UniqueFd extra(::open("/dev/null", O_RDONLY));  // not close-on-exec
    ASSERT_TRUE(extra.valid());
    const std::string shown = output_of("ls /proc/self/fd | sort -n | tr '\\n' ' '");
    // ls itself has its directory open as the fourth descriptor.
    EXPECT_EQ(shown, "0 1 2 3 ");
}

// The value of a /proc/self/status mask line ("SigIgn:\t0000000000000002").
std::uint64_t status_mask(const std::string& status, const std::string& name) {
    const std::size_t at = status.find(name + ":");
    if (at == std::string::npos) {
        ADD_FAILURE() << name << " missing in " << status;
        // All bits set, so that callers expecting cleared bits fail too instead of taking a
        // missing line for an empty mask.
        return ~std::uint64_t{0};
    }
    // The conversion skips the tab after the colon and stops at the line's end; the example above
    // gives 2.
    return std::stoull(status.substr(at + name.size() + 1), nullptr, 16);
}

std::uint64_t bit(int number) {
    // The kernel's masks start at signal 1 in the lowest bit, so SIGINT, number 2, is 1 << 1 = 2.
    return std::uint64_t{1} << (number - 1);
}

// Its body does not matter: the test needs a handler that is neither the default nor SIG_IGN.
extern "C" void count_signal(int) {}

// Ignored signals and the blocked mask pass through exec unchanged, while caught signals return to
// their defaults there. The ignored SIGINT and the two blocked signals would therefore reach the
// program unless the start resets them.
TEST(ChildProcess, SignalsWeChangedOrBlockedAreAtTheirDefaultsInTheChild) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction catcher {};
    catcher.sa_handler = count_signal;
    struct sigaction previous_interrupt {};
    struct sigaction previous_user {};
    ASSERT_EQ(change_signal_action(SIGINT, &ignore, &previous_interrupt), 0);
    ASSERT_EQ(change_signal_action(SIGUSR1, &catcher, &previous_user), 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigaddset(&blocked, SIGTERM);
    sigset_t previous_mask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);

    // The child must start while the changed actions and mask are in force. They are put back
    // before the checks, so a failed check cannot leave them to later tests.
    const std::string shown = output_of("cat /proc/self/status");

    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    change_signal_action(SIGUSR1, &previous_user, nullptr);
    change_signal_action(SIGINT, &previous_interrupt, nullptr);
    // Only the two signals changed here are looked at, since the test process may itself have been
    // started with others ignored. The blocked mask below must be wholly empty.
    EXPECT_EQ(status_mask(shown, "SigIgn") & (bit(SIGINT) | bit(SIGUSR1)), 0u) << shown;
    EXPECT_EQ(status_mask(shown, "SigBlk"), 0u) << shown;
    // And ours are as they were: the child's resets were its own.
    struct sigaction now {};
    // With no new action given, this call only reads the current one.
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, previous_user.sa_handler);
}

TEST(ChildProcess, ItsOwnProcessGroupWhenAsked) {
    for (const bool own_group : {false, true}) {
        int failure = 0;
        OutputPipe output = make_output_pipe(failure);
        ASSERT_EQ(failure, 0);
        ChildSetup setup;
        setup.program = "/bin/sh";
        // $$ stays the main shell's id even inside the command substitution, so ps reports on the
        // process that was started, not on the subshell running ps.
        setup.arguments = {"sh", "-c", "echo $$ $(ps -o pgid= -p $$)"};
        setup.environment = {"PATH=/usr/bin:/bin"};
        setup.output = output.write_end.get();
        setup.own_process_group = own_group;
        const StartedChild child = start_child(setup);
        ASSERT_EQ(child.errno_value, 0);
        output.write_end.reset();
        std::string shown;
        wait_for_child(child.process, output.read_end.get(),
                       [&](std::string_view bytes) { shown.append(bytes); });
        std::istringstream words(shown);
        long process = 0;
        long group = 0;
        words >> process >> group;
        ASSERT_EQ(process, child.process) << shown;
        if (own_group) {
            // A group's leader has a group id equal to its process id; without the option the
            // child stays in the group it inherits from us.
            EXPECT_EQ(group, process) << shown;
        } else {
            EXPECT_EQ(group, ::getpgrp()) << shown;
        }
    }
}

TEST(ChildProcess, WithItsOwnMemoryTheFilesWeMappedAreNotCountedInItsPeak) {
    // A large file of ours mapped and read, as a benchmark's libraries and
    // data are: a child sharing our memory until exec is told to have used it.
    constexpr std::size_t size = 96u << 20;
    const kevorta::testing::TemporaryDirectory temporary("ke-vorta-process-test");
    const std::string path = (temporary.path() / "mapped").string();
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid());
    // The file is extended without writing data, so it reads as zeros and the sum below must be 0.
    ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(size)), 0);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.get(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    long sum = 0;
    // Reading one byte in every 4096 touches each page and makes the mapping resident, which is
    // what the peak counts. The volatile access keeps the compiler from dropping the reads.
    for (std::size_t at = 0; at < size; at += 4096) {
        sum += static_cast<const volatile char*>(mapped)[at];
    }
    EXPECT_EQ(sum, 0);
    const auto peak_kib_of_true = [](bool own_memory) {
        ChildSetup setup;
        setup.program = "/bin/true";
        setup.arguments = {"true"};
        setup.own_memory = own_memory;
        const StartedChild child = start_child(setup);
        EXPECT_EQ(child.errno_value, 0);
        int status = 0;
        rusage usage{};
        // wait4 reaps the child and also returns its resource usage; Linux gives ru_maxrss in KiB.
        EXPECT_EQ(::wait4(child.process, &status, 0, &usage), child.process);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return usage.ru_maxrss;
    };
    // 96 MiB shifted right by 10 is 98304 KiB, the whole mapping. The limit below, shifted by 11,
    // is half of it, 49152 KiB, which leaves room for the small program's own memory. The mapping
    // has to stay in place until both children are measured.
    EXPECT_GE(peak_kib_of_true(false), static_cast<long>(size >> 10));
    EXPECT_LT(peak_kib_of_true(true), static_cast<long>(size >> 11));
    ::munmap(mapped, size);
}

TEST(ChildProcess, StartsInTheDirectoryItIsGivenOrInOurs) {
    const kevorta::testing::TemporaryDirectory temporary("ke-vorta-process-test");
    // pwd -P prints a path with symbolic links resolved, so the expected path must be resolved as
    // well.
    const std::string given = std::filesystem::canonical(temporary.path()).string();
    EXPECT_EQ(output_of("pwd -P", false, given), given + "\n");
    EXPECT_EQ(output_of("pwd -P"),
              std::filesystem::canonical(std::filesystem::current_path()).string() + "\n");
}

TEST(ChildProcess, AStartingDirectoryThatIsNotThereGivesItsErrnoAndLeavesNoChild) {
    ChildSetup setup;
    setup.program = "/bin/true";
    setup.arguments = {"true"};
    setup.directory = "/nonexistent-ke-vorta-directory";
    const StartedChild child = start_child(setup);
    EXPECT_EQ(child.process, -1);
    EXPECT_EQ(child.errno_value, ENOENT) << std::strerror(child.errno_value);
    errno = 0;
    // A child still running would give 0 and an unreaped one its process id. Only a process with
    // no children at all gets -1 with ECHILD, which also means that earlier tests must have reaped
    // theirs.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, AProgramThatCannotBeStartedGivesItsErrnoAndLeavesNoChild) {
    const kevorta::testing::TemporaryDirectory temporary("ke-vorta-process-test");
    const std::string directory = temporary.string();
    const std::string not_executable = directory + "/plain";
    const std::string no_format = directory + "/garbage";
    {
        std::ofstream(not_executable) << "echo hello\n";
        // The inner block closes this stream before the file is executed; a file still open for
        // writing would fail with ETXTBSY instead.
        std::ofstream garbage(no_format, std::ios::binary);
        // The literal is split because the E would otherwise be read as another digit of the hex
        // escape. The 7 bytes begin an ELF header and stop short of a complete one.
        garbage.write(
            "\x7f"
            "ELF\x01\x01\x01",
            7);
    }
    // Execute permission makes this file fail on its format; without it the result would be
    // EACCES, as for the plain file.
    ASSERT_EQ(::chmod(no_format.c_str(), 0700), 0);
    const struct {
        std::string program;
        int errno_value;
    } cases[] = {
        {"/nonexistent-kevorta-program", ENOENT},
        {not_executable, EACCES},
        {directory, EACCES},
        {no_format, ENOEXEC},
        {"/bin/sh/below-a-file", ENOTDIR},
    };
    for (const auto& [program, expected] : cases) {
        ChildSetup setup;
        setup.program = program;
        setup.arguments = {"x"};
        const StartedChild child = start_child(setup);
        EXPECT_EQ(child.process, -1) << program;
        EXPECT_EQ(child.errno_value, expected)
            << program << ": " << std::strerror(child.errno_value);
        // The child that failed to exec has been reaped already.
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << program;
        EXPECT_EQ(errno, ECHILD) << program;
    }
}

TEST(ChildProcess, StandardDescriptorsArePlacedEvenWhenTheyAreSwapped) {
    // Sources among 0 to 2 that a naive dup2 order would overwrite.
    int failure = 0;
    OutputPipe first = make_output_pipe(failure);
    ASSERT_EQ(failure, 0);
    const int saved_out = ::dup(1);
    const int saved_error = ::dup(2);
    ASSERT_GE(saved_out, 0);
    ASSERT_GE(saved_error, 0);
    // From here until the descriptors are restored, this process's own error output goes into the
    // pipe.
    ASSERT_EQ(::dup2(first.write_end.get(), 2), 2);
    ChildSetup setup;
    setup.program = "/bin/sh";
    setup.arguments = {"sh", "-c", "echo out; echo error >&2"};
    setup.environment = {"PATH=/usr/bin:/bin"};
    // Copying 2 onto 1 and then 1 onto 2 would send both streams to the pipe, and "error" would be
    // read as well. The original of one must be kept aside before it is overwritten.
    setup.output = 2;        // our descriptor 2 is the pipe
    setup.error_output = 1;  // and our 1 the test's own output
    const StartedChild child = start_child(setup);
    ::dup2(saved_out, 1);
    ::dup2(saved_error, 2);
    ::close(saved_out);
    ::close(saved_error);
    // Checked only after the restore, so that a failure is reported on the real output and not
    // into the pipe.
    ASSERT_EQ(child.errno_value, 0);
    // Restoring descriptor 2 dropped the pipe's copy there; this closes our remaining write end,
    // so end of file can arrive.
    first.write_end.reset();
    std::string shown;
    wait_for_child(child.process, first.read_end.get(),
                   [&](std::string_view bytes) { shown.append(bytes); });
    EXPECT_EQ(shown, "out\n");
}

}  // namespace
}  // namespace kevorta::host
