// The speech package against hostile input: texts of every odd kind,
// malformed requests on the driver's socket, and an answer that is no
// reply.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "tests/speech/speech_package_fixture.h"

namespace kevorta::speech::testing {
namespace {

struct HostileText {
    const char* rule;
    std::string text;
    bool capped;  // beyond the spoken-size bound: READ says the rest is not spoken
    bool spoken;  // something is left to say after cleaning
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is named by its rule rather
// than by a dump of the object's bytes.
void PrintTo(const HostileText& row, std::ostream* out) {
    *out << row.rule;
}

// The seed is fixed, so a failure comes back with the same bytes on the next run.
std::string pseudo_random_bytes(std::size_t count) {
    std::string bytes;
    std::uint32_t state = 12345;
    for (std::size_t index = 0; index < count; ++index) {
        // Unsigned arithmetic wraps at 32 bits. The first step gives 3554416254, whose top byte is
        // 0xD3; the top byte is taken because the low bits of such a generator repeat after short
        // periods.
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string repeated(const std::string& part, std::size_t times) {
    std::string text;
    for (std::size_t index = 0; index < times; ++index) {
        text += part;
    }
    return text;
}

class HostileTexts : public ::testing::TestWithParam<HostileText> {
  protected:
    SpeechSandbox sandbox;
};

TEST_P(HostileTexts, AreSpokenOrRefusedCleanlyAndTheDriverLivesOn) {
    const HostileText& row = GetParam();
    ASSERT_EQ(sandbox.sbtalker().exit_status, 0);
    const std::optional<pid_t> driver = sandbox.driver_pid();
    ASSERT_TRUE(driver);
    const ProgramResult read = sandbox.read(row.text);
    EXPECT_EQ(read.exit_status, 0) << read.standard_error;
    // Checked both ways: a capped row must bring the message, and a row within the bound must not.
    EXPECT_EQ(contains(read.standard_error, "the rest is not spoken"), row.capped)
        << read.standard_error;
    EXPECT_TRUE(process_alive(*driver));
    EXPECT_TRUE(contains(sandbox.sbtalker().standard_output, "already loaded"));
    // An assertion, since the next step indexes the list. A text with nothing left to say still
    // ends READ with 0 but leaves no file.
    ASSERT_EQ(sandbox.wav_files().size(), row.spoken ? 1u : 0u);
    if (row.spoken) {
        expect_speech(sandbox.wav_files()[0], 0.3);
    }
    // And it still speaks an ordinary text afterwards.
    EXPECT_EQ(sandbox.read("Still here.").exit_status, 0);
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileTexts,
    ::testing::Values(
        HostileText{"100 KB of binary bytes", pseudo_random_bytes(100 * 1024), true, true},
        HostileText{"100 KB of 's", repeated("'s", 50 * 1024), true, true},
        HostileText{"markup-like text",
                    "<speak><break time=\"600s\"/>Hi<audio src=\"/etc/passwd\"/></speak>", false,
                    true},
        HostileText{"a CP437 name",
                    "M\x9A"
                    "LLER from K\x94LN\r\n\x1A",
                    false, true},
        HostileText{"a UTF-8 name", "M\xC3\x9CLLER from K\xC3\x96LN\n", false, true},
        HostileText{"nothing but control bytes", std::string("\x01\x02\x03\x00\x1b", 5), false,
                    false}),
    [](const ::testing::TestParamInfo<HostileText>& row) {
        // Test names may hold only letters, digits and underscores, so the index serves ("row0")
        // and the rule is left to PrintTo.
        return "row" + std::to_string(row.index);
    });

// Sends raw bytes to the driver's socket and returns all it answers.
std::string raw_exchange(const std::string& socket_path, const std::string& request) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        // Equal to no expected answer, so a driver that has gone fails even the rows that expect
        // an empty one.
        return "[no connection]";
    }
    (void)!::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(socket, SHUT_WR);
    std::string answer;
    char buffer[256];
    // With the sending side shut, the driver sees the request end (95 bytes early for "SPEAK 100"
    // with "Hello") and can still answer. Reading goes on until it closes the connection or an
    // error comes.
    for (ssize_t got = 0; (got = ::read(socket, buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(socket);
    return answer;
}

TEST_F(SpeechPackage, MalformedRequestsAreRefusedAndTheDriverLivesOn) {
    load();
    struct Row {
        const char* rule;
        std::string request;
        std::string answer;
    };
    // All rows go to one driver, so damage done by one shows in those after it. 1048577 is 1024 *
    // 1024 + 1. The greeting comes last and must still count the single load.
    const Row rows[] = {
        {"no length", "SPEAK\n", "FAIL Malformed or oversized request\n"},
        {"a length past the bound", "SPEAK 1048577\n", "FAIL Malformed or oversized request\n"},
        {"an overlong header line", std::string(200, 'A'), "FAIL Malformed request\n"},
        {"an overlong header line that ends", std::string(100, 'A') + " 0\n",
         "FAIL Malformed request\n"},
        {"an unknown verb", "DANCE 0\n", "FAIL Unknown request DANCE\n"},
        {"a body cut short", "SPEAK 100\nHello", ""},
        {"nothing at all", "", ""},
        {"a well-formed greeting", "HELLO 0\n", "OK 1 load(s)\n"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(raw_exchange(sandbox.socket_path(), row.request), row.answer) << row.rule;
    }
    EXPECT_TRUE(sandbox.wav_files().empty()) << "a cut-short text was spoken";
    EXPECT_EQ(sandbox.read("Still fine.").exit_status, 0);
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

// A stand-in driver on the sandbox's socket: answers one request with
// `answer`, then holds the connection until the client lets it go.
class FakeDriver {
  public:
    FakeDriver(const SpeechSandbox& sandbox, std::string answer) : answer_(std::move(answer)) {
        // The modes of new directories depend on the umask, so both are set to 0700 explicitly.
        std::filesystem::create_directories(sandbox.driver_directory());
        ::chmod(sandbox.runtime_directory().c_str(), 0700);
        ::chmod(sandbox.driver_directory().c_str(), 0700);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, sandbox.socket_path().c_str(), sizeof address.sun_path - 1);
        // Listening begins before the constructor returns, so READ can connect even if the thread
        // has not reached accept4 yet.
        bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 1) == 0;
        if (bound_) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    // Joins before closing the listener, which the thread uses. Once bound() is true a client has
    // to connect, as accept4 waits without a limit.
    ~FakeDriver() {
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(listener_);
    }
    bool bound() const { return bound_; }

  private:
    // Runs on thread_. MSG_NOSIGNAL makes a client that leaves during the long answer a failed
    // send, not a SIGPIPE that would end the test program.
    void serve() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        (void)!::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        // Held open (a hang guard only) until the client closes its end.
        char buffer[256];
        for (;;) {
            pollfd watched{client, POLLIN, 0};
            // The request's own bytes are read and dropped here; a read of 0 means the client has
            // closed. The poll limit is two minutes.
            if (::poll(&watched, 1, 120000) <= 0 || ::read(client, buffer, sizeof buffer) <= 0) {
                break;
            }
        }
        ::close(client);
    }

    std::string answer_;
    int listener_ = -1;
    bool bound_ = false;
    std::thread thread_;
};

TEST_F(SpeechPackage, ReadRefusesAnAnswerThatIsNoReplyAndStopsAtOnce) {
    struct Row {
        const char* rule;
        std::string answer;
    };
    const Row rows[] = {
        {"a line that is no reply", "SPOKEN fine\n"},
        {"a line without end, longer than any reply", std::string(100 * 1024, 'N')},
    };
    for (const Row& row : rows) {
        FakeDriver driver(sandbox, row.answer);
        ASSERT_TRUE(driver.bound()) << row.rule;
        // The connection stays open after the answer, so READ has to judge the bytes it got and
        // cannot wait for an end of file.
        const ProgramResult result = sandbox.read("Hello");
        EXPECT_EQ(result.exit_status, 1) << row.rule;
        EXPECT_TRUE(contains(result.standard_error, "Speech driver sent a garbled answer"))
            << row.rule << ": " << result.standard_error;
        // A socket's file outlasts its listener, and the next row's bind would fail on the
        // existing name.
        std::filesystem::remove(sandbox.socket_path());
    }
}

}  // namespace
}  // namespace kevorta::speech::testing
