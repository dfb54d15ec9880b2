#include "speech/driver/player.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "runtime/errors.h"
#include "runtime/host/descriptor_io.h"
#include "runtime/host/unique_fd.h"
#include "runtime/host/worker_process.h"
#include "speech/engine/piece_synthesis.h"
#include "speech/output/sound_libraries.h"
#include "speech/output/sound_output.h"
#include "speech/output/wav_writer.h"

namespace kevorta::speech {
namespace {

// A driver that has gone away cannot be told: the child ends, and on the
// way out its sound output removes an unfinished file.
struct DriverGone {};

// The unfinished file of a child whose driver was killed: the child is told
// at once (not only at its next report), and ends without leaving it.
char abandoned_file[4096] = {};

void on_driver_death(int) {
    if (abandoned_file[0] != '\0') {
        ::unlink(abandoned_file);
    }
    ::_exit(3);
}

// Before the fork: the name the child removes when its driver dies (a
// driver killed now, or already gone, ends the child too: a child left
// playing would speak over the next driver's texts).
void note_abandoned_file(const std::string& temporary_file) {
    if (temporary_file.size() < sizeof abandoned_file) {
        temporary_file.copy(abandoned_file, temporary_file.size());
        abandoned_file[temporary_file.size()] = '\0';
    }
}

// The child's reports, one line each:
//   SYNTH                    the next piece is awaited from the engine
//   READY <i>                piece i has been synthesised
//   AUDIO <n> <rate> <i>     piece i, n samples, goes to the output now
//   PLAYED <microseconds>    the device has played this much of the text
//   DONE <text>              all spoken; where it went (for a check: the
//                            route the sound would take)
//   ERROR <text>             nothing more will be spoken; why
void report(int fd, const std::string& line) {
    if (!host::write_all(fd, line.data(), line.size())) {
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

// The sound device opened on a thread of its own while the first piece is
// synthesised, at the rate the voice declares: connecting to a sound server
// takes about as long as a short piece.
class EarlyOpening {
  public:
    EarlyOpening(SoundOutput& output, int rate) : output_(output), rate_(rate) {
        // A small stack: the default one may be backed by a huge page, 2 MiB
        // more in the player for a connection.
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0) {
            return;
        }
        started_ = ::pthread_attr_setstacksize(&attributes, 256 * 1024) == 0 &&
                   ::pthread_create(&thread_, &attributes, &EarlyOpening::open, this) == 0;
        ::pthread_attr_destroy(&attributes);
    }
    // A device that hangs keeps us here until the driver's deadline ends us.
    ~EarlyOpening() { join(); }
    EarlyOpening(const EarlyOpening&) = delete;
    EarlyOpening& operator=(const EarlyOpening&) = delete;

    int rate() const { return rate_; }
    // Waits for the opening (or, without a thread, opens here); throws what
    // it failed with.
    void wait() {
        if (!started_) {
            output_.open(rate_);
            return;
        }
        join();
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

  private:
    static void* open(void* self) {
        auto& opening = *static_cast<EarlyOpening*>(self);
        try {
            opening.output_.open(opening.rate_);
        } catch (...) {
            opening.failure_ = std::current_exception();
        }
        return nullptr;
    }
    void join() {
        if (started_) {
            ::pthread_join(thread_, nullptr);
            started_ = false;
        }
    }

    SoundOutput& output_;
    int rate_;
    pthread_t thread_{};
    bool started_ = false;
    std::exception_ptr failure_;
};

// The sound library the driver loads in the background for its players.
std::optional<SoundLibraryPreload>& driver_preload() {
    static std::optional<SoundLibraryPreload> preload;
    return preload;
}

// The device's progress, told to the driver at most five times a second:
// enough for its deadline, which is seconds.
PlayedPosition progress_reporter(int report_fd) {
    return
        [report_fd, next = std::chrono::steady_clock::time_point{}](std::int64_t played) mutable {
            const auto now = std::chrono::steady_clock::now();
            if (now >= next) {
                next = now + std::chrono::milliseconds(200);
                report(report_fd, "PLAYED " + std::to_string(played) + "\n");
            }
        };
}

// A check of the route: the output opened as a text would open it, then
// closed without a sound. A WAV file is made and removed again.
[[noreturn]] void check_route(const SpeechEngine& engine, const DriverSettings& settings,
                              const std::string& temporary_file, int report_fd) {
    std::unique_ptr<SoundOutput> output = make_output(settings, temporary_file);
    output->open(engine.sample_rate() > 0 ? engine.sample_rate() : 16000);
    const std::string route = output->route();
    output.reset();
    report(report_fd, "DONE " + route + "\n");
    ::_exit(0);
}

[[noreturn]] void run_child(const SpeechEngine& engine, const DriverSettings& settings,
                            const std::vector<std::string>& utterances, PlayerTask task,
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
        for (const SoundVariable& sound : sound_variables) {
            take(sound.variable, settings.*sound.member);
        }
        if (task == PlayerTask::check_route) {
            check_route(engine, settings, temporary_file, report_fd);
        }
        // Several pieces are synthesised side by side by workers forked
        // here, before the sound library is loaded (so they never carry it),
        // and played in order, each as soon as it is there. One piece is
        // synthesised here: a worker would only add its start.
        std::optional<PieceSynthesis> workers;
        if (utterances.size() > 1) {
            workers.emplace(engine, utterances, synthesis_worker_count(utterances.size()),
                            [report_fd](std::size_t piece) {
                                report(report_fd, "READY " + std::to_string(piece) + "\n");
                            });
        }
        std::unique_ptr<SoundOutput> output = make_output(settings, temporary_file);
        output->on_progress(progress_reporter(report_fd));
        std::optional<EarlyOpening> opening;
        if (settings.output == OutputKind::device && engine.sample_rate() > 0) {
            opening.emplace(*output, engine.sample_rate());
        }
        bool opened = false;
        const auto open_output = [&](int rate) {
            if (opening) {
                opening->wait();
                const bool rate_as_declared = opening->rate() == rate;
                opening.reset();
                if (rate_as_declared) {
                    return;
                }
                output = make_output(settings, temporary_file);
                output->on_progress(progress_reporter(report_fd));
            }
            output->open(rate);
        };
        for (std::size_t piece = 0; piece < utterances.size(); ++piece) {
            report(report_fd, "SYNTH\n");
            // Samples go out as the engine makes them: the first of a text
            // are played while the rest of its first piece is synthesised.
            int rate = 0;
            std::size_t count = 0;
            // The driver hears of the first samples of a piece before they
            // go out (from then on its deadline is the device's progress),
            // and of the rest once the piece is whole.
            std::size_t unreported = 0;
            const auto report_audio = [&] {
                report(report_fd, "AUDIO " + std::to_string(unreported) + " " +
                                      std::to_string(rate) + " " + std::to_string(piece) + "\n");
                unreported = 0;
            };
            const auto play = [&](const std::int16_t* samples, std::size_t size, int chunk_rate) {
                const bool first = count == 0;
                rate = chunk_rate;
                unreported += size;
                count += size;
                if (first) {
                    report_audio();
                }
                if (!opened) {
                    open_output(chunk_rate);
                    opened = true;
                }
                output->write(samples, size);
            };
            if (workers) {
                (void)workers->play(piece, play);
            } else {
                (void)engine.synthesize_in_chunks(
                    utterances[piece], [&](const std::int16_t* samples, std::size_t size, int r) {
                        play(samples, size, r);
                        return true;
                    });
                report(report_fd, "READY " + std::to_string(piece) + "\n");
            }
            if (unreported > 0) {
                report_audio();
            }
            if (!opened && count == 0 && rate == 0) {
                // A piece without a sound still makes the output, as one
                // with sound would.
                const int declared = engine.sample_rate();
                if (declared > 0) {
                    report(report_fd, "AUDIO 0 " + std::to_string(declared) + " " +
                                          std::to_string(piece) + "\n");
                    open_output(declared);
                    opened = true;
                }
            }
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
        ::_exit(host::write_all(report_fd, line.data(), line.size()) ? 1 : 3);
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

}  // namespace

void preload_sound_library(const DriverSettings& settings) {
    if (settings.output != OutputKind::device || driver_preload()) {
        return;
    }
    driver_preload().emplace(settings.alsa_device.empty() ? SoundLibraryPreload::Which::pulse
                                                          : SoundLibraryPreload::Which::alsa);
}

PlayerProcess::PlayerProcess(const SpeechEngine& engine, const DriverSettings& settings,
                             const std::vector<std::string>& utterances, PlayerTask task) {
    // A fork in the middle of a library load would leave the child's loader
    // locked: the load is waited for (it is short, and needed anyway).
    driver_preload().reset();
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
    if (settings.output == OutputKind::wav) {
        // Named here, so that it can be removed whatever becomes of the child.
        // Another driver may share the directory and even our process id (in
        // another PID namespace, or before a crash), so the name is made of a
        // number drawn once per driver, and one left behind is skipped.
        // A directory that holds every name tried (or a name the system
        // cannot look up) fails this text, never holds the driver.
        static const unsigned long owner = random_owner();
        static unsigned long serial = 0;
        constexpr int names_to_try = 100;
        int tried = 0;
        do {
            if (++tried > names_to_try) {
                throw std::runtime_error("cannot find a free name for a WAV file in " +
                                         settings.wav_directory);
            }
            temporary_file_ = wav_temporary_path(settings.wav_directory, owner, ++serial);
        } while (::access(temporary_file_.c_str(), F_OK) == 0);
    }
    note_abandoned_file(temporary_file_);
    child_ = host::fork_worker(SIGHUP, on_driver_death);
    if (child_ < 0) {
        throw std::runtime_error("cannot start the speech engine: " + error_text(errno));
    }
    if (child_ == 0) {
        // Keep only the report pipe (close-on-exec: a program a sound
        // library starts must not hold it open after this child has ended)
        // and the files the engine reads as it speaks: a client socket held
        // open here would keep its READ or REMOVE waiting until this child
        // ends.
        const int report_fd = write_end.get();
        std::vector<int> keep = engine.descriptors();
        keep.push_back(report_fd);
        host::close_descriptors_except(std::move(keep));
        engine.forked();
        // A worker that died is seen as a failed write, not our end.
        host::use_worker_signals();
        run_child(engine, settings, utterances, task, temporary_file_, report_fd);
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
    host::kill_worker(child_);
    (void)host::reap_worker(child_);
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
    reports_.push_back(line);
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
        audio_seconds_ += rate > 0 ? static_cast<double>(samples) / rate : 0;
        deadline_ = std::max(deadline_, now + device_silence_allowance);
    } else if (line.rfind("PLAYED ", 0) == 0) {
        // Only a position that moved shows the device is still playing.
        long long played = -1;
        try {
            played = std::stoll(line.substr(7));
        } catch (const std::exception&) {
            return;
        }
        if (played > played_) {
            played_ = played;
            deadline_ = std::max(deadline_, now + device_silence_allowance);
        }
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
    const host::WorkerEnd end = host::reap_worker(child_);
    child_ = -1;
    report_.reset();
    if (done_ && end.exited && end.exit_code == 0) {
        temporary_file_.clear();
        return PlayerOutcome{true, done_text_, audio_seconds_};
    }
    if (!error_text_.empty()) {
        return PlayerOutcome{false, error_text_};
    }
    if (end.signal != 0) {
        return PlayerOutcome{false, "The speech engine failed on this text (signal " +
                                        std::to_string(end.signal) + ")"};
    }
    return PlayerOutcome{false, "The speech engine stopped before the text was spoken"};
}

PlayerOutcome PlayerProcess::on_deadline() {
    kill_child();
    report_.reset();
    if (synthesising_) {
        return PlayerOutcome{false, "The speech engine took too long on this text"};
    }
    return PlayerOutcome{false, stalled_device_message};
}

}  // namespace kevorta::speech
