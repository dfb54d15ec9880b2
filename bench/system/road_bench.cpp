// Every figure of a logon's cost side by side, in one run: KE-VORTA against
// what a sysop could do by hand, interleaved run by run, medians printed.
//
//   road_bench [--programs DIR] [--runs N] [--rows LIST] [--voice NAME]
//
// DIR holds ke-vorta, kvcommand and speech/ (default: this build's bin/), so
// that two builds can be measured the same way. Every driver runs in a
// private runtime directory; the device-mode figures use a private
// PulseAudio with a null sink (skipped, and said so, without pulseaudio).
// LIST picks rows by number (1 to 7, as printed), e.g. --rows 3,4; rows 6
// and 7 (ten callers at once in device mode, about a minute each) only
// when asked for. NAME is the voice setting every driver speaks with (the
// default voice without it). The do-nothing COMSPEC of row 1 moves nothing, so FINAL.TXT is taken
// from the node before each door run (outside the timing), as a real node is.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "by_hand_script.h"
#include "runtime/host/process.h"
#include "runtime/host/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Environment = std::map<std::string, std::string>;

// The macro paths are fixed at compile time, so the finished program still needs the source tree:
// make_node copies its sample files from there at every run.
const std::string source_dir = KEVORTA_SOURCE_DIR;
const std::string bench_dir = std::string(KEVORTA_BINARY_DIR) + "/bench";

// Failures travel as an exception up to main, which prints the text and returns 1. On the way the
// destructors of PulseSink and Scratch run, so the private sound server is killed and the
// temporary directory removed.
[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error(why);
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
        fail("cannot write " + path.string());
    }
}

// A file that is missing or unreadable gives an empty string, not an error. running and driver_in
// count on that, since a process can vanish between being listed and being read.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Takes a copy, so the sort leaves the caller's order alone. An even count averages the two middle
// values: 10, 1, 3, 2 sorts to 1, 2, 3, 10 and gives (2 + 3) / 2 = 2.5. No values give 0.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A process under way and the moment just before it was started, the zero point for the figures
// taken from it.
struct Started {
    pid_t pid = -1;
    Clock::time_point at;
};

// A program with its own environment and directory, its standard input and
// output as given (-1: ours).
Started start_with(const std::vector<std::string>& argv, const Environment& environment,
                   const fs::path& directory, int input, int output) {
    kevorta::host::ChildSetup setup;
    // Its own peak memory, not the benchmark's, is what wait4 tells.
    setup.own_memory = true;
    // An empty argv throws here, through at(), before anything is started.
    setup.program = argv.at(0);
    setup.arguments = argv;
    // The map is all that is put in: nothing of the benchmark's own environment is added here, so
    // even PATH has to come from the caller.
    for (const auto& [name, value] : environment) {
        setup.environment.push_back(name + "=" + value);
    }
    setup.input = input;
    setup.output = output;
    // Errors go where the output goes. This is how the sound server's messages reach server.log,
    // which PulseSink quotes when the server does not come up.
    setup.error_output = output;
    setup.directory = directory.string();
    Started started;
    // The clock is read before the start, so the cost of creating the process counts in every
    // figure.
    started.at = Clock::now();
    const kevorta::host::StartedChild child = kevorta::host::start_child(setup);
    if (child.process < 0) {
        fail(argv[0] + ": " + std::strerror(child.errno_value));
    }
    started.pid = child.process;
    return started;
}

// The same with its standard streams on /dev/null (or its output appended
// to `output`, its input from `input`).
Started start(const std::vector<std::string>& argv, const Environment& environment,
              const fs::path& directory, const std::string& output = "/dev/null",
              const std::string& input = "/dev/null") {
    const kevorta::host::UniqueFd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    // Appending keeps what a log already holds, and O_CREAT makes one that is not there yet; for
    // the default /dev/null neither matters.
    const kevorta::host::UniqueFd out(
        ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!in.valid() || !out.valid()) {
        fail("cannot open " + (in.valid() ? output : input) + ": " + std::strerror(errno));
    }
    return start_with(argv, environment, directory, in.get(), out.get());
}

struct Ended {
    int status = -1;
    Clock::time_point at;
    long peak_kib = 0;  // the largest of the process and the children it waited for
};

// Blocks until the process ends and reaps it, so it may be called once per pid. A signal that
// interrupts the wait just starts it again.
Ended wait_for(pid_t pid) {
    Ended ended;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            fail("wait4: " + std::string(std::strerror(errno)));
        }
    }
    ended.at = Clock::now();
    // One number for both kinds of end, as a shell gives it: the exit code, or 128 plus the
    // signal. A program killed by SIGKILL (9) shows as 137, so a crash is non-zero too and fails a
    // timed_run.
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Linux gives ru_maxrss in KiB already, so it is stored as it comes; format_mib does the
    // division for the table.
    ended.peak_kib = usage.ru_maxrss;
    return ended;
}

// Runs to the end; the wall time in ms, or a failure when it did not exit 0.
double timed_run(const std::vector<std::string>& argv, const Environment& environment,
                 const fs::path& directory, long* peak_kib = nullptr) {
    // The time runs from just before the process is created until its end has been collected;
    // opening /dev/null for its streams falls outside.
    const Started started = start(argv, environment, directory);
    const Ended ended = wait_for(started.pid);
    if (ended.status != 0) {
        fail(argv[0] + " exited with " + std::to_string(ended.status));
    }
    if (peak_kib != nullptr) {
        *peak_kib = ended.peak_kib;
    }
    return milliseconds(ended.at - started.at);
}

// One field of /proc/PID/status, for lines such as "VmHWM:     1234 kB", which gives 1234. The
// result is -1 when the process is gone or has no such field; peak_memory drops that for the
// player and the workers by taking the maximum with 0.
long status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The colon belongs to the match, so that asking for Seccomp does not find
        // Seccomp_filters.
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// Exists and has not ended (a zombie has).
bool running(pid_t pid) {
    // The state letter stands two places after the parenthesis that closes the command name. The
    // name may itself hold spaces and parentheses, so the last one is looked for: in "12 (a) b) S
    // 1" that leads to S. A process that is gone has no file, hence no parenthesis, and counts as
    // not running.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The kernel lists the children of a thread as pids with spaces between; the path names the
// process's main thread. A process that has ended gives an empty list.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    for (pid_t child; list >> child;) {
        children.push_back(child);
    }
    return children;
}

// The speech driver serving `runtime`: named kevorta-speech, and started with
// that runtime directory in its environment.
std::optional<pid_t> driver_in(const fs::path& runtime) {
    // With an error code, a /proc that cannot be opened makes an empty loop in place of an
    // exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Processes are the entries whose names are all digits; others, such as self, are passed
        // over.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // The kernel ends comm with a newline and keeps at most 15 characters of a name; this one
        // has 14, so it can be compared whole.
        if (read_file(entry.path() / "comm") != "kevorta-speech\n") {
            continue;
        }
        // Entries in environ end in a zero byte, and the search includes it: a runtime directory
        // /tmp/x/runtime is not found in /tmp/x/runtime2. The text matches both
        // KEVORTA_RUNTIME_DIR and XDG_RUNTIME_DIR, which door_environment sets to the same path.
        // This keeps another driver on the machine from being taken for the benchmark's.
        const std::string environment = read_file(entry.path() / "environ");
        if (environment.find("RUNTIME_DIR=" + runtime.string() + '\0') != std::string::npos) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return std::nullopt;
}

// A temporary directory that lives as long as the object. Removal errors are swallowed, because
// the destructor may be running while another failure is on its way to main.
class Scratch {
  public:
    Scratch() {
        std::string pattern = fs::temp_directory_path().string() + "/ke-vorta-road-XXXXXX";
        // mkdtemp replaces the X's in the string itself and creates the directory for its owner
        // alone, so the path is valid to keep after this call and not before.
        if (::mkdtemp(pattern.data()) == nullptr) {
            fail("mkdtemp");
        }
        path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Where the programs under test are. Bench fills in the first three from the --programs directory.
struct Programs {
    fs::path door;
    fs::path kvcommand;
    fs::path speech;
    // Taken from this build and not from --programs, so that two builds are compared with the same
    // command processor.
    fs::path nothing = bench_dir + "/kevorta_bench_nothing";
};

// A node directory with the sample drop file and template, configured for
// `speech` as its speech directory.
fs::path make_node(const fs::path& directory, const fs::path& speech) {
    // Both this and the copies accept what is there already, so preparing the same node again puts
    // the sample files back as they were.
    fs::create_directories(directory);
    fs::copy_file(source_dir + "/examples/DOOR.SYS", directory / "DOOR.SYS",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(source_dir + "/examples/WELCOME.TXT", directory / "WELCOME.TXT",
                  fs::copy_options::overwrite_existing);
    // Two lines with DOS line ends: the speech directory first, then the node's own.
    write_file(directory / "KE-VORTA.CFG", speech.string() + "\r\n" + directory.string() + "\r\n");
    return directory;
}

const char* const peer_script = kevorta::bench::by_hand_script;

// Empties the directory but keeps it, since its path is already in the environments given to the
// doors. A directory that cannot be opened is left as it is.
void clear_directory(const fs::path& directory) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        fs::remove_all(entry.path(), error);
    }
}

// The comparison adds 0 or 1 per entry, and both spellings of the extension count. Callers clear
// the directory first, so the result belongs to the run just made.
std::size_t wav_count(const fs::path& directory) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        count += entry.path().extension() == ".wav" || entry.path().extension() == ".WAV";
    }
    return count;
}

// One printed line, all of it text. The goal is there to be read: no code compares a figure with
// it. Rows without a peer use the columns freely: a skipped row gives its reason as the goal, and
// ten_callers puts lengths of audio under peer and ratio.
struct Row {
    std::string figure;
    std::string ours;
    std::string peer;
    std::string ratio;
    std::string goal;
};

// Two decimals below 100 and none from there on: 99.5 becomes "99.50" and 123.4 becomes "123". The
// unit follows directly, so its leading space is the caller's to give.
std::string format(double value, const char* unit = "") {
    char text[64];
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f%s" : "%.2f%s", value, unit);
    return text;
}

// From KiB to MiB with one decimal: 1536 gives "1.5".
std::string format_mib(double kib) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", kib / 1024);
    return text;
}

// A private PulseAudio with one null sink and its monitor recorded, so that
// the first sample of speech can be seen arriving.
class PulseSink {
  public:
    // Starts the server, waits until it answers, then starts the recorder. When a step before the
    // recorder does not work out, the reason goes into problem_ and the object stays usable as a
    // "skipped" mark; the rows test problem() before they ask for anything else.
    explicit PulseSink(const fs::path& base) : base_(base) {
        for (const char* sub : {"runtime", "home", "state"}) {
            fs::create_directories(base_ / sub);
        }
        socket_ = (base_ / "native").string();
        // Home, configuration, runtime and state all lie under the base directory, and the bus
        // address names a socket that nothing here creates. The server therefore shares neither
        // settings nor files with a sound server of the user's.
        environment_ = {{"PATH", "/usr/bin:/bin"},
                        {"HOME", (base_ / "home").string()},
                        {"XDG_CONFIG_HOME", (base_ / "home").string()},
                        {"XDG_RUNTIME_DIR", (base_ / "runtime").string()},
                        {"PULSE_RUNTIME_PATH", (base_ / "runtime").string()},
                        {"PULSE_STATE_PATH", (base_ / "state").string()},
                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (base_ / "no-bus").string()}};
        const char* pulseaudio = "/usr/bin/pulseaudio";
        if (::access(pulseaudio, X_OK) != 0 || ::access("/usr/bin/parec", X_OK) != 0) {
            problem_ = "pulseaudio or parec is not installed";
            return;
        }
        // The sink's name, rate and channel count have to agree with what start_recorder asks of
        // parec (road.monitor, 16000, one channel), and count_window takes its 160 samples from
        // the same rate. The server is kept from leaving when idle, as the sink stands unused
        // between runs.
        server_ = start({pulseaudio, "-n", "--daemonize=no", "--system=false",
                         "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                         "--disable-shm=yes", "-F", "/dev/null", "--log-target=stderr",
                         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                         "--load=module-null-sink sink_name=road rate=16000 channels=1"},
                        environment_, base_, (base_ / "server.log").string())
                      .pid;
        // The server is started without waiting for it, so its socket appears some time later; a
        // connection that succeeds is the sign that it is listening.
        const auto give_up = Clock::now() + std::chrono::seconds(20);
        while (!can_connect() && Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!can_connect()) {
            problem_ = "pulseaudio did not start: " + read_file(base_ / "server.log");
            return;
        }
        // Has to come before start_recorder, which hands this environment to parec. It also makes
        // server() valid, which throws while the entry is missing.
        environment_["PULSE_SERVER"] = "unix:" + socket_;
        start_recorder();
    }
    ~PulseSink() {
        // The order matters. The reader thread is usually blocked in read, where it cannot see the
        // flag; killing the recorder closes the pipe's writing end, and read then returns 0. After
        // that the join can finish, and the pipe is closed last because the thread reads from it
        // until then.
        stopping_ = true;
        // Both stay at -1 when they were not started. The test is essential: kill with -1 would
        // signal every process the user may signal.
        for (pid_t* pid : {&recorder_, &server_}) {
            if (*pid > 0) {
                ::kill(*pid, SIGKILL);
                ::waitpid(*pid, nullptr, 0);
            }
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        if (pipe_ >= 0) {
            ::close(pipe_);
        }
    }
    // Empty when the sink works. Callers check it before they use server(), which has no address
    // to give otherwise.
    const std::string& problem() const { return problem_; }
    const std::string& server() const { return environment_.at("PULSE_SERVER"); }

    // From now on, the first sound is noted; waits for some silence first so
    // that a tail of the last text does not count.
    void arm() {
        // The 10 seconds are a limit on the wait, not an error: with sound still coming in, the
        // sink is armed all the same. Before the first sound, last_sound_ is the clock's zero,
        // long past, so there is nothing to wait for.
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() - last_sound() < std::chrono::milliseconds(150) &&
               Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The reader thread looks at both values under the same lock. Clearing first_sound_ is
        // what makes a later arm() count anew, as armed_ stays true from the first call on.
        const std::lock_guard<std::mutex> held(mutex_);
        armed_ = true;
        first_sound_.reset();
    }
    // Empty when no sound has come in since arm().
    std::optional<Clock::time_point> first_sound() {
        const std::lock_guard<std::mutex> held(mutex_);
        return first_sound_;
    }
    // Seconds of speech heard since the last call: hundredths of a second
    // that are not silence, the measure a WAV file is given too.
    double take_speaking_seconds() {
        const std::lock_guard<std::mutex> held(mutex_);
        // A hundred windows make a second, so 250 loud ones are 2.5 s. The count starts again from
        // 0, which is why ten_callers calls this once and drops the result before its doors start.
        const double seconds = static_cast<double>(loud_windows_) / 100;
        loud_windows_ = 0;
        return seconds;
    }
    // Waits until the sink has been silent for a while (the tail of a text in).
    void wait_for_silence() {
        // Each block with a non-zero sample moves last_sound_ forward, so the wait ends 300 ms
        // after the latest. That is twice what arm() asks for, and here too 10 seconds are the
        // most it takes.
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() - last_sound() < std::chrono::milliseconds(300) &&
               Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

  private:
    bool can_connect() const {
        // Tries one connection and closes it again; while the server is not listening yet, connect
        // fails and the constructor tries later.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts as zeros and the copy leaves the last byte out, so the path stays
        // terminated.
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        const bool connected =
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    Clock::time_point last_sound() {
        const std::lock_guard<std::mutex> held(mutex_);
        return last_sound_;
    }

    void start_recorder() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            fail("pipe");
        }
        // Its standard input and error stay ours.
        recorder_ = start_with({"/usr/bin/parec", "--device=road.monitor", "--format=s16le",
                                "--rate=16000", "--channels=1", "--raw", "--latency-msec=5"},
                               environment_, base_, -1, ends[1])
                        .pid;
        ::close(ends[1]);
        // The recorder now holds the one writing end, the parent's copy being closed. That is what
        // turns the recorder's death into an end of file for the reader thread; with a copy left
        // open here, the join in the destructor would wait for ever.
        pipe_ = ends[0];
        // The thread works on this object's members, so it has to end before they do; the
        // destructor joins it.
        reader_ = std::thread([this] {
            std::int16_t samples[512];
            while (!stopping_) {
                const ssize_t got = ::read(pipe_, samples, sizeof samples);
                // Zero means that the recorder is gone, below zero is an error; either ends the
                // thread.
                if (got <= 0) {
                    return;
                }
                // One time stands for the whole block, taken as it arrives. A full block of 512
                // samples is 32 ms of sound at 16000 a second, and the recorder's own delay is
                // part of every time noted.
                const auto now = Clock::now();
                bool sound = false;
                std::size_t loud = 0;
                for (ssize_t index = 0; index < got / 2; ++index) {
                    // Two measures in one pass. Any sample that is not zero counts as sound, for
                    // the first-sample time and the waits for silence; the length of speech counts
                    // windows above a level. count_window stands in a statement of its own because
                    // it must see every sample, which a short-circuited || would prevent.
                    sound = sound || samples[index] != 0;
                    loud += count_window(samples[index]);
                }
                if (loud != 0) {
                    // The lock is taken when there is something to add, so silence costs the
                    // threads no contention.
                    const std::lock_guard<std::mutex> held(mutex_);
                    loud_windows_ += loud;
                }
                if (sound) {
                    const std::lock_guard<std::mutex> held(mutex_);
                    last_sound_ = now;
                    // The first block after arm() sets the time, and later ones leave it alone
                    // until the next arm().
                    if (armed_ && !first_sound_) {
                        first_sound_ = now;
                    }
                }
            }
        });
    }

    // One when a sample closes a hundredth of a second that was not silence.
    std::size_t count_window(std::int16_t sample) {
        // Scales the sample to -1..1, the same scale wav_speaking_seconds uses.
        const double level = sample / 32768.0;
        window_energy_ += level * level;
        // 160 samples are a hundredth of a second at 16000 a second. The sum and the count are
        // members, so a window may begin in one read of the pipe and end in a later one.
        if (++window_samples_ < 160) {
            return 0;
        }
        // The root mean square of the window against 1% of full scale: a steady level of 328
        // (0.01001) is loud, one of 327 (0.00998) is not.
        const bool loud = std::sqrt(window_energy_ / window_samples_) > 0.01;
        window_energy_ = 0;
        window_samples_ = 0;
        return loud ? 1 : 0;
    }

    fs::path base_;
    std::string socket_;
    // Empty as long as the sink is usable, otherwise the reason shown in the skipped rows.
    std::string problem_;
    Environment environment_;
    pid_t server_ = -1;
    pid_t recorder_ = -1;
    // The reading end of the recorder's output, or -1 when no recorder was started; the destructor
    // closes it.
    int pipe_ = -1;
    std::thread reader_;
    // Atomic because the destructor sets it while the reader thread tests it without the lock.
    std::atomic<bool> stopping_{false};
    // Guards the four values both threads touch: armed_, last_sound_, first_sound_ and
    // loud_windows_.
    std::mutex mutex_;
    bool armed_ = false;
    Clock::time_point last_sound_{};
    std::optional<Clock::time_point> first_sound_;
    double window_energy_ = 0;  // the reader thread's own
    std::size_t window_samples_ = 0;
    std::size_t loud_windows_ = 0;
};

// The sample rate in the 44-byte header of a WAV file the driver wrote
// (16-bit mono, at the voice's rate).
std::uint32_t wav_rate(const std::string& bytes) {
    // The rate lies at byte 24 of the header, four bytes long; memcpy reads it without asking
    // anything of its alignment. A file too short for a header, or a rate of 0, counts as 16000,
    // so that wav_seconds does not divide by zero.
    std::uint32_t rate = 0;
    if (bytes.size() >= 44) {
        std::memcpy(&rate, bytes.data() + 24, 4);
    }
    return rate == 0 ? 16000 : rate;
}

// Seconds of speech in a WAV file the driver wrote: its hundredths of a
// second that are not silence.
double wav_speaking_seconds(const fs::path& path) {
    const std::string bytes = read_file(path);
    // A hundredth of a second in bytes, at two bytes a sample: 16000 gives 320 and 22050 gives
    // 440.
    const std::size_t window = 2 * (wav_rate(bytes) / 100);
    std::size_t loud = 0;
    // Starts behind the header and takes whole windows; a shorter rest at the end is not counted.
    for (std::size_t start = 44; start + window <= bytes.size(); start += window) {
        double energy = 0;
        for (std::size_t at = start; at < start + window; at += 2) {
            std::int16_t sample = 0;
            std::memcpy(&sample, bytes.data() + at, 2);
            energy += (sample / 32768.0) * (sample / 32768.0);
        }
        // The same level as in PulseSink::count_window. The two have to stay equal, because
        // ten_callers sets the seconds heard at the sink against the seconds in the files.
        loud += std::sqrt(energy / static_cast<double>(window / 2)) > 0.01;
    }
    return static_cast<double>(loud) / 100;
}

// The whole length of such a file, silences included: what a device plays.
double wav_seconds(const fs::path& path) {
    const std::string bytes = read_file(path);
    // The header taken off, two bytes a sample, divided by the rate: 32044 bytes at 16000 are 1
    // second. A file with nothing behind its header gives 0.
    return bytes.size() <= 44 ? 0 : static_cast<double>(bytes.size() - 44) / 2 / wav_rate(bytes);
}

// What the command line sets. Rows 6 and 7 are missing from the default because they take about a
// minute each.
struct Options {
    fs::path programs = std::string(KEVORTA_BINARY_DIR) + "/bin";
    int runs = 11;
    std::string rows = "12345";
    std::string voice;  // the voice setting's; the default voice when empty
};

Options parse(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        // An option in last place has no value to take; it falls through to the usage message, as
        // an unknown one does.
        if (argument == "--programs" && index + 1 < argc) {
            options.programs = argv[++index];
        } else if (argument == "--rows" && index + 1 < argc) {
            options.rows = argv[++index];
        } else if (argument == "--runs" && index + 1 < argc) {
            // At least one, also when the value is no number, for which atoi gives 0. The loops
            // then measure something and the medians have a value.
            options.runs = std::max(1, std::atoi(argv[++index]));
        } else if (argument == "--voice" && index + 1 < argc) {
            options.voice = argv[++index];
        } else {
            fail("usage: road_bench [--programs DIR] [--runs N] [--rows LIST] [--voice NAME]");
        }
    }
    return options;
}

// Holds the directories and paths that the rows share and makes one Row per figure. The measuring
// loops that begin below zero run the first rounds as warm-up and do not record them, so that cold
// caches do not enter the median.
class Bench {
  public:
    explicit Bench(const Options& options) : options_(options) {
        programs_.door = options.programs / "ke-vorta";
        programs_.kvcommand = options.programs / "kvcommand";
        programs_.speech = options.programs / "speech";
        // Passed to every program as its runtime directory, and the mark by which driver_in tells
        // this benchmark's driver from others.
        runtime_ = scratch_.path() / "runtime";
        fs::create_directories(runtime_);
        // Owner only, as a runtime directory is expected to be.
        fs::permissions(runtime_, fs::perms::owner_all);
        speech_ = scratch_.path() / "speech";
        wav_ = scratch_.path() / "wav";
        fs::create_directories(speech_);
        fs::create_directories(wav_);
        write_file(scratch_.path() / "by-hand.sh", peer_script);
    }

    // The door's environment as a BBS gives it; `speech` as KEVORTA_SPEECH.
    Environment door_environment(const std::string& comspec, const std::string& speech) const {
        Environment environment = {
            {"PATH", programs_.speech.string() + ":/usr/bin:/bin"},
            {"KEVORTA_CONSOLE", "none"},
            {"COMSPEC", comspec},
            {"KEVORTA_SPEECH", speech},
            {"KEVORTA_RUNTIME_DIR", runtime_.string()},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"HOME", scratch_.path().string()},
        };
        // Without --voice the variable is left out altogether, not set to an empty value, so the
        // driver's own default applies.
        if (!options_.voice.empty()) {
            environment["KEVORTA_VOICE"] = options_.voice;
        }
        return environment;
    }

    // Compares starts of processes: the door's whole run with a shell that starts seven programs
    // one after the other.
    Row door_against_seven_starts() {
        const fs::path node = make_node(scratch_.path() / "quiet", speech_);
        const Environment door = door_environment("/bin/true", "wav:" + wav_.string());
        const Environment shell = {{"PATH", "/usr/bin:/bin"}};
        std::string seven;
        for (int start = 0; start < 7; ++start) {
            // Written with its path because a plain true is a shell builtin and would start no
            // process.
            seven += "/bin/true\n";
        }
        std::vector<double> ours;
        std::vector<double> peer;
        // With the default of 11 this makes 220 recorded rounds.
        const int runs = options_.runs * 20;  // cheap: many runs, steadier medians
        for (int run = -2; run < runs; ++run) {
            // A node finds no FINAL.TXT at a logon: the last one's MOVE took
            // it. COMSPEC here moves nothing, so it goes outside the timing.
            std::error_code ignored;
            fs::remove(node / "FINAL.TXT", ignored);
            // Door and shell take turns within a round, so a change in the machine's load falls on
            // both medians alike.
            const double door_ms = timed_run({programs_.door.string(), "WELCOME.TXT"}, door, node);
            const double shell_ms = timed_run({"/bin/sh", "-c", seven}, shell, node);
            if (run >= 0) {
                ours.push_back(door_ms);
                peer.push_back(shell_ms);
            }
        }
        return ratio_row("door, do-nothing COMSPEC / sh starting seven /bin/true", median(ours),
                         median(peer), "<= 1.10");
    }

    Row whole_road_into_wav() {
        const fs::path node = make_node(scratch_.path() / "road", speech_);
        const Environment door =
            door_environment(programs_.kvcommand.string(), "wav:" + wav_.string());
        const Environment shell = {{"PATH", "/usr/bin:/bin"}};
        std::vector<double> ours;
        std::vector<double> peer;
        for (int run = -1; run < options_.runs; ++run) {
            // Cleared before each of the two runs, so that the count of one afterwards proves that
            // this very run wrote its file; an exit status of 0 alone would not.
            clear_directory(wav_);
            const double door_ms = timed_run({programs_.door.string(), "WELCOME.TXT"}, door, node);
            if (wav_count(wav_) != 1) {
                fail("the door wrote no WAV file");
            }
            clear_directory(wav_);
            // The script's two arguments are the node, where it finds the drop file and template,
            // and the directory for its WAV file.
            const double shell_ms = timed_run({"/bin/sh", (scratch_.path() / "by-hand.sh").string(),
                                               node.string(), wav_.string()},
                                              shell, node);
            if (wav_count(wav_) != 1) {
                fail("the sed + flite script wrote no WAV file (is flite installed?)");
            }
            if (run >= 0) {
                ours.push_back(door_ms);
                peer.push_back(shell_ms);
            }
        }
        return ratio_row("whole road into a WAV / sed + flite -voice slt script", median(ours),
                         median(peer), "<= 0.80");
    }

    Row first_sample(PulseSink& sink) {
        const std::string figure = "door start to first sample, device mode (ms)";
        // Without a sound server the row is still printed, with the reason in the goal column, and
        // the run goes on.
        if (!sink.problem().empty()) {
            return {figure, "skipped", "", "", sink.problem()};
        }
        const fs::path node = make_node(scratch_.path() / "device", speech_);
        Environment door = door_environment(programs_.kvcommand.string(), "device");
        door["PULSE_SERVER"] = sink.server();
        std::vector<double> times;
        for (int run = -1; run < options_.runs; ++run) {
            // Before the start, since a sound that came in earlier would be noted as this run's.
            sink.arm();
            const Started started = start({programs_.door.string(), "WELCOME.TXT"}, door, node);
            const Ended ended = wait_for(started.pid);
            // Asked for once the door has ended, which is not itself timed here: the figure is the
            // moment the reader thread noted, less the start. A door that exits before any sound
            // was recorded counts as a failure.
            const std::optional<Clock::time_point> sound = sink.first_sound();
            if (ended.status != 0 || !sound) {
                fail("the door spoke nothing into the sound server (exit " +
                     std::to_string(ended.status) + ")");
            }
            if (run >= 0) {
                times.push_back(milliseconds(*sound - started.at));
            }
        }
        return {figure, format(median(times)), "", "", "<= 40"};
    }

    // The length of what the WAV directory holds: one announcement, as the
    // voice makes it.
    double wav_directory_milliseconds() const {
        // Adds up every file in the directory, so callers clear it and make one run first. A total
        // of zero fails, as the rows subtracting it would otherwise report the whole run as delay.
        double milliseconds_of_sound = 0;
        for (const auto& entry : fs::directory_iterator(wav_)) {
            milliseconds_of_sound += 1000 * wav_seconds(entry.path());
        }
        if (milliseconds_of_sound <= 0) {
            fail("the announcement was written into no WAV file");
        }
        return milliseconds_of_sound;
    }

    // How long the door holds the BBS beyond its announcement's sound: its
    // run in device mode, each logon starting its own driver, less the
    // length of the same announcement as the voice makes it (its WAV file).
    Row held_beyond_audio(PulseSink& sink) {
        const std::string figure = "door held beyond its audio, device mode (ms)";
        if (!sink.problem().empty()) {
            return {figure, "skipped", "", "", sink.problem()};
        }
        const fs::path node = make_node(scratch_.path() / "held", speech_);
        // One untimed run into a WAV file gives the length of the sound, which serves for all the
        // device runs below.
        clear_directory(wav_);
        (void)timed_run({programs_.door.string(), "WELCOME.TXT"},
                        door_environment(programs_.kvcommand.string(), "wav:" + wav_.string()),
                        node);
        const double audio_ms = wav_directory_milliseconds();
        Environment door = door_environment(programs_.kvcommand.string(), "device");
        door["PULSE_SERVER"] = sink.server();
        std::vector<double> held;
        for (int run = -1; run < options_.runs; ++run) {
            // Lets the last run's tail die away before the next door starts; the wait falls
            // outside the timing.
            sink.wait_for_silence();
            const double door_ms = timed_run({programs_.door.string(), "WELCOME.TXT"}, door, node);
            if (run >= 0) {
                // A door that runs 5120 ms for an announcement of 5000 ms was held for 120 ms.
                held.push_back(door_ms - audio_ms);
            }
        }
        return {figure, format(median(held)), "", "", "<= 150"};
    }

    // The same for READ alone, the one command that waits for the sound:
    // each logon's SBTALKER starts a driver, READ's run less the length of
    // the announcement's WAV file.
    Row read_held_beyond_audio(PulseSink& sink) {
        const std::string figure = "READ held beyond its audio, device mode (ms)";
        if (!sink.problem().empty()) {
            return {figure, "skipped", "", "", sink.problem()};
        }
        const fs::path node = make_node(scratch_.path() / "read-held", speech_);
        const fs::path text = scratch_.path() / "read-held.txt";
        write_file(text, read_file(node / "WELCOME.TXT"));
        // No door runs in this row, so COMSPEC stays empty; the two environments differ in where
        // the speech goes.
        Environment into_wav = door_environment("", "wav:" + wav_.string());
        Environment device = door_environment("", "device");
        device["PULSE_SERVER"] = sink.server();
        // One logon's speech commands in their order: load the driver, read, remove it. The time
        // returned is READ's alone, so neither loading nor removing enters the figure.
        const auto logon = [&](const Environment& speech) {
            timed_run({(programs_.speech / "SBTALKER").string(), "/DBLASTER"}, speech, speech_);
            // READ takes the text from its standard input, hence the call to start with an input
            // file where the other two use timed_run.
            const Started read = start({(programs_.speech / "READ").string()}, speech, speech_,
                                       "/dev/null", text.string());
            const Ended ended = wait_for(read.pid);
            if (ended.status != 0) {
                fail("READ failed (exit " + std::to_string(ended.status) + ")");
            }
            timed_run({(programs_.speech / "REMOVE").string()}, speech, speech_);
            return milliseconds(ended.at - read.at);
        };
        clear_directory(wav_);
        (void)logon(into_wav);
        const double audio_ms = wav_directory_milliseconds();
        std::vector<double> held;
        for (int run = -1; run < options_.runs; ++run) {
            sink.wait_for_silence();
            // The same three commands as the run that made the WAV file, so the two differ in the
            // output and not in the work.
            const double read_ms = logon(device);
            if (run >= 0) {
                held.push_back(read_ms - audio_ms);
            }
        }
        return {figure, format(median(held)), "", "", "<= 150"};
    }

    Row peak_memory(PulseSink& sink) {
        const std::string figure = "peak RSS MB: door / kvcommand / driver / player / worker";
        const fs::path node = make_node(scratch_.path() / "memory", speech_);
        // Memory varies less than time, so a third of the runs is enough, though not fewer than
        // three: 11 runs give 3.
        const int runs = std::max(3, options_.runs / 3);
        std::vector<double> door;
        std::vector<double> command;
        std::vector<double> driver;
        std::vector<double> player;
        std::vector<double> worker;
        // This row is not skipped without a sound server: it then measures the driver writing WAV
        // files, and its goal column says so.
        const bool device = sink.problem().empty();
        Environment speech = door_environment("", device ? "device" : "wav:" + wav_.string());
        if (device) {
            speech["PULSE_SERVER"] = sink.server();
        }
        // The template as it stands, its fields not filled in, is the text READ gets on its
        // standard input below.
        write_file(speech_ / "FINAL.TXT", read_file(node / "WELCOME.TXT"));
        for (int run = 0; run < runs; ++run) {
            long kib = 0;
            // A static do-nothing COMSPEC, so that the figure is the door's own.
            timed_run({programs_.door.string(), "WELCOME.TXT"},
                      door_environment(programs_.nothing.string(), "wav:" + wav_.string()), node,
                      &kib);
            door.push_back(static_cast<double>(kib));
            timed_run({programs_.kvcommand.string(), "/C", "CD " + node.string()},
                      door_environment("", "wav:" + wav_.string()), node, &kib);
            command.push_back(static_cast<double>(kib));

            timed_run({(programs_.speech / "SBTALKER").string(), "/DBLASTER"}, speech, speech_);
            // SBTALKER has ended by now and the driver is not our child, so it is looked up in
            // /proc by name and runtime directory.
            const std::optional<pid_t> resident = driver_in(runtime_);
            if (!resident) {
                fail("no speech driver found after SBTALKER");
            }
            const Started read = start({(programs_.speech / "READ").string()}, speech, speech_,
                                       "/dev/null", (speech_ / "FINAL.TXT").string());
            // The player is the driver's child while the text is spoken, and
            // its synthesis workers are the player's; a high-water mark only
            // grows, the last one read is the peak.
            long player_kib = 0;
            long worker_kib = 0;
            // waitpid gives 0 as long as READ runs and reaps it when it ends, so the loop samples
            // for as long as the text is being read, with half a millisecond between rounds.
            while (::waitpid(read.pid, nullptr, WNOHANG) == 0) {
                for (const pid_t child : children_of(*resident)) {
                    // A child may end between the listing and the reading; the -1 this gives is
                    // lost in the maximum.
                    player_kib = std::max(player_kib, status_kib(child, "VmHWM"));
                    for (const pid_t grandchild : children_of(child)) {
                        worker_kib = std::max(worker_kib, status_kib(grandchild, "VmHWM"));
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            worker.push_back(static_cast<double>(worker_kib));
            // Read before REMOVE, while the driver still has a /proc entry.
            driver.push_back(static_cast<double>(status_kib(*resident, "VmHWM")));
            // No player seen is an error, since the figure would mean nothing; no worker seen is
            // let through as 0.
            if (player_kib <= 0) {
                fail("the speech driver started no player for the text");
            }
            player.push_back(static_cast<double>(player_kib));
            timed_run({(programs_.speech / "REMOVE").string()}, speech, speech_);
            // The next round must not begin while the old driver lives, or driver_in could return
            // the one that is leaving.
            while (running(*resident)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ::unlink((speech_ / "FINAL.TXT").c_str());
        clear_directory(wav_);
        return {figure,
                format_mib(median(door)) + " / " + format_mib(median(command)) + " / " +
                    format_mib(median(driver)) + " / " + format_mib(median(player)) + " / " +
                    format_mib(median(worker)),
                "", "",
                std::string("door <= 1.5, player and worker <= 8") + (device ? "" : " (WAV mode)")};
    }

    // Each caller has a node directory of its own, while the speech, runtime and WAV directories
    // are common to all ten.
    Row ten_nodes() {
        constexpr int nodes = 10;
        std::vector<fs::path> directories;
        for (int node = 1; node <= nodes; ++node) {
            directories.push_back(
                make_node(scratch_.path() / ("node" + std::to_string(node)), speech_));
        }
        const Environment door =
            door_environment(programs_.kvcommand.string(), "wav:" + wav_.string());
        std::vector<double> makespans;
        const int runs = std::max(3, options_.runs / 2);
        for (int run = -1; run < runs; ++run) {
            clear_directory(wav_);
            std::vector<Started> started;
            for (const fs::path& directory : directories) {
                started.push_back(start({programs_.door.string(), "WELCOME.TXT"}, door, directory));
            }
            Clock::time_point last{};
            // Waiting in the order of starting is enough here: a door that ended early gets too
            // late a time, but the last wait returns no sooner than the last door ends, and the
            // maximum is all that is used.
            for (const Started& one : started) {
                const Ended ended = wait_for(one.pid);
                if (ended.status != 0) {
                    fail("a door of the ten exited with " + std::to_string(ended.status));
                }
                last = std::max(last, ended.at);
            }
            // One file per door, so that no announcement was lost or overwritten in the crowd.
            if (wav_count(wav_) != nodes) {
                fail("the ten doors wrote " + std::to_string(wav_count(wav_)) + " WAV files");
            }
            if (run >= 0) {
                // From the first door's start to the last one's end, in seconds.
                makespans.push_back(milliseconds(last - started.front().at) / 1000);
            }
        }
        return {"ten nodes at once, shared speech directory: round makespan (s)",
                format(median(makespans)), "", "", "<= 0.7"};
    }

    // Ten callers logging on at once in device mode under one KEVORTA_READ:
    // how long each door holds its caller (median and the last) against the
    // length of one announcement and of all ten, and whether the sink heard
    // every text whole (its speech against that of the ten WAV files).
    Row ten_callers(PulseSink& sink, const std::string& read_end) {
        const std::string figure =
            "ten callers, device, KEVORTA_READ=" + read_end + ": hold median / last (s)";
        if (!sink.problem().empty()) {
            return {figure, "skipped", "", "", sink.problem()};
        }
        constexpr int nodes = 10;
        std::vector<fs::path> directories;
        for (int node = 1; node <= nodes; ++node) {
            directories.push_back(
                make_node(scratch_.path() / ("caller" + std::to_string(node)), speech_));
        }
        // The audio: the same ten texts into WAV files.
        clear_directory(wav_);
        double audio = 0;
        double longest = 0;
        const Environment wav =
            door_environment(programs_.kvcommand.string(), "wav:" + wav_.string());
        // One after the other, because this round serves to measure the texts and not the doors.
        for (const fs::path& directory : directories) {
            timed_run({programs_.door.string(), "WELCOME.TXT"}, wav, directory);
        }
        for (const auto& entry : fs::directory_iterator(wav_)) {
            // Speech without its silences, unlike the whole length used in the rows on holding:
            // the sink's count leaves silences out as well, and gaps between callers must not add
            // to what was heard.
            const double seconds = wav_speaking_seconds(entry.path());
            audio += seconds;
            longest = std::max(longest, seconds);
        }
        clear_directory(wav_);

        Environment door = door_environment(programs_.kvcommand.string(), "device");
        door["PULSE_SERVER"] = sink.server();
        door["KEVORTA_READ"] = read_end;
        sink.wait_for_silence();
        // Called to set the count back to zero; what was heard before belongs to other rows.
        sink.take_speaking_seconds();
        std::vector<Started> started;
        for (const fs::path& directory : directories) {
            started.push_back(start({programs_.door.string(), "WELCOME.TXT"}, door, directory));
        }
        // Each door's end is seen when it comes, in whatever order: the
        // doors take the node lock in an order of their own.
        std::vector<double> holds;
        std::vector<bool> ended(started.size(), false);
        // All doors are polled about once a millisecond, so each hold is exact to about that. A
        // blocking wait in starting order would charge a door that ended early with the time of a
        // slower one before it.
        while (holds.size() < started.size()) {
            for (std::size_t index = 0; index < started.size(); ++index) {
                int status = 0;
                // The flag is tested first, so that a door already reaped is not waited for again.
                if (ended[index] || ::waitpid(started[index].pid, &status, WNOHANG) == 0) {
                    continue;
                }
                ended[index] = true;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    fail("a door of the ten callers failed (wait status " + std::to_string(status) +
                         ")");
                }
                holds.push_back(milliseconds(Clock::now() - started[index].at) / 1000);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Under queued the driver goes on alone; its leaving ends the round.
        while (driver_in(runtime_)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The driver may be gone while the last sound is still on its way through the sink and the
        // recorder; counting now would lose that end.
        sink.wait_for_silence();
        const double heard = sink.take_speaking_seconds();
        char audio_text[96];
        // The length under "each" is that of the longest text, the one in all the sum of the ten.
        std::snprintf(audio_text, sizeof audio_text, "audio %.2f s each, %.1f s in all", longest,
                      audio);
        char heard_text[64];
        std::snprintf(heard_text, sizeof heard_text, "heard %.1f of %.1f s", heard, audio);
        return {
            figure,
            format(median(holds)) + " / " + format(*std::max_element(holds.begin(), holds.end())),
            audio_text, heard_text,
            read_end == "queued" ? "last < 1 s; heard = audio" : "heard = audio"};
    }

    // For main, which puts the sound servers' directories in here too; they go when Bench goes.
    const fs::path& scratch() const { return scratch_.path(); }

  private:
    // The ratio is ours over the peer's, so below 1 the door is the cheaper: 8 ms against 10 ms
    // prints 0.80.
    static Row ratio_row(const std::string& figure, double ours, double peer,
                         const std::string& goal) {
        return {figure, format(ours, " ms"), format(peer, " ms"), format(ours / peer), goal};
    }

    Options options_;
    // Owns the directory in which the runtime, speech and WAV directories and all nodes lie;
    // destroying Bench removes the lot.
    Scratch scratch_;
    Programs programs_;
    fs::path runtime_;
    fs::path speech_;
    fs::path wav_;
};

// The widths are minimums: a longer text is printed in full and pushes the rest of its line to the
// right.
void print(const std::vector<Row>& rows) {
    std::printf("%-64s %-26s %-10s %-7s %s\n", "figure", "ke-vorta", "peer", "ratio", "goal");
    for (const Row& row : rows) {
        std::printf("%-64s %-26s %-10s %-7s %s\n", row.figure.c_str(), row.ours.c_str(),
                    row.peer.c_str(), row.ratio.c_str(), row.goal.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        Bench bench(options);
        std::printf("programs: %s, voice %s, %d runs, medians\n", options.programs.c_str(),
                    options.voice.empty() ? "(default)" : options.voice.c_str(), options.runs);
        // The heading should be seen before the measuring starts, also when the output is a pipe
        // and would be held back.
        std::fflush(stdout);
        // Looks for the row's digit anywhere in the list, so "3,4" and "34" ask for the same rows.
        const auto wanted = [&](char row) { return options.rows.find(row) != std::string::npos; };
        std::vector<Row> rows;
        if (wanted('1')) {
            rows.push_back(bench.door_against_seven_starts());
        }
        if (wanted('2')) {
            rows.push_back(bench.whole_road_into_wav());
        }
        if (wanted('3') || wanted('4')) {
            // Shared by rows 3 and 4 and ended with this block, so that the private server no
            // longer runs while row 5 is timed. It also ends before bench, whose directory holds
            // its files.
            PulseSink sink(bench.scratch() / "pulse");
            if (wanted('3')) {
                rows.push_back(bench.first_sample(sink));
                rows.push_back(bench.held_beyond_audio(sink));
                rows.push_back(bench.read_held_beyond_audio(sink));
            }
            if (wanted('4')) {
                rows.push_back(bench.peak_memory(sink));
            }
        }
        if (wanted('5')) {
            rows.push_back(bench.ten_nodes());
        }
        if (wanted('6') || wanted('7')) {
            // A server of its own, in a directory of its own, so the long rows start from a fresh
            // sink; one instance serves both.
            PulseSink sink(bench.scratch() / "pulse-callers");
            if (wanted('6')) {
                rows.push_back(bench.ten_callers(sink, "spoken"));
            }
            if (wanted('7')) {
                rows.push_back(bench.ten_callers(sink, "queued"));
            }
        }
        // Printed once all rows are done; a failure in any of them leads to the message below and
        // to no table.
        print(rows);
        if (wanted('1')) {
            std::printf(
                "row 1: FINAL.TXT is removed from the node before each door run, outside the\n"
                "timing, as the last logon's MOVE leaves the node\n");
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "road_bench: %s\n", error.what());
        return 1;
    }
}
