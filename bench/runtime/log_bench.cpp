// What one log event costs a program: to the KEVORTA_LOG file, to a system
// log that takes it, and to one whose queue is full (the event is dropped,
// never waited for).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "runtime/log.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
    fs::path directory;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "ke-vorta-log-bench-XXXXXX").string();
        directory = ::mkdtemp(pattern.data());
    }
    ~Scratch() { fs::remove_all(directory); }
};

// A bound datagram socket nobody reads: fills up after a few events.
int unread_socket(const fs::path& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    (void)::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return descriptor;
}

void BM_EventToTheFile(benchmark::State& state) {
    const Scratch scratch;
    ::setenv("KEVORTA_LOG", (scratch.directory / "events.log").c_str(), 1);
    kevorta::open_log("bench");
    kevorta::set_system_log_path((scratch.directory / "none").string());
    for (auto _ : state) {
        kevorta::log_event(kevorta::LogLevel::info, "command 4 \"READ<FINAL.TXT\": exit status 0");
    }
    ::unsetenv("KEVORTA_LOG");
}
BENCHMARK(BM_EventToTheFile);

void BM_EventToAFullSystemLog(benchmark::State& state) {
    const Scratch scratch;
    ::unsetenv("KEVORTA_LOG");
    kevorta::open_log("bench");
    const int socket = unread_socket(scratch.directory / "log");
    kevorta::set_system_log_path((scratch.directory / "log").string());
    for (auto _ : state) {
        kevorta::log_event(kevorta::LogLevel::info, "command 4 \"READ<FINAL.TXT\": exit status 0");
    }
    ::close(socket);
}
BENCHMARK(BM_EventToAFullSystemLog);

}  // namespace
