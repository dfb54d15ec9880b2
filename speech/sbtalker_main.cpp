// SBTALKER [/D<device>]: loads the resident speech driver and returns once it
// takes text. /DBLASTER is the default sound device; any other name is an
// ALSA device. With a driver already resident it says so and succeeds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/host/unique_fd.h"
#include "speech/driver/client.h"
#include "speech/driver/daemonize.h"
#include "speech/driver/driver.h"
#include "speech/driver/fd_io.h"
#include "speech/driver/output_setting.h"
#include "speech/driver/protocol.h"
#include "speech/driver/runtime_directory.h"
#include "speech/engine/flite_engine.h"
#include "speech/text/lexicon.h"

namespace kevorta::speech {
namespace {

// How long to wait for a driver that another SBTALKER is starting, or that
// is busy shutting down, before giving up.
constexpr std::chrono::seconds settle_time{30};

int fail(const std::string& message) {
    std::fprintf(stderr, "SBTALKER: %s\n", message.c_str());
    return 1;
}

// Opens and locks driver.lock. Nothing when another driver holds it.
// Throws std::runtime_error when the file cannot be used at all.
std::optional<host::UniqueFd> take_lock(const RuntimePaths& paths) {
    for (;;) {
        host::UniqueFd lock(
            ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock.valid()) {
            throw std::runtime_error("cannot open " + paths.lock + ": " + error_text(errno));
        }
        struct stat opened {};
        if (::fstat(lock.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid()) {
            throw std::runtime_error(paths.lock + " is not a file of this user");
        }
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR) {
                return std::nullopt;
            }
            throw std::runtime_error("cannot lock " + paths.lock + ": " + error_text(errno));
        }
        // A driver that just ended removes the file it had locked; a lock on
        // that removed file would not keep the next SBTALKER out.
        struct stat named {};
        if (::stat(paths.lock.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
            named.st_dev == opened.st_dev) {
            return lock;
        }
    }
}

// The daemon: never returns.
[[noreturn]] void run_daemon(const RuntimePaths& paths, const DriverSettings& settings,
                             host::UniqueFd lock, host::UniqueFd ready) {
    ::prctl(PR_SET_NAME, "kevorta-speech", 0, 0, 0);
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
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(lock.get(), 0) != 0 ||
            ::pwrite(lock.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            throw std::runtime_error("cannot write " + paths.lock + ": " + error_text(errno));
        }
        // Voices are registered here, once, before any synthesis.
        const FliteEngine engine(settings.voice);
        host::UniqueFd listener = listen_at(paths);
        const std::string ok = "OK voice " + engine.voice() + ", " + describe_output(settings);
        write_all(ready.get(), ok.data(), ok.size());
        ready.reset();
        serve(paths, settings, engine, std::move(listener), std::move(lock));
    } catch (const std::exception& error) {
        const std::string message = std::string("FAIL ") + error.what();
        if (ready.valid()) {
            write_all(ready.get(), message.data(), message.size());
        }
        ::unlink(paths.socket.c_str());
        status = 1;
    }
    std::exit(status);
}

int start_driver(const RuntimePaths& paths, const DriverSettings& settings, host::UniqueFd lock) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return fail("cannot make a pipe: " + error_text(errno));
    }
    host::UniqueFd ready_read(ends[0]);
    host::UniqueFd ready_write(ends[1]);
    ForkSide side = ForkSide::original;
    try {
        side = detach({lock.get(), ready_write.get()});
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    if (side == ForkSide::daemon) {
        ready_read.release();  // already closed with every other descriptor
        run_daemon(paths, settings, std::move(lock), std::move(ready_write));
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
        return 0;
    }
    if (answer.rfind("FAIL ", 0) == 0) {
        return fail("Speech driver failed to start: " + answer.substr(5));
    }
    return fail("Speech driver failed to start");
}

int run(int argc, char** argv) {
    ensure_standard_descriptors();
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const SettingsResult settings =
        read_settings(arguments, std::getenv("KEVORTA_SPEECH"), std::getenv("KEVORTA_VOICE"));
    if (!settings.settings) {
        return fail(settings.problem);
    }
    const RuntimePaths paths = runtime_paths();
    const DirectoryCheck directory = check_runtime_directory(paths.directory, true);
    if (!directory.safe) {
        return fail("Speech driver directory refused: " + directory.problem);
    }

    const auto give_up = std::chrono::steady_clock::now() + settle_time;
    for (;;) {
        std::optional<host::UniqueFd> lock;
        try {
            lock = take_lock(paths);
        } catch (const std::exception& error) {
            return fail(error.what());
        }
        if (lock) {
            // The lexicon is found where SBTALKER runs (the speech directory),
            // the driver itself moves to "/".
            DriverSettings driver_settings = *settings.settings;
            std::error_code no_directory;
            driver_settings.lexicon_path = lexicon_path(
                std::getenv("KEVORTA_LEXICON"), std::filesystem::current_path(no_directory));
            return start_driver(paths, driver_settings, std::move(*lock));
        }
        const ExchangeResult hello = exchange(paths, verb_hello, "");
        if (hello.status == ExchangeStatus::ok) {
            std::printf("Speech driver already loaded (%s)\n", hello.text.c_str());
            return 0;
        }
        if (hello.status == ExchangeStatus::unsafe) {
            return fail(hello.text);
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            return fail("Speech driver is resident but does not answer: " + hello.text);
        }
        // Another SBTALKER is starting a driver, or one is unloading.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace
}  // namespace kevorta::speech

int main(int argc, char** argv) {
    return kevorta::speech::run(argc, argv);
}
