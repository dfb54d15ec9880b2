// What a client of the same user can do to the driver: send malformed or
// endless requests, hold connections, pile up loads. Each is refused with
// its own message, the driver gives back what the client held, and the next
// node is still announced.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "speech/driver/node_key.h"
#include "speech/text/announcement.h"
#include "tests/speech/speech_harness.h"

namespace kevorta::speech::testing {
namespace {

using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The driver's open descriptors, and how many of them are sockets, from /proc.
struct Descriptors {
    // Counts are compared as a whole, so a socket swapped for another kind of descriptor shows up
    // even when the total is the same.
    int all = 0;
    int sockets = 0;
    bool operator==(const Descriptors&) const = default;
};

// Counts the entries of /proc/<pid>/fd. If the directory cannot be opened, as when the process has
// ended, both counts are -1, which equals no real count and so fails a comparison with one.
Descriptors descriptors_of(pid_t pid) {
    Descriptors counted;
    const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        return {-1, -1};
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        ++counted.all;
        // readlink writes no terminating NUL; the zeroed buffer and the byte held back supply it.
        char target[256] = {};
        const std::string link = directory + "/" + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "socket:", 7) == 0) {
            ++counted.sockets;
        }
    }
    ::closedir(listing);
    return counted;
}

// Found by GoogleTest through the type's namespace, so a failed comparison prints the counts and
// not raw bytes.
void PrintTo(const Descriptors& counted, std::ostream* out) {
    *out << counted.all << " descriptors, " << counted.sockets << " sockets";
}

// Waits (bounded far past any need) until the driver holds `expected`.
Descriptors settle_at(pid_t pid, const Descriptors& expected) {
    // The driver closes connections in its own time, so one count taken straight after a request
    // could be too early. When the time runs out the last count is returned, and it is the
    // caller's comparison that fails.
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    Descriptors now = descriptors_of(pid);
    while (!(now == expected) && Clock::now() < give_up) {
        ::usleep(10000);
        now = descriptors_of(pid);
    }
    return now;
}

// Returns a connected socket that the caller must close, or -1. With non_blocking, a full backlog
// makes connect fail at once where a blocking socket would wait for room.
int connect_to(const std::string& socket_path, bool non_blocking = false) {
    const int socket =
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and its last byte left out of the copy, so the path stays terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// Everything the driver says until it closes the connection (bounded).
std::string read_to_end(int socket) {
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd watched{socket, POLLIN, 0};
        // The minute is for each wait, not for the whole answer. The words added on a timeout make
        // a check for an empty answer fail too, so a connection left open cannot pass for one
        // closed in silence.
        if (::poll(&watched, 1, 60000) != 1) {
            return answer + "[the driver kept the connection open]";
        }
        const ssize_t got = ::read(socket, buffer, sizeof buffer);
        if (got <= 0) {
            return answer;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
}

// Frames a request as verb, body length in bytes, newline, body. The length takes in the blank
// line that ends the fields: "node=n\n\n" sent with UNLOAD becomes "UNLOAD 8\nnode=n\n\n". For
// SPEAK the text to be spoken follows that blank line.
std::string request(const std::string& verb, const std::string& body) {
    return verb + " " + std::to_string(body.size()) + "\n" + body;
}

enum class Client {
    sends_all,    // sends the bytes and its end, then reads the answer
    then_waits,   // sends the bytes and keeps its end open, reading
    never_reads,  // sends the bytes and reads nothing until the driver is done
};

struct MalformedRow {
    const char* rule;
    std::string bytes;
    Client client;
    std::string answer;  // the start of what the driver answers; "" for nothing
};

// Starts a driver with one loaded node and notes the descriptors it holds at rest. The tests then
// misuse it through raw sockets and use expect_next_logon_announced to show that the same driver
// still works and has returned to that count.
class DriverBounds : public ::testing::Test {
  protected:
    void SetUp() override {
        sandbox.environment()["KEVORTA_NODE"] = node.anchor() + ":" + sandbox.scratch() + "/node1";
        const ProgramResult loaded = sandbox.sbtalker();
        ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_error;
        const std::optional<pid_t> pid = sandbox.driver_pid();
        ASSERT_TRUE(pid);
        driver = *pid;
        // The voice is loaded by the first text: counted after it.
        ASSERT_EQ(sandbox.read("Warming up.").exit_status, 0);
        before = descriptors_of(driver);
        ASSERT_GT(before.all, 0);
    }
    // The result is dropped because a test may already have ended the driver.
    void TearDown() override { (void)sandbox.remove(); }

    // The next logon is announced: SBTALKER for the real node, its text
    // spoken into one more WAV file, and the driver back at what it held.
    void expect_next_logon_announced(const std::string& after) {
        // Counted first, since earlier requests may have left WAV files of their own.
        const std::size_t spoken = sandbox.wav_files().size();
        const ProgramResult loaded = sandbox.sbtalker();
        EXPECT_EQ(loaded.exit_status, 0) << after << ": " << loaded.standard_error;
        const ProgramResult read = sandbox.read("Next caller.");
        EXPECT_EQ(read.exit_status, 0) << after << ": " << read.standard_error;
        EXPECT_EQ(sandbox.wav_files().size(), spoken + 1) << after;
        // The process from SetUp must still be there; a new driver that took its place would not
        // do.
        EXPECT_TRUE(process_alive(driver)) << after;
        // `before` was counted with this node already loaded, so loading the same node again must
        // not cost the driver a descriptor.
        EXPECT_EQ(settle_at(driver, before), before) << after;
    }

    StandInDoor node;
    SpeechSandbox sandbox;
    pid_t driver = -1;
    Descriptors before;
};

std::string repeated(const std::string& part, int times) {
    std::string text;
    for (int count = 0; count < times; ++count) {
        text += part;
    }
    return text;
}

// The NUL is added as a counted string, because a literal converted to std::string would end at it
// and lose the "y".
std::string with_nul(const std::string& name) {
    return name + "=x" + std::string(1, '\0') + "y\n";
}

// Each row goes over a connection of its own and is followed by a normal logon, so a descriptor
// left open or a driver brought down is reported against the row that caused it.
TEST_F(DriverBounds, MalformedRequestsAreRefusedAndTheDriverGivesBackWhatTheyHeld) {
    // A valid speech field, placed first so that the refusal names the bad field after it.
    const std::string wav = "speech=wav:" + sandbox.wav_directory() + "\n";
    const std::string refused = "FAIL Malformed request: field ";
    const std::vector<MalformedRow> rows = {
        {"a NUL in speech",
         request("SPEAK",
                 "speech=wav:" + sandbox.wav_directory() + std::string(1, '\0') + "\n\nhi"),
         Client::sends_all, refused + "speech holds a control byte"},
        {"a NUL in voice", request("SPEAK", wav + with_nul("voice") + "\nhi"), Client::sends_all,
         refused + "voice holds a control byte"},
        {"a NUL in lexicon", request("SPEAK", wav + with_nul("lexicon") + "\nhi"),
         Client::sends_all, refused + "lexicon holds a control byte"},
        {"a NUL in pulse_server", request("SPEAK", wav + with_nul("pulse_server") + "\nhi"),
         Client::sends_all, refused + "pulse_server holds a control byte"},
        {"a NUL in xdg_runtime_dir", request("SPEAK", wav + with_nul("xdg_runtime_dir") + "\nhi"),
         Client::sends_all, refused + "xdg_runtime_dir holds a control byte"},
        {"a NUL in a speaking node", request("SPEAK", wav + with_nul("node") + "\nhi"),
         Client::sends_all, refused + "node holds a control byte"},
        {"a NUL in a loading node",
         request("LOAD", "anchor=" + node.anchor() + "\n" + with_nul("node") + "\n"),
         Client::sends_all, refused + "node holds a control byte"},
        {"a NUL in an anchor", request("LOAD", with_nul("anchor") + "node=n\n\n"),
         Client::sends_all, refused + "anchor holds a control byte"},
        {"a NUL in a device",
         request("LOAD", "anchor=" + node.anchor() + "\n" + with_nul("device") + "node=n\n\n"),
         Client::sends_all, refused + "device holds a control byte"},
        {"a NUL in an unloading node", request("UNLOAD", with_nul("node") + "\n"),
         Client::sends_all, refused + "node holds a control byte"},
        {"an escape in a path", request("SPEAK", "speech=wav:/tmp/\x1b[2J\n\nhi"),
         Client::sends_all, refused + "speech holds a control byte"},
        {"an over-long path", request("SPEAK", "speech=wav:/" + std::string(5000, 'a') + "\n\nhi"),
         Client::sends_all, refused + "speech is longer than"},
        {"an over-long node", request("UNLOAD", "node=" + std::string(100000, 'n') + "\n\n"),
         Client::sends_all, refused + "node is longer than"},
        {"an over-long field name", request("SPEAK", std::string(40, 'z') + "=1\n\nhi"),
         Client::sends_all, "FAIL Malformed request: a field name is not a word"},
        {"thousands of fields", request("SPEAK", repeated("a=1\n", 3000) + "\nhi"),
         Client::sends_all, "FAIL Malformed request"},
        {"a relative WAV directory", request("SPEAK", "speech=wav:wav\n\nhi"), Client::sends_all,
         refused + "speech must be device or wav:<absolute directory>"},
        {"an unknown voice", request("LOAD", "anchor=" + node.anchor() + "\nnode=n\nvoice=x\n\n"),
         Client::sends_all, refused + "voice is no known voice"},
        {"an anchor that is no process", request("LOAD", "anchor=12ab\nnode=n\n\n"),
         Client::sends_all, refused + "anchor is no process"},
        {"a header cut short", "SPEAK 10", Client::sends_all, ""},
        {"a body cut short", "SPEAK 100\nspeech=device\n", Client::sends_all, ""},
        {"a slow request: a header and then nothing", "SPEAK 100\n", Client::then_waits,
         "FAIL Request not sent in time (5 s)"},
        {"a connection that sends nothing", "", Client::then_waits,
         "FAIL Request not sent in time (5 s)"},
        {"a client that never reads its answer", request("SPEAK", wav + "\nHello, reader."),
         Client::never_reads, "OK "},
    };
    for (const MalformedRow& row : rows) {
        SCOPED_TRACE(row.rule);
        const int socket = connect_to(sandbox.socket_path());
        ASSERT_GE(socket, 0);
        if (!row.bytes.empty()) {
            // MSG_NOSIGNAL turns a connection closed by the driver into a failed send; without it
            // SIGPIPE could end the whole test program.
            ASSERT_EQ(::send(socket, row.bytes.data(), row.bytes.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(row.bytes.size()));
        }
        // Closing only the sending side tells the driver that no more will come, yet the answer
        // can still be read. That is how the requests cut short end at once, while the then_waits
        // rows must run into the driver's 5 second limit.
        if (row.client == Client::sends_all) {
            ::shutdown(socket, SHUT_WR);
        }
        // This client's connection is itself a descriptor of the driver, so the count returns to
        // `before` only when the driver has closed its end. The answer already sent stays readable
        // afterwards.
        if (row.client == Client::never_reads) {
            // The driver speaks the text and lets the connection go, read or not.
            EXPECT_EQ(settle_at(driver, before), before) << "the connection was not let go";
        }
        const std::string answer = read_to_end(socket);
        ::close(socket);
        // Every string starts with the empty one, so silence needs a comparison of its own; the
        // prefix check would accept anything.
        if (row.answer.empty()) {
            EXPECT_EQ(answer, "");
        } else {
            EXPECT_EQ(answer.rfind(row.answer, 0), 0u) << answer;
        }
        expect_next_logon_announced(row.rule);
    }
}

TEST_F(DriverBounds, IdleClientsDoNotKeepARealNodeOut) {
    // Far more than the driver serves at once, and more than its backlog.
    std::vector<int> idle;
    for (int count = 0; count < 300; ++count) {
        // Non-blocking, so that the loop goes on when the backlog is full. Attempts that fail are
        // left out, which is why fewer than 300 may be held.
        const int socket = connect_to(sandbox.socket_path(), true);
        if (socket >= 0) {
            idle.push_back(socket);
        }
    }
    ASSERT_GE(idle.size(), 64u);
    // The idle sockets are still open at this end, so reaching the old count here means that the
    // driver itself dropped them.
    expect_next_logon_announced("amid idle clients");
    // Every idle one is let go, each with a reason or at least closed.
    for (const int socket : idle) {
        // read_to_end takes a failed read for the end of the connection. On a non-blocking socket
        // a read with nothing ready fails as well, so blocking mode is restored first.
        const int flags = ::fcntl(socket, F_GETFL);
        ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
        const std::string answer = read_to_end(socket);
        EXPECT_TRUE(answer.empty() || contains(answer, "FAIL Request not sent in time")) << answer;
        ::close(socket);
    }
    EXPECT_EQ(settle_at(driver, before), before);
}

TEST_F(DriverBounds, LoadsOfOneProcessAreCappedWithTheirOwnMessage) {
    // Held in an optional so that the process can be ended in the middle of the test, apart from
    // the fixture's own node.
    std::optional<StandInDoor> other(std::in_place);
    int accepted = 0;
    std::string refusal;
    // The anchor stays the same while the node changes with each round (/n0, /n1 and so on), so
    // each request asks for a further load and does not repeat an earlier one.
    for (int count = 0; count < 21000; ++count) {
        const int socket = connect_to(sandbox.socket_path());
        ASSERT_GE(socket, 0);
        const std::string bytes =
            request("LOAD", "anchor=" + other->anchor() + "\nnode=" + other->anchor() + ":/n" +
                                std::to_string(count) + "\n\n");
        (void)!::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Reading to the end finishes one load before the next is asked for, so the count of
        // accepted loads does not depend on timing.
        const std::string answer = read_to_end(socket);
        ::close(socket);
        if (answer.rfind("OK ", 0) == 0) {
            ++accepted;
        } else {
            refusal = answer;
        }
    }
    // The first check is on the number accepted, the second on the wording of the last refusal.
    // With 4 accepted, the other 20,996 requests were turned away.
    EXPECT_EQ(accepted, 4);
    EXPECT_EQ(refusal, "FAIL Too many loads of the speech driver for one process (4)\n");
    // An exact count: the four loads cost one descriptor each and the refused ones left none
    // behind.
    EXPECT_EQ(descriptors_of(driver).all, before.all + 4) << "one process descriptor a load";
    // Its loads end with it, and their descriptors with them.
    other.reset();
    // The count must come back to `before`, which shows that the four loads went when their
    // process ended, with no UNLOAD sent.
    expect_next_logon_announced("after 21,000 loads");
}

TEST_F(DriverBounds, SigtermEndsTheDriverWhileItSpeaks) {
    // READ runs in the background, so the signal can be sent while its request is under way.
    std::unique_ptr<RunningProgram> reading =
        sandbox.start_read(std::string(40, 'a') + ". Hello there, a long text to speak.");
    ::kill(driver, SIGTERM);
    EXPECT_TRUE(wait_until_gone(driver));
    const ProgramResult read = reading->finish();
    // Any status but -1 will do, since READ may have had its answer or lost the driver first. What
    // matters is that it does not hang.
    EXPECT_NE(read.exit_status, -1) << "READ did not end";
}

}  // namespace
}  // namespace kevorta::speech::testing

namespace kevorta::speech::testing {
namespace {

// A text of a megabyte and more: READ hands over what the driver takes,
// settings included, and the first part is spoken.
TEST(LongTexts, AMegabyteAndMoreIsAcceptedAndItsFirstPartSpoken) {
    // The sizes are one megabyte exactly, one byte more, and two megabytes, so a limit at the
    // megabyte is met from both sides.
    for (const std::size_t size :
         {std::size_t{1048576}, std::size_t{1048577}, std::size_t{2 * 1048576}}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        // A sandbox for each size keeps the log and the single WAV file expected below free of the
        // earlier rounds.
        SpeechSandbox sandbox;
        const std::string log = sandbox.scratch() + "/speech.log";
        sandbox.environment()["KEVORTA_LOG"] = log;
        ASSERT_EQ(sandbox.sbtalker().exit_status, 0);
        // The phrase is 14 characters long, and one copy more than the whole quotient is enough to
        // reach the size. For 1048576 that is 74899 copies or 1048586 characters, which resize
        // then trims to the exact size.
        std::string text = repeated("Hello caller. ", static_cast<int>(size / 14 + 1));
        text.resize(size);
        const ProgramResult read = sandbox.read(text);
        EXPECT_EQ(read.exit_status, 0) << read.standard_error;
        // Two limits give two messages, told apart by the case of "text": this one, and the one
        // below that names the cap on spoken characters. Both must reach the user.
        EXPECT_TRUE(contains(read.standard_error, "READ: text longer than "))
            << read.standard_error;
        EXPECT_TRUE(contains(read.standard_error, "READ: Text longer than " +
                                                      std::to_string(max_spoken_characters) +
                                                      " characters: the rest is not spoken"))
            << read.standard_error;
        // The driver does not take the whole text, and READ must not report that as a failed
        // write.
        EXPECT_FALSE(contains(read.standard_error, "Broken pipe")) << read.standard_error;
        const std::string logged = file_bytes_or_empty(log);
        // The log gives the full size of the text, not the size after the cut.
        EXPECT_TRUE(contains(logged, "text of " + std::to_string(size) + " bytes cut to its first"))
            << logged;
        ASSERT_EQ(sandbox.wav_files().size(), 1u);
        const std::optional<Wave> wave = read_wav(sandbox.wav_files()[0]);
        ASSERT_TRUE(wave);
        // 1,500 characters of "Hello caller." are well over a minute of speech.
        EXPECT_GT(static_cast<double>(wave->samples.size()) / wave->rate, 30.0);
        // There is no fixture to take the driver down, so each round does it and checks that it
        // worked.
        EXPECT_EQ(sandbox.remove().exit_status, 0);
    }
}

}  // namespace
}  // namespace kevorta::speech::testing
