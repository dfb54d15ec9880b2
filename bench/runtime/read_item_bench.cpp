// read_item over a 1 MB file shaped like DOOR.SYS (short CR LF lines, a few
// with commas, blank lines), read to its end with the end test first.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/files.h"

namespace {

namespace fs = std::filesystem;

// Measures a full sequential read through the numbered-file calls. BenchFile repeats these lines
// up to the wanted size and writes them once, before timing; each iteration then opens the file as
// number 1, reads items until the end test reports the end, and closes it.
const char* const door_sys_lines[] = {
    "COM1:",
    "2400",
    "8",
    "1",
    "19200",
    "Y",
    "Y",
    "Y",
    "Y",
    "JOHN SMITH",
    "BOSTON, MA",
    "617 555-1212",
    "617 555-1213",
    "SECRET",
    "30",
    "12",
    "01/01/93",
    "3600",
    "60",
    "GR",
    "1,2,3,4,5",
    "7",
    "12/31/99",
    "10",
    "Y",
    "0",
    "0",
    "0",
    "9999",
    "01/01/93",
    "C:\\RA\\FILES",
    "C:\\RA\\MSGS",
    "SYSOP NAME",
    "JOHN",
    "00:05",
    "Y",
    "N",
    "Y",
    "7",
    "0",
    "01/01/93",
    "10:00",
    "10:30",
    "32767",
    "0",
    "0",
    "0",
    "",
    "The comment line of this caller",
    "0",
    "10",
    "5",
};

// A private directory holding the file, removed at the end.
class BenchFile {
  public:
    explicit BenchFile(std::size_t bytes) {
        std::string pattern = (fs::temp_directory_path() / "kevorta-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        directory_ = pattern;
        path_ = directory_ / "DOOR.SYS";
        std::string content;
        // Whole passes over the lines are added, so the content usually overshoots and is cut back
        // below.
        while (content.size() < bytes) {
            for (const char* line : door_sys_lines) {
                content += line;
                content += "\r\n";
            }
        }
        content.resize(bytes);
        // The cut can fall inside a line or between CR and LF. For "8\r\n1\r" the last full break
        // is at 1, so 3 bytes remain: "8\r\n". The size asked for must leave room for at least one
        // whole line.
        const auto last_break = content.rfind("\r\n");
        content.resize(last_break + 2);  // end on a whole line
        // The unnamed stream closes at the end of this statement, so the bytes are written out
        // before the file is read.
        std::ofstream(path_, std::ios::binary) << content;
        size_ = content.size();
    }
    ~BenchFile() { fs::remove_all(directory_); }
    const fs::path& path() const { return path_; }
    std::size_t size() const { return size_; }

  private:
    fs::path directory_;
    fs::path path_;
    std::size_t size_ = 0;
};

void read_item_over_a_megabyte(benchmark::State& state) {
    const BenchFile file(1 << 20);
    const kevorta::Text name(file.path().string());
    std::size_t items = 0;
    for (auto _ : state) {
        // Reopening starts each iteration at the first line again; opening and closing are part of
        // the measured time.
        kevorta::open_file(1, name, kevorta::Text("I"));
        while (kevorta::at_end_of_file(1) == 0) {
            benchmark::DoNotOptimize(kevorta::read_item(1));
            ++items;
        }
        kevorta::close_file(1);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    // The count runs over all iterations, and kIsRate turns it into items per second.
    state.counters["items"] =
        benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
}
BENCHMARK(read_item_over_a_megabyte)->Unit(benchmark::kMillisecond);

}  // namespace
