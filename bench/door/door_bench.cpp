// What a logon costs: the door's whole run with a command processor that does
// nothing, beside the seven bare process starts it cannot do without; and
// the template expansion on its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "door/template_expansion.h"

namespace {

namespace fs = std::filesystem;

// Runs programs, or the template expander, against files in throwaway directories and reports the
// time taken. The process benchmarks build one BenchNode before the timed loop; each iteration
// then hands its directory and environment to run_and_wait, which blocks until the program has
// ended. A failed start or a non-zero exit throws, so a broken run cannot pass for a fast one. The
// expansion benchmark starts no process: it moves this process into a BenchDirectory and back
// again afterwards.
class BenchDirectory {
  public:
    BenchDirectory() {
        // mkdtemp replaces the six X characters in this buffer, so the string must be writable and
        // holds the real name afterwards.
        std::string pattern = fs::temp_directory_path().string() + "/ke-vorta-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        path_ = pattern;
    }
    ~BenchDirectory() {
        // With the error_code overload a failed removal leaves files behind instead of throwing
        // out of a destructor, which would end the program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// A node directory the door can run in, with COMSPEC=/bin/true.
struct BenchNode {
    // Members are initialised in declaration order: node is built from root.path(), so root has to
    // stay first.
    BenchDirectory root;
    fs::path node = root.path() / "NODE1";
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "KEVORTA_CONSOLE=none",
                                            "COMSPEC=/bin/true"};

    BenchNode() {
        environment.push_back("KEVORTA_RUNTIME_DIR=" + (root.path() / "run").string());
        fs::create_directory(node);
        fs::create_directory(root.path() / "SPEECH");
        write_file(node / "KE-VORTA.CFG",
                   (root.path() / "SPEECH").string() + "\r\n" + node.string() + "\r\n");
        std::string drop_file;
        for (int line = 1; line <= 52; ++line) {
            drop_file +=
                (line == 10 ? std::string("JOHN DOE") : "LINE" + std::to_string(line)) + "\r\n";
        }
        write_file(node / "DOOR.SYS", drop_file);
        write_file(node / "WELCOME.TXT", "Caller *10 is on line *4 now\r\nWelcome *10\r\n");
    }
};

// argv must hold at least the program's path, which is used as given, with no PATH search. The
// child sees exactly the given environment and inherits none of this process's variables.
void run_and_wait(const std::vector<std::string>& argv, const fs::path& directory,
                  const std::vector<std::string>& environment) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input and output go to /dev/null, so no terminal affects the timing; standard error stays
    // inherited and messages remain visible.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string where = directory.string();
    posix_spawn_file_actions_addchdir_np(&actions, where.c_str());
    // The pointers borrow from argv and environment, which outlive the call. Both arrays need the
    // closing null pointer, as posix_spawn takes no lengths.
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    std::vector<char*> entries;
    for (const std::string& entry : environment) {
        entries.push_back(const_cast<char*>(entry.c_str()));
    }
    entries.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn returns the error number itself. The actions are released before it is tested,
    // so the throwing path does not leak them.
    const int failure =
        posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), entries.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so it is repeated.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed");
    }
}

const std::string door_program = std::string(KEVORTA_BINARY_DIR) + "/bin/ke-vorta";
const std::string seven_true_program =
    std::string(KEVORTA_BINARY_DIR) + "/bench/kevorta_seven_true";

void BM_DoorWholeRun(benchmark::State& state) {
    BenchNode node;
    for (auto _ : state) {
        run_and_wait({door_program, "WELCOME.TXT"}, node.node, node.environment);
    }
}
BENCHMARK(BM_DoorWholeRun)->Unit(benchmark::kMillisecond);

// Uses the same directory and environment as the door run, so the program started is the only
// difference.
void BM_SevenBareStarts(benchmark::State& state) {
    BenchNode node;
    for (auto _ : state) {
        run_and_wait({seven_true_program}, node.node, node.environment);
    }
}
BENCHMARK(BM_SevenBareStarts)->Unit(benchmark::kMillisecond);

// Both in turn in every iteration, so that the ratio compares like with like.
void BM_DoorAgainstSevenBareStarts(benchmark::State& state) {
    BenchNode node;
    double door_seconds = 0;
    double bare_seconds = 0;
    for (auto _ : state) {
        // The middle reading ends the door's share and begins the bare one, so no time between the
        // two goes uncounted.
        const auto start = std::chrono::steady_clock::now();
        run_and_wait({door_program, "WELCOME.TXT"}, node.node, node.environment);
        const auto middle = std::chrono::steady_clock::now();
        run_and_wait({seven_true_program}, node.node, node.environment);
        const auto end = std::chrono::steady_clock::now();
        door_seconds += std::chrono::duration<double>(middle - start).count();
        bare_seconds += std::chrono::duration<double>(end - middle).count();
    }
    const double runs = static_cast<double>(state.iterations());
    // Totals in seconds become a mean in milliseconds: 0.5 s over 10 iterations gives 50. The
    // ratio below divides the totals, so it is not a mean of per-iteration ratios.
    state.counters["door_ms"] = door_seconds * 1000 / runs;
    state.counters["seven_true_ms"] = bare_seconds * 1000 / runs;
    state.counters["ratio"] = bare_seconds > 0 ? door_seconds / bare_seconds : 0;
}
BENCHMARK(BM_DoorAgainstSevenBareStarts)->Unit(benchmark::kMillisecond);

// A large template: many lines, each with several tokens.
void BM_ExpandTemplate(benchmark::State& state) {
    BenchDirectory directory;
    // The current directory belongs to the whole process and BIG.TXT is a relative name, so the
    // old one is kept and restored before the temporary directory is removed.
    const fs::path previous = fs::current_path();
    fs::current_path(directory.path());
    std::string bytes;
    const auto lines = static_cast<std::size_t>(state.range(0));
    for (std::size_t line = 0; line < lines; ++line) {
        bytes += "Caller *10 from *11 is on node *4 at *20 baud, call number *" +
                 std::to_string(line % 53) + " today\r\n";
    }
    write_file("BIG.TXT", bytes);
    kevorta::DropItems drop_items;
    // Entries count from 1 up to and including drop_item_count; index 0 is not filled here.
    for (std::size_t entry = 1; entry <= kevorta::drop_item_count; ++entry) {
        drop_items[entry] = kevorta::Text("ENTRY " + std::to_string(entry));
    }
    for (auto _ : state) {
        kevorta::expand_template(kevorta::Text("BIG.TXT"), drop_items);
    }
    // The rate is in bytes of template read, not of expanded text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
    fs::current_path(previous);
}
BENCHMARK(BM_ExpandTemplate)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
