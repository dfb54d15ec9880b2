// Speaking one text in a child process, so that a hung sound server or an
// engine crash costs that text only, never the driver.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runtime/host/unique_fd.h"
#include "speech/driver/output_setting.h"
#include "speech/engine/speech_engine.h"
#include "speech/output/sound_output.h"

namespace kevorta::speech {

// How long one utterance may take to synthesise, and how long the device may
// go without playing any further (its played position stands still) while
// the child waits on it. Past either the text fails. The child judges the
// device itself, with the device's own message; the driver ends a child
// that has told nothing for longer than that, whatever it is stuck in.
inline constexpr std::chrono::seconds synthesis_allowance{20};
inline constexpr std::chrono::seconds device_silence_allowance =
    stall_allowance + std::chrono::seconds(2);

// What a player does: speak its text, or only try the route a text would take.
enum class PlayerTask { speak, check_route };

// Starts loading, in the background, the sound library a device named in
// `settings` plays through, so that the players forked later find it
// loaded (the driver calls it once it is ready). Nothing for WAV files.
void preload_sound_library(const DriverSettings& settings);

struct PlayerOutcome {
    bool spoken = false;
    std::string text;    // where the sound went, or why it failed
    double seconds = 0;  // the length of the sound made
};

// One running child. The driver polls `report()` and calls `on_readable()`
// when it can be read, `on_deadline()` when `deadline()` has passed.
class PlayerProcess {
  public:
    using Clock = std::chrono::steady_clock;

    // Forks a child that synthesises `utterances` with `engine` and plays
    // them, in order, as `settings` say: several pieces side by side in
    // worker processes of the child (see piece_synthesis.h), each played as
    // soon as it and those before it are there. Throws std::runtime_error
    // when it cannot fork.
    // With PlayerTask::check_route there are no utterances: the child opens
    // the output and closes it again, and the outcome's text is the route.
    PlayerProcess(const SpeechEngine& engine, const DriverSettings& settings,
                  const std::vector<std::string>& utterances, PlayerTask task = PlayerTask::speak);
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;
    // Kills and reaps a child that is still running.
    ~PlayerProcess();

    int report() const { return report_.get(); }
    Clock::time_point deadline() const { return deadline_; }

    // Reads what the child reported; the outcome once it has ended.
    std::optional<PlayerOutcome> on_readable();
    // Ends a child that ran out of time.
    PlayerOutcome on_deadline();

    // Every report line of the child so far, in order (see player.cpp).
    const std::vector<std::string>& reports() const { return reports_; }

  private:
    void take_reports(const char* data, std::size_t size);
    void handle_line(const std::string& line);
    PlayerOutcome reap();
    void kill_child();

    pid_t child_ = -1;
    host::UniqueFd report_;
    std::string pending_;
    std::vector<std::string> reports_;
    Clock::time_point deadline_;
    long long played_ = -1;  // microseconds, as the child last told
    double audio_seconds_ = 0;
    bool synthesising_ = true;
    bool done_ = false;
    std::string done_text_;
    std::string error_text_;
    std::string temporary_file_;
};

}  // namespace kevorta::speech
