// SBTALKER [/D<device>]: loads the resident speech driver and returns once it
// takes text. /DBLASTER is the default sound device; any other name is an
// ALSA device. With a driver already resident it says so and succeeds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/host/daemonize.h"
#include "runtime/host/descriptor_io.h"
#include "runtime/host/directory_changes.h"
#include "runtime/host/environment.h"
#include "runtime/host/lock_file.h"
#include "runtime/host/unique_fd.h"
#include "runtime/log.h"
#include "runtime/usage.h"
#include "speech/driver/client.h"
#include "speech/driver/driver.h"
#include "speech/driver/driver_paths.h"
#include "speech/driver/node_key.h"
#include "speech/driver/output_setting.h"
#include "speech/driver/player.h"
#include "speech/driver/protocol.h"
#include "speech/engine/flite_engine.h"

namespace kevorta::speech {
namespace {

// How long to wait for a driver that another SBTALKER is starting, or that
// is busy shutting down, before giving up.
constexpr std::chrono::seconds settle_time{30};

void tell_version_mismatch(const ExchangeResult& result) {
    if (const std::optional<std::string> mismatch = version_mismatch(result)) {
        std::fprintf(stderr, "SBTALKER: %s\n", mismatch->c_str());
        log_event(LogLevel::warning, *mismatch);
    }
}

int fail(const std::string& message) {
    std::fprintf(stderr, "SBTALKER: %s\n", message.c_str());
    log_event(LogLevel::error, "speech driver not loaded: " + message);
    return 1;
}

// Opens and locks driver.lock. Nothing when another driver holds it.
// Throws std::runtime_error when the file cannot be used at all.
std::optional<host::UniqueFd> take_lock(const RuntimePaths& paths) {
    for (;;) {
        host::UniqueFd lock = host::open_lock_file(paths.lock, true);
        if (!lock.valid() && errno == EACCES) {
            // Left behind by a driver that was made under an odd umask
            // (0400): the private directory is ours, so the file is too.
            struct stat left {};
            if (::lstat(paths.lock.c_str(), &left) == 0 && S_ISREG(left.st_mode) &&
                left.st_uid == ::geteuid() && ::chmod(paths.lock.c_str(), 0600) == 0) {
                lock.reset(::open(paths.lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
            }
        }
        if (!lock.valid()) {
            throw std::runtime_error("cannot open " + paths.lock + ": " + error_text(errno));
        }
        struct stat opened {};
        if (::fstat(lock.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid()) {
            throw std::runtime_error(paths.lock + " is not a file of this user");
        }
        // Whatever the umask made of it, the next SBTALKER must open it too.
        if ((opened.st_mode & 07777) != 0600) {
            (void)::fchmod(lock.get(), 0600);
        }
        if (const int busy = host::lock_exclusively(lock, false); busy != 0) {
            if (busy == EWOULDBLOCK || busy == EINTR) {
                return std::nullopt;
            }
            throw std::runtime_error("cannot lock " + paths.lock + ": " + error_text(busy));
        }
        // A driver that just ended removes the file it had locked; a lock on
        // that removed file would not keep the next SBTALKER out.
        if (host::still_named(lock, paths.lock)) {
            return lock;
        }
    }
}

// The protocol version the driver names. A build for tests only sets
// another, to stand for the driver of an installation before an upgrade.
#ifdef KEVORTA_TEST_DRIVER_PROTOCOL_VERSION
constexpr int driver_protocol_version = KEVORTA_TEST_DRIVER_PROTOCOL_VERSION;
#else
constexpr int driver_protocol_version = protocol_version;
#endif

// How a driver's successor is started: SBTALKER <take_over_option> <fd>,
// the descriptor holding the state (see hand_over).
constexpr std::string_view take_over_option = "--take-over-driver";

// Where this program is installed: an upgrade puts the newer one there.
std::string this_program() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
        return "";
    }
    // Once replaced, the kernel names the running file so; its place is
    // where the newer one is.
    std::string name(path, static_cast<std::size_t>(length));
    constexpr std::string_view replaced = " (deleted)";
    if (name.size() > replaced.size() &&
        name.compare(name.size() - replaced.size(), replaced.size(), replaced) == 0) {
        name.resize(name.size() - replaced.size());
    }
    return name;
}

void set_close_on_exec(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) {
        (void)::fcntl(fd, F_SETFD, on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC));
    }
}

// Starts the program at `program` in this process, handing it the socket,
// the lock and the loads: the same process, the same socket, so no client
// notices more than a short wait. The state goes in a memory file as field
// blocks: the descriptors first, then one block per load. Returns only when
// the program cannot be started; `state` is then as it was.
void hand_over(const std::string& program, DriverState& state) {
    host::UniqueFd record(::memfd_create("kevorta-driver-state", 0));
    if (!record.valid()) {
        log_event(LogLevel::error,
                  "speech driver not replaced: no memory file: " + error_text(errno));
        return;
    }
    std::string text = encode_fields({{"listener", std::to_string(state.listener.get())},
                                      {"lock", std::to_string(state.lock.get())},
                                      {"loads", std::to_string(state.loads.size())}});
    std::vector<int> handed = {state.listener.get(), state.lock.get(), record.get()};
    for (const auto& [node, load] : state.loads) {
        text += encode_fields({{"node", node},
                               {"process", std::to_string(load.process.get())},
                               {"anchor", std::to_string(load.anchor)},
                               {"device", load.alsa_device},
                               {"queued", load.texts_queued ? "1" : "0"}});
        handed.push_back(load.process.get());
    }
    if (!host::write_all(record.get(), text.data(), text.size())) {
        log_event(LogLevel::error,
                  "speech driver not replaced: cannot write its state: " + error_text(errno));
        return;
    }
    for (const int fd : handed) {
        set_close_on_exec(fd, false);
    }
    // A stop signal waits for the successor's loop, as it does at a start.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    ::sigprocmask(SIG_BLOCK, &termination, nullptr);
    const std::string record_fd = std::to_string(record.get());
    const std::string option(take_over_option);
    char* const arguments[] = {const_cast<char*>("SBTALKER"), const_cast<char*>(option.c_str()),
                               const_cast<char*>(record_fd.c_str()), nullptr};
    ::execv(program.c_str(), arguments);
    const int failure = errno;
    for (const int fd : handed) {
        set_close_on_exec(fd, true);
    }
    log_event(LogLevel::error, "speech driver not replaced: cannot start " + program + ": " +
                                   error_text(failure) + "; this one stays");
}

// Serves, hands over to a newer program when one is due, and serves on if
// that cannot be started. Ends the process.
[[noreturn]] void serve_to_the_end(const RuntimePaths& paths, DriverState state, VoiceSet& voices,
                                   ServeOptions options) {
    for (;;) {
        std::optional<DriverState> handed = serve(paths, std::move(state), voices, options);
        if (!handed) {
            std::exit(0);
        }
        hand_over(options.executable, *handed);
        options.executable.clear();  // not tried again
        options.taken_over = false;
        state = std::move(*handed);
    }
}

// The daemon: never returns.
[[noreturn]] void run_daemon(const RuntimePaths& paths, const DriverSettings& settings,
                             const NodeKey& node, host::UniqueFd lock, host::UniqueFd ready) {
    // Read first: an upgrade may replace the file at any moment after this.
    const std::string program = this_program();
    ::prctl(PR_SET_NAME, "kevorta-speech", 0, 0, 0);
    open_log("kevorta-speech");
    // Held from here on and read by the driver's loop, so that a SIGTERM
    // even right after SBTALKER returned still cleans up the files.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    ::sigprocmask(SIG_BLOCK, &termination, nullptr);
    ::signal(SIGHUP, SIG_IGN);
    int status = 0;
    try {
        // Written over and cut to length, not emptied first: on ext4 a file
        // emptied and written again goes to the disk at its close, which is
        // at the driver's end, when the next SBTALKER may be waiting for it.
        const std::string pid = std::to_string(::getpid()) + "\n";
        struct stat written {};
        if (::pwrite(lock.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()) ||
            ::fstat(lock.get(), &written) != 0 ||
            (written.st_size > static_cast<off_t>(pid.size()) &&
             ::ftruncate(lock.get(), static_cast<off_t>(pid.size())) != 0)) {
            throw std::runtime_error("cannot write " + paths.lock + ": " + error_text(errno));
        }
        // The engine is loaded before the driver says it is ready, so that
        // a missing engine fails SBTALKER, not the first READ.
        load_speech_engine();
        VoiceSet voices;
        DriverState state;
        host::UniqueFd process = open_anchor(node.anchor);
        if (!process.valid()) {
            throw std::runtime_error("the node that loads the driver has already ended");
        }
        state.loads[node.key] = Load{std::move(process), settings.alsa_device, node.anchor.process};
        host::UniqueFd listener = listen_at(paths);
        // An SBTALKER that found the socket before it listened waits for a
        // change in the directory: this is it.
        (void)::futimens(lock.get(), nullptr);
        const std::string ok = "OK voice " + settings.voice + ", " + describe_output(settings);
        host::write_all(ready.get(), ok.data(), ok.size());
        ready.reset();
        // While SBTALKER returns and the first READ is on its way: the
        // sound library (in a thread of its own) and the voice, whose load
        // (about 1.5 ms, most of it relocations) need not keep SBTALKER
        // waiting. A voice that cannot be had fails the READs that need it,
        // with the reason.
        preload_sound_library(settings);
        try {
            (void)voices.voice(settings.voice);
        } catch (const std::exception& error) {
            log_event(LogLevel::error, std::string("voice not loaded: ") + error.what());
        }
        state.listener = std::move(listener);
        state.lock = std::move(lock);
        serve_to_the_end(paths, std::move(state), voices,
                         ServeOptions{driver_protocol_version, program, false});
    } catch (const std::exception& error) {
        const std::string message = std::string("FAIL ") + error.what();
        if (ready.valid()) {
            host::write_all(ready.get(), message.data(), message.size());
        }
        // Nothing of a driver that never served is left behind; the lock is
        // still ours, so no other driver's files are touched.
        ::unlink(paths.socket.c_str());
        ::unlink(paths.lock.c_str());
        log_event(LogLevel::error, std::string("speech driver failed to start: ") + error.what());
        status = 1;
    }
    std::exit(status);
}

// The number of a descriptor this process was handed; -1 for anything else.
int handed_descriptor(std::string_view text) {
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc{} || end != text.data() + text.size() || fd <= STDERR_FILENO ||
        ::fcntl(fd, F_GETFD) < 0) {
        return -1;
    }
    return fd;
}

// The state a replaced driver left in the memory file `record` (see
// hand_over), every descriptor checked to be what it is said to be.
// Throws std::runtime_error when it is not.
DriverState taken_state(const RuntimePaths& paths, int record) {
    std::string text;
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(record, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw std::runtime_error("cannot read the state: " + error_text(errno));
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    std::string_view rest = text;
    const auto header = decode_fields(rest, rest);
    const auto field = [](const std::map<std::string, std::string>& fields, const char* name) {
        const auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    };
    if (!header) {
        throw std::runtime_error("the state is malformed");
    }
    DriverState state;
    // The lock first: once it is ours, the files are ours to clean up.
    const int lock = handed_descriptor(field(*header, "lock"));
    struct stat locked {};
    struct stat named {};
    if (lock < 0 || ::fstat(lock, &locked) != 0 || ::stat(paths.lock.c_str(), &named) != 0 ||
        locked.st_dev != named.st_dev || locked.st_ino != named.st_ino ||
        ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        throw std::runtime_error("the lock handed over is not the driver's");
    }
    state.lock.reset(lock);
    const int listener = handed_descriptor(field(*header, "listener"));
    sockaddr_un address{};
    socklen_t size = sizeof address;
    if (listener < 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.sun_family != AF_UNIX ||
        std::string_view(address.sun_path, ::strnlen(address.sun_path, sizeof address.sun_path)) !=
            paths.socket) {
        throw std::runtime_error("the socket handed over is not the driver's");
    }
    state.listener.reset(listener);
    set_close_on_exec(lock, true);
    set_close_on_exec(listener, true);
    const std::string count = field(*header, "loads");
    std::size_t loads = 0;
    if (std::from_chars(count.data(), count.data() + count.size(), loads).ec != std::errc{} ||
        loads > max_loads) {
        throw std::runtime_error("the state is malformed");
    }
    for (std::size_t index = 0; index < loads; ++index) {
        const auto fields = decode_fields(rest, rest);
        const std::string anchor = fields ? field(*fields, "anchor") : std::string();
        pid_t anchor_process = 0;
        const auto parsed =
            std::from_chars(anchor.data(), anchor.data() + anchor.size(), anchor_process);
        const int process = fields ? handed_descriptor(field(*fields, "process")) : -1;
        if (parsed.ec != std::errc{} || parsed.ptr != anchor.data() + anchor.size() ||
            anchor_process <= 0 || process < 0 || field(*fields, "node").empty()) {
            throw std::runtime_error("the state of a load is malformed");
        }
        set_close_on_exec(process, true);
        state.loads[field(*fields, "node")] =
            Load{host::UniqueFd(process), field(*fields, "device"), anchor_process,
                 field(*fields, "queued") == "1"};
    }
    return state;
}

// The successor of a replaced driver: this program, started in that
// driver's process by hand_over. Never returns.
[[noreturn]] void take_over(std::string_view record_text) {
    const std::string program = this_program();
    ::prctl(PR_SET_NAME, "kevorta-speech", 0, 0, 0);
    open_log("kevorta-speech");
    ::signal(SIGHUP, SIG_IGN);
    const PathsResult found = driver_paths(false);
    const int record = handed_descriptor(record_text);
    if (!found.paths || record < 0) {
        log_event(LogLevel::error,
                  "speech driver could not take over: " +
                      (found.paths ? std::string("no state was handed over") : found.problem));
        std::exit(1);
    }
    const RuntimePaths& paths = *found.paths;
    host::UniqueFd state_record(record);
    bool files_ours = false;
    try {
        DriverState state = taken_state(paths, record);
        files_ours = true;
        state_record.reset();
        load_speech_engine();
        VoiceSet voices;
        serve_to_the_end(paths, std::move(state), voices,
                         ServeOptions{driver_protocol_version, program, true});
    } catch (const std::exception& error) {
        log_event(LogLevel::error,
                  std::string("speech driver could not take over: ") + error.what());
        // Its loads are lost; the next SBTALKER starts a driver afresh.
        if (files_ours) {
            ::unlink(paths.socket.c_str());
            ::unlink(paths.lock.c_str());
        }
    }
    std::exit(1);
}

int start_driver(const RuntimePaths& paths, const DriverSettings& settings, const NodeKey& node,
                 host::UniqueFd lock) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return fail("cannot make a pipe: " + error_text(errno));
    }
    host::UniqueFd ready_read(ends[0]);
    host::UniqueFd ready_write(ends[1]);
    host::ForkSide side = host::ForkSide::original;
    try {
        side = host::detach({lock.get(), ready_write.get()}, "the speech driver");
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    if (side == host::ForkSide::daemon) {
        ready_read.release();  // already closed with every other descriptor
        run_daemon(paths, settings, node, std::move(lock), std::move(ready_write));
    }
    ready_write.reset();
    lock.reset();  // the daemon holds it now

    // The driver says OK or FAIL once its voice and socket are ready; one that
    // never gets there must not keep the door waiting.
    std::string answer;
    char buffer[512];
    for (;;) {
        pollfd readiness{ready_read.get(), POLLIN, 0};
        const int waiting = ::poll(&readiness, 1, client_silence_limit_ms);
        if (waiting < 0 && errno == EINTR) {
            continue;
        }
        if (waiting == 0) {
            return fail("Speech driver did not get ready in time");
        }
        const ssize_t got = ::read(ready_read.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    if (answer.rfind("OK ", 0) == 0) {
        std::printf("Speech driver loaded (%s)\n", answer.substr(3).c_str());
        log_event(LogLevel::info, "speech driver loaded (" + answer.substr(3) + ")");
        return 0;
    }
    if (answer.rfind("FAIL ", 0) == 0) {
        return fail("Speech driver failed to start: " + answer.substr(5));
    }
    return fail("Speech driver failed to start");
}

int run(int argc, char** argv) {
    if (argc == 3 && argv[1] == take_over_option) {
        take_over(argv[2]);
    }
    host::ensure_standard_descriptors();
    open_log("SBTALKER");
    // The driver runs in "/": a relative log name must reach it as it is meant here.
    if (const char* log = std::getenv("KEVORTA_LOG");
        log != nullptr && log[0] != '\0' && log[0] != '/') {
        if (const std::optional<std::string> directory = host::current_directory()) {
            ::setenv("KEVORTA_LOG", (*directory + "/" + log).c_str(), 1);
        }
    }
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const SettingsResult settings =
        read_settings(arguments, std::getenv("KEVORTA_SPEECH"), std::getenv("KEVORTA_VOICE"));
    if (!settings.settings) {
        return fail(settings.problem);
    }
    const std::optional<NodeKey> node = requesting_node();
    if (!node) {
        return fail("cannot tell which node or shell session loads the driver");
    }
    const PathsResult found = driver_paths(true);
    if (!found.paths) {
        return fail("Speech driver directory refused: " + found.problem);
    }
    const RuntimePaths& paths = *found.paths;
    const std::string load_request = encode_request({{"node", node->key},
                                                     {"anchor", node->anchor.text()},
                                                     {"device", settings.settings->alsa_device},
                                                     {"voice", settings.settings->voice}});
    const std::string description =
        "voice " + settings.settings->voice + ", " + describe_output(*settings.settings);

    const auto give_up = std::chrono::steady_clock::now() + settle_time;
    // A driver's socket made or removed, its lock file removed or touched
    // once it listens.
    host::DirectoryChanges changes(paths.directory);
    for (;;) {
        std::optional<host::UniqueFd> lock;
        try {
            lock = take_lock(paths);
        } catch (const std::exception& error) {
            return fail(error.what());
        }
        if (lock) {
            return start_driver(paths, *settings.settings, *node, std::move(*lock));
        }
        const ExchangeResult loaded = exchange(paths, verb_load, load_request);
        tell_version_mismatch(loaded);
        if (loaded.status == ExchangeStatus::ok) {
            std::printf("Speech driver already loaded (%s)\n", description.c_str());
            log_event(LogLevel::info, "speech driver load added (" + loaded.text + ")");
            return 0;
        }
        if (loaded.status == ExchangeStatus::unsafe) {
            return fail(loaded.text);
        }
        if (loaded.status == ExchangeStatus::failed) {
            return fail(loaded.text);  // it answered, and said no
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            return fail("Speech driver is resident but does not answer: " + loaded.text);
        }
        // Another SBTALKER is starting a driver, or one is unloading: its
        // socket, or its end, shows in the directory. What changed before the
        // watch began is seen by one more look.
        if (!changes.watching()) {
            changes.start();
            continue;
        }
        changes.wait(give_up);
    }
}

}  // namespace
}  // namespace kevorta::speech

int main(int argc, char** argv) {
    kevorta::answer_help_or_version(
        argc, argv, "SBTALKER",
        "usage: SBTALKER [/DBLASTER]\n"
        "Loads the resident speech driver (a per-user daemon) for this node.\n"
        "KEVORTA_SPEECH (device, or wav:DIR) and KEVORTA_VOICE choose where it\n"
        "speaks and with which voice. See ke-vorta(1).\n");
    return kevorta::speech::run(argc, argv);
}
