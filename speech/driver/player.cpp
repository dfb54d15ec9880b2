#include "speech/driver/player.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "runtime/host/unique_fd.h"
#include "speech/driver/fd_io.h"
#include "speech/output/sound_output.h"
#include "speech/output/wav_writer.h"

namespace kevorta::speech {
namespace {

// A driver that has gone away cannot be told: the child ends, and on the
// way out its sound output removes an unfinished file.
struct DriverGone {};

// The child's reports, one line each:
//   SYNTH            an utterance is being synthesised
//   AUDIO <n> <rate> n samples are ready to be played
//   DONE <text>      all spoken; where it went
//   ERROR <text>     nothing more will be spoken; why
void report(int fd, const std::string& line) {
    if (!write_all(fd, line.data(), line.size())) {
        throw DriverGone{};
    }
}

std::unique_ptr<SoundOutput> make_output(const DriverSettings& settings,
                                         const std::string& temporary_file) {
    switch (settings.output) {
        case OutputKind::wav:
            return make_wav_output(settings.wav_directory, temporary_file);
        case OutputKind::device:
            break;
    }
    if (!settings.alsa_device.empty()) {
        return make_alsa_output(settings.alsa_device);
    }
    return make_default_device_output();
}

[[noreturn]] void run_child(const FliteEngine& engine, const DriverSettings& settings,
                            const std::vector<std::string>& utterances,
                            const std::string& temporary_file, int report_fd) {
    try {
        // The sound server of the process that asked, not the one of
        // whoever started the driver.
        const auto take = [](const char* name, const std::optional<std::string>& value) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        };
        take("PULSE_SERVER", settings.pulse_server);
        take("XDG_RUNTIME_DIR", settings.sound_runtime_directory);
        std::unique_ptr<SoundOutput> output = make_output(settings, temporary_file);
        bool opened = false;
        for (const std::string& utterance : utterances) {
            report(report_fd, "SYNTH\n");
            const Samples samples = engine.synthesize(utterance);
            report(report_fd, "AUDIO " + std::to_string(samples.data.size()) + " " +
                                  std::to_string(samples.rate) + "\n");
            if (!opened) {
                output->open(samples.rate);
                opened = true;
            }
            output->write(samples.data.data(), samples.data.size());
        }
        if (!opened) {
            report(report_fd, "DONE nothing to speak\n");
            ::_exit(0);
        }
        const std::string where = output->finish();
        output.reset();
        report(report_fd, "DONE " + where + "\n");
        ::_exit(0);
    } catch (const DriverGone&) {
        ::_exit(3);
    } catch (const std::exception& error) {
        std::string text = error.what();
        for (char& character : text) {
            character = character == '\n' ? ' ' : character;
        }
        const std::string line = "ERROR " + text + "\n";
        ::_exit(write_all(report_fd, line.data(), line.size()) ? 1 : 3);
    }
}

unsigned long random_owner() {
    unsigned long owner = 0;
    if (::getrandom(&owner, sizeof owner, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof owner)) {
        // No entropy yet (and no waiting for it): the process id and the clock
        // still tell most apart.
        owner =
            static_cast<unsigned long>(::getpid()) ^
            static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return owner;
}

std::chrono::nanoseconds audio_length(std::size_t samples, int rate) {
    return std::chrono::nanoseconds(static_cast<long long>(samples) * 1'000'000'000LL /
                                    (rate > 0 ? rate : 1));
}

}  // namespace

PlayerProcess::PlayerProcess(const FliteEngine& engine, const DriverSettings& settings,
                             const std::vector<std::string>& utterances) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe: " + error_text(errno));
    }
    host::UniqueFd read_end(ends[0]);
    host::UniqueFd write_end(ends[1]);
    // Whatever else may hold the write end, reading what is left of the
    // reports after a kill must never block the driver.
    const int flags = ::fcntl(read_end.get(), F_GETFL);
    if (flags < 0 || ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot make a pipe: " + error_text(errno));
    }
    deadline_ = Clock::now() + synthesis_allowance;
    audio_end_ = Clock::now();
    if (settings.output == OutputKind::wav) {
        // Named here, so that it can be removed whatever becomes of the child.
        // Another driver may share the directory and even our process id (in
        // another PID namespace, or before a crash), so the name is made of a
        // number drawn once per driver, and one left behind is skipped.
        static const unsigned long owner = random_owner();
        static unsigned long serial = 0;
        do {
            temporary_file_ = wav_temporary_path(settings.wav_directory, owner, ++serial);
        } while (::access(temporary_file_.c_str(), F_OK) == 0);
    }
    child_ = ::fork();
    if (child_ < 0) {
        throw std::runtime_error("cannot start the speech engine: " + error_text(errno));
    }
    if (child_ == 0) {
        // Keep only the report pipe: a client socket held open here would
        // keep its READ or REMOVE waiting until this child ends.
        if (write_end.get() != 3 && ::dup2(write_end.get(), 3) < 0) {
            ::_exit(2);
        }
        // dup2 clears close-on-exec: a program a sound library starts must
        // not hold the report open after this child has ended.
        if (::fcntl(3, F_SETFD, FD_CLOEXEC) != 0) {
            ::_exit(2);
        }
        ::close_range(4, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGTERM, SIG_DFL);
        run_child(engine, settings, utterances, temporary_file_, 3);
    }
    report_ = std::move(read_end);
}

PlayerProcess::~PlayerProcess() {
    if (child_ > 0) {
        kill_child();
    }
    if (!temporary_file_.empty()) {
        ::unlink(temporary_file_.c_str());
    }
}

void PlayerProcess::kill_child() {
    ::kill(child_, SIGKILL);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    // Whatever it reported before it died still counts: above all the name
    // of a temporary file that is now ours to remove.
    if (report_.valid()) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(report_.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            take_reports(buffer, static_cast<std::size_t>(got));
        }
    }
}

void PlayerProcess::take_reports(const char* data, std::size_t size) {
    pending_.append(data, size);
    for (std::size_t newline; (newline = pending_.find('\n')) != std::string::npos;) {
        handle_line(pending_.substr(0, newline));
        pending_.erase(0, newline + 1);
    }
}

void PlayerProcess::handle_line(const std::string& line) {
    const Clock::time_point now = Clock::now();
    if (line == "SYNTH") {
        synthesising_ = true;
        deadline_ = std::max(deadline_, now + synthesis_allowance);
    } else if (line.rfind("AUDIO ", 0) == 0) {
        synthesising_ = false;
        std::size_t samples = 0;
        int rate = 0;
        try {
            std::size_t used = 0;
            samples = std::stoul(line.substr(6), &used);
            rate = std::stoi(line.substr(6 + used));
        } catch (const std::exception&) {
            return;
        }
        audio_end_ = std::max(audio_end_, now) + audio_length(samples, rate);
        audio_seconds_ += rate > 0 ? static_cast<double>(samples) / rate : 0;
        deadline_ = std::chrono::time_point_cast<Clock::duration>(audio_end_ + drain_allowance);
    } else if (line.rfind("DONE ", 0) == 0) {
        done_ = true;
        done_text_ = line.substr(5);
    } else if (line.rfind("ERROR ", 0) == 0) {
        error_text_ = line.substr(6);
    }
}

std::optional<PlayerOutcome> PlayerProcess::on_readable() {
    char buffer[4096];
    const ssize_t got = ::read(report_.get(), buffer, sizeof buffer);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) {
            return std::nullopt;
        }
        return reap();
    }
    if (got == 0) {
        return reap();
    }
    take_reports(buffer, static_cast<std::size_t>(got));
    return std::nullopt;
}

PlayerOutcome PlayerProcess::reap() {
    // The report pipe closes only when the child ends, so this wait is short.
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(child_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    child_ = -1;
    report_.reset();
    if (done_ && waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        temporary_file_.clear();
        return PlayerOutcome{true, done_text_, audio_seconds_};
    }
    if (!error_text_.empty()) {
        return PlayerOutcome{false, error_text_};
    }
    if (waited > 0 && WIFSIGNALED(status)) {
        return PlayerOutcome{false, "The speech engine failed on this text (signal " +
                                        std::to_string(WTERMSIG(status)) + ")"};
    }
    return PlayerOutcome{false, "The speech engine stopped before the text was spoken"};
}

PlayerOutcome PlayerProcess::on_deadline() {
    kill_child();
    report_.reset();
    if (synthesising_) {
        return PlayerOutcome{false, "The speech engine took too long on this text"};
    }
    return PlayerOutcome{false,
                         "The sound device did not finish playing in time (is the sound server "
                         "hanging?)"};
}

}  // namespace kevorta::speech
