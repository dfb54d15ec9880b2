// The log: what reaches the system log's socket and the KEVORTA_LOG file,
// what stays out of the system log, and that a log that cannot take a line
// never holds the program up.
#include "runtime/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/program_run.h"

namespace kevorta {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TemporaryDirectory;

// A datagram socket standing in for the journal's /dev/log.
class FakeSystemLog {
  public:
    // Binding creates a file at path, so nothing may exist there yet. A receive_buffer of 0 keeps
    // the system's default queue size; a positive value asks for a smaller one, which the kernel
    // may raise to its own minimum. Failures are kept in bound_, because a constructor cannot use
    // ASSERT.
    explicit FakeSystemLog(const fs::path& path, int receive_buffer = 0) {
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0) {
            (void)::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receive_buffer,
                               sizeof receive_buffer);
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most size - 1 bytes are copied into the zeroed address, so the path keeps its ending
        // zero byte.
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~FakeSystemLog() { ::close(socket_); }
    // A copy would close the same descriptor a second time.
    FakeSystemLog(const FakeSystemLog&) = delete;
    FakeSystemLog& operator=(const FakeSystemLog&) = delete;

    bool bound() const { return bound_; }
    // The next message already sent, or "" when none is waiting.
    std::string next() {
        char buffer[4096];
        // One recv takes one whole datagram, so two messages never run together. With MSG_DONTWAIT
        // an empty queue returns -1 at once instead of blocking the test, and that becomes "".
        const ssize_t got = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

  private:
    int socket_ = -1;
    bool bound_ = false;
};

// Points both logs into a directory of the test's own. googletest builds a new fixture for each
// test, so no lines are left over from an earlier one.
class LogTest : public ::testing::Test {
  protected:
    // The variables are set before open_log; a test that changes them calls open_log again for the
    // change to count.
    void SetUp() override {
        ::unsetenv("KEVORTA_NODE");
        ::setenv("KEVORTA_LOG", (directory_.path() / "events.log").c_str(), 1);
        ::setenv("KEVORTA_NODE", "/srv/bbs/node1 run 7", 1);
        open_log("kvtest");
        // No socket exists at this path yet. A test that wants to see the system log binds a
        // FakeSystemLog here; in the others a send has no receiver.
        set_system_log_path((directory_.path() / "log.socket").string());
    }
    void TearDown() override {
        ::unsetenv("KEVORTA_LOG");
        ::unsetenv("KEVORTA_NODE");
        // The log is process-wide state, so it is pointed away from this test's directory. The
        // variables are already cleared, so the open_log that follows finds no KEVORTA_LOG and
        // later tests do not inherit this file.
        set_system_log_path("/dev/null-socket");
        open_log("kvtest");
    }
    fs::path file() const { return directory_.path() / "events.log"; }
    TemporaryDirectory directory_{"ke-vorta-log-test"};
};

TEST_F(LogTest, AnEventReachesBothLogsAndCallerDataOnlyTheFile) {
    FakeSystemLog system_log(directory_.path() / "log.socket");
    ASSERT_TRUE(system_log.bound());
    // CR and LF each become one blank, which is why both patterns below expect two blanks before
    // "forged line". If the LF survived, one message could pass for two lines in the file.
    log_event(LogLevel::warning, "command 2 failed\r\nforged line");
    log_caller_data(LogLevel::info, "speaking 8 bytes", "JOHN DOE");

    // The form syslog(3) sends, which the journal takes apart: priority
    // (user facility), time, identifier[pid], then our text.
    const std::string pid = std::to_string(::getpid());
    const std::string first = system_log.next();
    // The number in front is facility times 8 plus severity: user is 1 and warning is 4, so 8 + 4
    // gives 12. The info message that follows has 8 + 6 = 14.
    EXPECT_TRUE(std::regex_match(
        first, std::regex("<12>[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d kvtest\\[" + pid +
                          "\\]: \\[/srv/bbs/node1 run 7\\] command 2 failed  forged line")))
        << first;
    const std::string second = system_log.next();
    EXPECT_NE(second.find("<14>"), std::string::npos) << second;
    EXPECT_NE(second.find("speaking 8 bytes"), std::string::npos) << second;
    EXPECT_EQ(second.find("JOHN"), std::string::npos)
        << "caller data in the system log: " << second;

    const std::string lines = read_file(file()).value_or("<no file>");
    const std::string line_start =
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d kvtest\\[" + pid +
        "\\] \\[/srv/bbs/node1 run 7\\] ";
    // regex_match has to cover the whole file, so an extra line, or a missing one, fails as well.
    EXPECT_TRUE(std::regex_match(lines, std::regex(line_start + "command 2 failed  forged line\n" +
                                                   line_start + "speaking 8 bytes: JOHN DOE\n")))
        << lines;
    struct stat status {};
    ASSERT_EQ(::stat(file().c_str(), &status), 0);
    // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0600.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(LogTest, LongCallerDataIsCutWithItsLengthNoted) {
    log_caller_data(LogLevel::info, "speaking", std::string(5000, 'x'));
    const std::string lines = read_file(file()).value_or("");
    // The ": " in front and the note behind fix the cut at exactly 1024 bytes: with one x more or
    // less the search finds nothing. The note gives the full 5000, not the 3976 left out.
    EXPECT_NE(lines.find(": " + std::string(1024, 'x') + " [cut, 5000 bytes in all]\n"),
              std::string::npos)
        << lines.size();
}

// A journal that reads nothing: its socket's queue fills, and a send that
// waited would hang here (the test's time limit is the hang guard).
TEST_F(LogTest, ASystemLogThatTakesNothingDoesNotHoldTheProgramUp) {
    // A buffer of 1 byte is raised to the kernel's minimum, which is still small enough to fill
    // early in the loop.
    FakeSystemLog system_log(directory_.path() / "log.socket", 1);
    ASSERT_TRUE(system_log.bound());
    ::unsetenv("KEVORTA_LOG");
    // Reopened without KEVORTA_LOG, so the loop exercises the socket alone and writes no file.
    open_log("kvtest");
    // 20000 messages of over 200 bytes come to more than 4 MB, far beyond what the small queue
    // holds.
    for (int i = 0; i < 20000; ++i) {
        log_event(LogLevel::info, "event " + std::to_string(i) + std::string(200, '.'));
    }
    // The first ones are there; the rest were dropped rather than waited for.
    EXPECT_NE(system_log.next().find("event 0"), std::string::npos);
}

TEST_F(LogTest, AFileThatCannotTakeALineChangesNothing) {
    // Each row: what KEVORTA_LOG names; nothing may be written through it.
    const fs::path target = directory_.path() / "target";
    testing::write_file(target, "kept\n");
    fs::create_symlink(target, directory_.path() / "link");
    ASSERT_EQ(::mkfifo((directory_.path() / "fifo").c_str(), 0600), 0);
    fs::create_directory(directory_.path() / "directory");
    // A FIFO with a reader could be opened: it is still not a log file.
    const int reader = ::open((directory_.path() / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The link leads to an ordinary writable file, so it must be refused for being a link. The
    // last name lies in a directory that does not exist.
    for (const char* name : {"link", "fifo", "directory", "missing/events.log"}) {
        ::setenv("KEVORTA_LOG", (directory_.path() / name).c_str(), 1);
        open_log("kvtest");
        // Set after open_log, so the check covers log_event alone. EINTR is a value that a failed
        // open or write inside it would be likely to overwrite.
        errno = EINTR;
        log_event(LogLevel::info, "not written");
        EXPECT_EQ(errno, EINTR) << name << ": the program's errno was changed";
    }
    char byte = 0;
    // The reader does not block: read gives 0 when no writer has the FIFO open and -1 when one has
    // it open but sent nothing. A result of 1 would mean that a byte arrived.
    EXPECT_LE(::read(reader, &byte, 1), 0) << "a line went into the FIFO";
    ::close(reader);
    EXPECT_EQ(read_file(target).value_or(""), "kept\n");
}

TEST_F(LogTest, AFileOthersMayOpenIsNotUsedAndTheSystemLogSaysWhy) {
    FakeSystemLog system_log(directory_.path() / "log.socket");
    ASSERT_TRUE(system_log.bound());
    struct Row {
        mode_t mode;
        bool used;
        const char* why;  // in the system log's line
    };
    // What counts is access for group and others: 0700 is accepted although it has an execute bit,
    // while 0604 is refused for a single read bit.
    const Row rows[] = {
        {0600, true, ""},
        {0700, true, ""},
        {0640, false, "others may open it (mode 0640); chmod 600 it"},
        {0666, false, "others may open it (mode 0666); chmod 600 it"},
        {0604, false, "others may open it (mode 0604); chmod 600 it"},
    };
    for (const Row& row : rows) {
        // std::to_string prints decimal, so the row for 0600 appears as 384 and its file is
        // mode384.log.
        SCOPED_TRACE(std::to_string(row.mode));
        const fs::path path = directory_.path() / ("mode" + std::to_string(row.mode) + ".log");
        testing::write_file(path, "");
        // Set explicitly, because the mode of a newly created file depends on the process's umask.
        ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
        ::setenv("KEVORTA_LOG", path.c_str(), 1);
        open_log("kvtest");
        log_caller_data(LogLevel::info, "speaking", "JOHN DOE from Austin");
        log_event(LogLevel::info, "a second line");
        const std::string written = read_file(path).value_or("");
        EXPECT_EQ(written.find("JOHN DOE") != std::string::npos, row.used) << written;
        std::string messages;
        // Empties the queue until next() gives "", so that a later row does not find this row's
        // messages.
        for (std::string message; !(message = system_log.next()).empty();) {
            messages += message + "\n";
        }
        if (!row.used) {
            EXPECT_EQ(written, "");
            EXPECT_NE(messages.find("KEVORTA_LOG " + path.string() + " is not used: " + row.why),
                      std::string::npos)
                << messages;
        }
        // Checked for refused files too: caller data that has lost its file must not turn up in
        // the system log instead.
        EXPECT_EQ(messages.find("JOHN DOE"), std::string::npos) << "caller data in the system log";
    }
}

TEST_F(LogTest, WithoutANodeALineNamesTheDirectoryTheProgramStartedIn) {
    ::unsetenv("KEVORTA_NODE");
    const fs::path before = fs::current_path();
    fs::current_path(directory_.path());
    open_log("kvtest");
    // The directory changes between open_log and log_event. The line must still name the one
    // current at open_log, so a lookup made while logging would show "/" and fail.
    fs::current_path("/");
    log_event(LogLevel::info, "moved");
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(before);
    const std::string lines = read_file(file()).value_or("");
    // The temporary directory may be reached through a symlink, while the current directory is
    // reported with links resolved; canonical makes the two comparable.
    EXPECT_NE(lines.find("[" + fs::canonical(directory_.path()).string() + "] moved\n"),
              std::string::npos)
        << lines;
}

}  // namespace
}  // namespace kevorta
