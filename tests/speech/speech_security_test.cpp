// SBTALKER, READ and REMOVE on a shared host: a runtime directory that is
// not safe is refused, and a peer or listener of another user is never
// talked to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/speech/speech_package_fixture.h"

namespace kevorta::speech::testing {
namespace {

// Each row puts one unacceptable thing where the driver directory belongs, then runs SBTALKER and
// READ against it. Both must exit with 1 and say "refused"; the row's own reason is looked for in
// SBTALKER's output alone.
TEST_F(SpeechPackage, UnsafeRuntimeDirectoryIsRefused) {
    struct Row {
        const char* rule;
        // Called with a path where nothing exists, because the loop clears it first; mkdir and
        // symlink would fail on an existing name.
        std::function<void(const std::string&)> make;  // makes the driver directory
        const char* message;
        bool needs_root;
    };
    // The target of the link row is a private directory of mode 0700, so the link itself is the
    // only ground for refusing it.
    const std::string elsewhere = sandbox.scratch() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    // The first row sets its mode with chmod because mkdir's mode is cut by the umask: under umask
    // 022, a mkdir with 0777 would give only 0755.
    const Row rows[] = {
        {"open to others",
         [](const std::string& path) {
             ::mkdir(path.c_str(), 0700);
             ::chmod(path.c_str(), 0777);
         },
         "open to other users", false},
        {"a link to a directory",
         [&](const std::string& path) { ::symlink(elsewhere.c_str(), path.c_str()); },
         "symbolic link", false},
        {"a plain file", [](const std::string& path) { write_file(path, ""); }, "not a directory",
         false},
    };
    for (const Row& row : rows) {
        if (row.needs_root && ::geteuid() != 0) {
            continue;
        }
        const std::string directory = sandbox.driver_directory();
        // remove_all does not follow a symbolic link: it takes away the link and leaves its
        // target, so `elsewhere` is still there for the check after the loop.
        std::filesystem::remove_all(directory);
        row.make(directory);
        const ProgramResult loaded = sandbox.sbtalker();
        EXPECT_EQ(loaded.exit_status, 1) << row.rule;
        EXPECT_TRUE(contains(loaded.standard_error, "refused") &&
                    contains(loaded.standard_error, row.message))
            << row.rule << ": " << loaded.standard_error;
        const ProgramResult read = sandbox.read("Hello.");
        EXPECT_EQ(read.exit_status, 1) << row.rule;
        EXPECT_TRUE(contains(read.standard_error, "refused"))
            << row.rule << ": " << read.standard_error;
        EXPECT_FALSE(sandbox.driver_pid()) << row.rule;
        std::filesystem::remove_all(directory);
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing was put through the link";
}

// A forked child becomes user 65534, sends the driver a request and passes the reply back through
// a pipe. The parent does the checking, since a failed expectation in the child would not reach
// the parent's test result.
TEST_F(SpeechPackage, PeerOfAnotherUserIsTurnedAway) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    load();
    // Let another user reach the socket at all; the driver must still refuse it.
    ASSERT_EQ(::chmod(sandbox.scratch().c_str(), 0711), 0);
    // Connecting needs search permission on the directories along the path and write permission on
    // the socket itself. 0711 lets others pass through a directory without listing it.
    ASSERT_EQ(::chmod(sandbox.runtime_directory().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(sandbox.driver_directory().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(sandbox.socket_path().c_str(), 0777), 0);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answer[0]);
        // The group goes first: once setuid has given up root, setgid to another group would fail.
        // The exit codes tell the steps apart, 2 for the switch of user and 3 for the connection.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and its last byte is never written, so the path stays
        // terminated.
        std::strncpy(address.sun_path, sandbox.socket_path().c_str(), sizeof address.sun_path - 1);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(3);
        }
        // The 6 matches the six bytes of "Hello.", so the count gives no reason to turn the
        // request down. The array's terminating null is not sent.
        const char request[] = "SPEAK 6\nHello.";
        // The driver may have answered and closed before this is sent.
        (void)!::send(socket, request, sizeof request - 1, MSG_NOSIGNAL);
        char reply[256];
        ssize_t got = 0;
        ssize_t total = 0;
        // A stream may deliver the reply in pieces, so reading goes on until the driver closes.
        // With 255 bytes stored the room left is 0, read returns 0 and the loop ends.
        while ((got = ::read(socket, reply + total,
                             sizeof reply - 1 - static_cast<size_t>(total))) > 0) {
            total += got;
        }
        (void)!::write(answer[1], reply, static_cast<size_t>(total));
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string reply;
    char buffer[256];
    // This ends when no write end of the pipe is open: the parent has closed its own, and the
    // child's goes when it exits.
    for (ssize_t got = 0; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
        reply.append(buffer, static_cast<size_t>(got));
    }
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the other user could not connect";
    // The exact line shows that the driver answered with a refusal, which a connection merely
    // closed would not show.
    EXPECT_EQ(reply, "FAIL Permission denied\n");
    EXPECT_TRUE(sandbox.wav_files().empty()) << "the foreign text was spoken";
    // The directory is private again before REMOVE runs, so its mode cannot influence the result.
    ASSERT_EQ(::chmod(sandbox.driver_directory().c_str(), 0700), 0);
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

// A socket in our own directory whose listener is another user (only a
// hole elsewhere could have put it there) hears nothing: READ and REMOVE ask
// who listens before they say a word, and do not take its answer.
TEST_F(SpeechPackage, ListenerOfAnotherUserHearsNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    // No SBTALKER runs in this test, so the directory must be made here, with a mode that gives no
    // cause for refusal.
    ASSERT_EQ(::mkdir(sandbox.driver_directory().c_str(), 0700), 0);
    // `ready` tells the parent that the listener is up; `heard` carries back whatever the two
    // programs send to it.
    int ready[2];
    int heard[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(heard), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(heard[0]);
        // The bind in this sequence must come before the switch of user, because user 65534 cannot
        // create a socket in a directory of mode 0700.
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, sandbox.socket_path().c_str(), sizeof address.sun_path - 1);
        // The listening user is the one at listen(), after the switch.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listener, 8) != 0) {
            ::_exit(2);
        }
        (void)!::write(ready[1], "R", 1);
        for (int client = 0; client < 2; ++client) {  // READ, then REMOVE
            pollfd waiting{listener, POLLIN, 0};
            // A program that never connects would leave accept waiting forever; after 20 seconds
            // the child gives up with status 3 instead.
            if (::poll(&waiting, 1, 20000) != 1) {
                ::_exit(3);
            }
            const int connection = ::accept(listener, nullptr, nullptr);
            // The answer goes out before anything is read, so a program that believed it could
            // report success; the parent expects exit status 1 from both.
            const char answer[] = "OK done\n";
            (void)!::send(connection, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::shutdown(connection, SHUT_WR);
            char buffer[256];
            for (ssize_t got = 0; (got = ::read(connection, buffer, sizeof buffer)) > 0;) {
                (void)!::write(heard[1], buffer, static_cast<size_t>(got));
            }
            ::close(connection);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(heard[1]);
    char started = 0;
    // One byte means the listener is up. If the child exits early, the last write end closes and
    // read returns 0.
    const bool listening = ::read(ready[0], &started, 1) == 1;
    ::close(ready[0]);
    ProgramResult read;
    ProgramResult removed;
    // Without a listener the programs are not run. The assertion waits until the child has been
    // reaped, so that a failure leaves no child behind.
    if (listening) {
        read = sandbox.read("A secret text.");
        removed = sandbox.remove();
    }
    std::string heard_text;
    char buffer[256];
    for (ssize_t got = 0; (got = ::read(heard[0], buffer, sizeof buffer)) > 0;) {
        heard_text.append(buffer, static_cast<size_t>(got));
    }
    ::close(heard[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(listening) << "the other user's listener did not start";
    // Status 0 means that both connections were accepted. Without this, an empty `heard_text`
    // could also come from programs that never reached the socket.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a program did not connect";
    for (const ProgramResult* result : {&read, &removed}) {
        EXPECT_EQ(result->exit_status, 1);
        EXPECT_TRUE(contains(result->standard_error, "belongs to another user"))
            << result->standard_error;
    }
    EXPECT_EQ(heard_text, "") << "a program talked to the other user";
}

}  // namespace
}  // namespace kevorta::speech::testing
