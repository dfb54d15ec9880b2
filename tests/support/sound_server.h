// A private PulseAudio server for the tests that judge what a sound server
// really plays: no configuration, no system service, no idle exit, one
// socket and one null sink of its own, and a recorder of a sink's monitor.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace kevorta::testing {

class PrivateSoundServer {
  public:
    // The rate and format the monitor is recorded at: 16-bit mono.
    static constexpr int record_rate = 16000;

    // Starts the server in `base` (made here, with its runtime, home and
    // state directories), in `environment` with those put in, and one null
    // sink `sink_name` made with `sink_arguments` (module-null-sink's; empty
    // is the server's default format). See started().
    PrivateSoundServer(const std::string& base, std::map<std::string, std::string> environment,
                       const std::string& sink_name, const std::string& sink_arguments);
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Whether it accepts connections; otherwise problem() says why not (the
    // server's own log when it ended).
    bool started() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }

    const std::string& socket() const { return socket_; }
    // Its PULSE_SERVER setting.
    std::string address() const { return "unix:" + socket_; }
    // The server's own environment, with PULSE_SERVER: for its client tools.
    const std::map<std::string, std::string>& environment() const { return environment_; }

    // Whether the server still runs; a signal to it (SIGSTOP makes it hang).
    bool running();
    void signal(int number);

    // Runs one of its client tools (pactl, found on PATH) to its end, its
    // output and errors into `output`.
    ProgramResult run_client(const std::vector<std::string>& command, const std::string& output);

    // Starts recording a sink's monitor into a file of its own, at a latency
    // of `latency_ms` (none: parec's default, which leaves the sink at its
    // longest); true once samples flow.
    bool start_recording(std::optional<int> latency_ms, const std::string& sink);
    std::size_t recorded_bytes() const;
    // Stops recording once `more` of sound has arrived after this moment
    // (at parec's default latency the monitor comes in pieces of seconds);
    // what was recorded.
    std::vector<std::int16_t> stop_recording(std::chrono::milliseconds more);

  private:
    std::string base_;
    std::string socket_;
    std::string problem_;
    std::map<std::string, std::string> environment_;
    std::string recording_;
    int recordings_ = 0;
    std::unique_ptr<RunningProgram> server_;
    std::unique_ptr<RunningProgram> recorder_;  // ends before the server
};

// Waits for `condition`, checking it every 10 ms, at most `limit`; its
// last answer.
bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit);

}  // namespace kevorta::testing
