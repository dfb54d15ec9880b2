// The whole road a logon takes (door, kvcommand, speech package into a WAV
// file) against what a sysop would otherwise script by hand: sed expands the
// same template and the engine's command-line tool speaks it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "by_hand_script.h"

// Measures real programs from the outside: each benchmark builds a throwaway directory tree,
// points the process environment at it, spawns the programs and times them with a steady clock.
// Node prepares the tree and the environment, start launches a child that inherits both, wait_for
// collects its exit code and sound_written looks for the resulting audio. Since the settings
// travel through environment variables, they have to be in place before start is called. WAV
// directories are emptied before each run, so that sound left by an earlier run cannot count as a
// result.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string build_dir = KEVORTA_BINARY_DIR;
const std::string source_dir = KEVORTA_SOURCE_DIR;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// argv[0] has to be a path to the program, because posix_spawn does not search PATH. The caller
// owns the returned pid and has to pass it to wait_for, or the child stays behind as a zombie.
pid_t start(const std::vector<std::string>& argv, const fs::path& directory) {
    std::vector<char*> arguments;
    // The pointers borrow the strings in argv, which live until the spawn call has returned. The
    // closing null pointer marks the end of the list for the new program.
    for (const auto& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The directory change happens in the child only, so the benchmark's own current directory
    // stays put and several children can start in different directories.
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = 0;
    int failure = posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// The pid has to be a child that has not been collected yet, because the loop ends only when
// waitpid succeeds; a signal that interrupts the wait just leads to another try.
int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child killed by a signal has no exit code, so 128 stands in and callers that test for zero
    // see a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// True once any file in `directory` holds more than a WAV header.
bool sound_written(const fs::path& directory) {
    // With an error code the iterator does not throw on a directory it cannot open; the loop is
    // then empty and the answer is false.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (entry.is_regular_file(error) && entry.file_size(error) > 44)
            return true;
    }
    return false;
}

// Owns the temporary tree and removes it at the end of its scope. The environment variables it
// sets belong to the whole process and stay set afterwards, until the next Node overwrites them.
struct Node {
    fs::path root;
    fs::path node;
    fs::path speech;
    fs::path wav;

    Node() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ke-vorta-bench.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp");
        root = pattern;
        node = root / "node1";
        speech = root / "speech";
        wav = root / "wav";
        fs::create_directories(node);
        fs::create_directories(speech);
        fs::create_directories(wav);
        fs::create_directories(root / "runtime");
        fs::permissions(root / "runtime", fs::perms::owner_all);
        fs::copy_file(source_dir + "/examples/DOOR.SYS", node / "DOOR.SYS");
        fs::copy_file(source_dir + "/examples/WELCOME.TXT", node / "WELCOME.TXT");
        // The configuration is two CRLF-terminated lines in a fixed order: the speech directory,
        // then the node directory.
        write_file(node / "KE-VORTA.CFG", speech.string() + "\r\n" + node.string() + "\r\n");
        write_file(root / "by-hand.sh", kevorta::bench::by_hand_script);
        setenv("KEVORTA_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        setenv("KEVORTA_SPEECH", ("wav:" + wav.string()).c_str(), 1);
        setenv("KEVORTA_CONSOLE", "none", 1);
        setenv("COMSPEC", (build_dir + "/bin/kvcommand").c_str(), 1);
        // The build's speech directory goes first, so its programs are found before installed ones
        // of the same name.
        std::string path = build_dir + "/bin/speech:" + (getenv("PATH") ? getenv("PATH") : "");
        setenv("PATH", path.c_str(), 1);
    }
    ~Node() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    void clear_wav() {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(wav, error))
            fs::remove(entry.path(), error);
    }
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both ways run in each iteration, so a change in machine load tends to touch both. The
// benchmark's own time covers the pair together; the counters separate them.
void door_against_script(benchmark::State& state) {
    Node node;
    double door_total = 0, script_total = 0;
    for (auto _ : state) {
        node.clear_wav();
        auto started = Clock::now();
        if (wait_for(start({build_dir + "/bin/ke-vorta", "WELCOME.TXT"}, node.node)) != 0) {
            // SkipWithError does not leave the function by itself, hence the return, which also
            // lets Node delete its tree.
            state.SkipWithError("the door failed");
            return;
        }
        door_total += seconds_since(started);

        started = Clock::now();
        if (wait_for(start({"/bin/bash", (node.root / "by-hand.sh").string(), node.node.string(),
                            node.wav.string()},
                           node.root)) != 0) {
            state.SkipWithError("the hand-made script failed (is flite installed?)");
            return;
        }
        script_total += seconds_since(started);
    }
    // The totals are in seconds: 2.5 s over 10 runs gives 250 ms per run.
    const auto runs = static_cast<double>(state.iterations());
    state.counters["door_ms"] = door_total / runs * 1000;
    state.counters["by_hand_ms"] = script_total / runs * 1000;
    state.counters["door_per_by_hand"] = door_total / script_total;
}
// Real time is needed because the work happens in child processes, whose CPU time is not charged
// to this thread.
BENCHMARK(door_against_script)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void door_start_to_first_sample(benchmark::State& state) {
    Node node;
    for (auto _ : state) {
        node.clear_wav();
        auto started = Clock::now();
        pid_t door = start({build_dir + "/bin/ke-vorta", "WELCOME.TXT"}, node.node);
        // Polling every 200 microseconds limits how finely the first sample can be timed. After 30
        // seconds the polling gives up, and that iteration is recorded as about 30 s.
        while (!sound_written(node.wav) && seconds_since(started) < 30) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.SetIterationTime(seconds_since(started));
        // Waiting comes after the time is set, so the rest of the speech is not measured, yet the
        // door has ended before the next iteration clears the directory.
        wait_for(door);
    }
}
BENCHMARK(door_start_to_first_sample)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseManualTime();

// Ten nodes of one user logging on at once, each with its own speech
// directory and WAV directory (KEVORTA_SPEECH=wav:WAV is taken in each
// READ's current directory, its node's speech directory): the time until all
// ten doors have ended, and how many announcements did not arrive.
void ten_nodes_at_once(benchmark::State& state) {
    Node base;  // the runtime directory and the programs' settings
    constexpr int nodes = 10;
    std::vector<fs::path> directories;
    std::vector<fs::path> wavs;
    for (int index = 0; index < nodes; ++index) {
        // Numbering starts at 2 because base already created node1; the ten directories are node2
        // to node11.
        const fs::path node = base.root / ("node" + std::to_string(index + 2));
        const fs::path speech = base.root / ("speech" + std::to_string(index + 2));
        fs::create_directories(node);
        fs::create_directories(speech / "WAV");
        fs::copy_file(source_dir + "/examples/DOOR.SYS", node / "DOOR.SYS");
        fs::copy_file(source_dir + "/examples/WELCOME.TXT", node / "WELCOME.TXT");
        write_file(node / "KE-VORTA.CFG", speech.string() + "\r\n" + node.string() + "\r\n");
        directories.push_back(node);
        wavs.push_back(speech / "WAV");
    }
    setenv("KEVORTA_SPEECH", "wav:WAV", 1);
    double lost = 0;
    for (auto _ : state) {
        for (const fs::path& wav : wavs) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(wav, error))
                fs::remove(entry.path(), error);
        }
        // All doors are started before the first wait, which is what makes them overlap; waiting
        // inside the first loop would run them one after another.
        std::vector<pid_t> doors;
        for (const fs::path& node : directories)
            doors.push_back(start({build_dir + "/bin/ke-vorta", "WELCOME.TXT"}, node));
        for (const pid_t door : doors)
            wait_for(door);
        // Adds up over all iterations, so ten iterations of ten nodes can give at most 100. Exit
        // codes are not looked at here, only whether sound arrived.
        for (const fs::path& wav : wavs)
            lost += sound_written(wav) ? 0 : 1;
    }
    setenv("KEVORTA_SPEECH", ("wav:" + base.wav.string()).c_str(), 1);
    state.counters["lost"] = lost;
}
BENCHMARK(ten_nodes_at_once)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
