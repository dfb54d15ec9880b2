// Support for tests of the speech package: running the built SBTALKER, READ
// and REMOVE in a private setting (on the shared test support), and reading
// the WAV files they leave.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace kevorta::speech::testing {

using kevorta::testing::file_bytes_or_empty;
using kevorta::testing::ProgramOptions;
using kevorta::testing::ProgramResult;
using kevorta::testing::RunningProgram;
using kevorta::testing::TemporaryDirectory;
using kevorta::testing::write_file;

// How a command processor starts a program of the speech package: the
// whole environment given, its standard input from a file (as for
// READ<FINAL.TXT; /dev/null without one), its output and errors captured,
// and `inherit` kept open in it.
ProgramOptions program_options(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment,
                               const std::string& input_file = "",
                               const std::vector<int>& inherit = {});

// One speech-package setting: a private runtime directory and, by default,
// a private WAV directory.
class SpeechSandbox {
  public:
    SpeechSandbox();
    ~SpeechSandbox();  // ends a driver left behind by a failing test

    std::string runtime_directory() const { return root_.string() + "/run"; }
    std::string driver_directory() const { return runtime_directory() + "/ke-vorta"; }
    std::string socket_path() const { return driver_directory() + "/driver.sock"; }
    std::string lock_path() const { return driver_directory() + "/driver.lock"; }
    std::string wav_directory() const { return root_.string() + "/wav"; }
    std::string scratch() const { return root_.string(); }

    // Environment for the programs: this process's, with the speech settings.
    std::map<std::string, std::string>& environment() { return environment_; }

    // Runs SBTALKER (argument /DBLASTER unless given), READ with `text` as
    // its standard input, REMOVE; each waited for.
    ProgramResult sbtalker(const std::vector<std::string>& arguments = {"/DBLASTER"});
    ProgramResult read(const std::string& text);
    ProgramResult remove();
    std::unique_ptr<RunningProgram> start_read(const std::string& text);

    // The driver's process id from its lock file.
    std::optional<pid_t> driver_pid() const;
    // WAV files (speech-NNNN.wav) in the WAV directory, sorted; and every name there.
    std::vector<std::string> wav_files() const;
    std::vector<std::string> wav_directory_entries() const;

  private:
    std::string input_file(const std::string& text);

    TemporaryDirectory root_{"kevorta-speech"};
    std::map<std::string, std::string> environment_;
    int inputs_ = 0;
};

// A process standing in for a node's door: a load tied to it lasts while it
// lives. `anchor()` is its process id and start time, `node()` that with the
// node directory, as the door sets KEVORTA_NODE.
class StandInDoor {
  public:
    explicit StandInDoor(const std::string& node_directory = "");
    ~StandInDoor() { end(); }
    StandInDoor(const StandInDoor&) = delete;
    StandInDoor& operator=(const StandInDoor&) = delete;
    void end();  // kills and reaps it
    const std::string& anchor() const { return anchor_; }
    const std::string& node() const { return node_; }

  private:
    pid_t pid_ = -1;
    std::string anchor_;
    std::string node_;
};

std::string speech_program(const std::string& name);  // bin/speech/<name>

// True while the process exists and is not a zombie.
bool process_alive(pid_t pid);
// Waits (bounded) until the process has gone; reaps it if it is our child.
bool wait_until_gone(pid_t pid);

struct Wave {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<std::int16_t> samples;
};

// Parses a canonical PCM WAV file; nothing when it is not one.
std::optional<Wave> read_wav(const std::string& path);
// Root mean square of the samples, full scale = 32768.
double rms(const std::vector<std::int16_t>& samples);

// Runs this thread, and every process forked from it, on the first `cpus`
// CPUs it may use; the old set comes back afterwards. `limited()` is false
// when there are fewer.
class CpuLimit {
  public:
    explicit CpuLimit(int cpus);
    ~CpuLimit();
    CpuLimit(const CpuLimit&) = delete;
    CpuLimit& operator=(const CpuLimit&) = delete;
    bool limited() const { return limited_; }

  private:
    cpu_set_t before_{};
    bool limited_ = false;
};

}  // namespace kevorta::speech::testing
