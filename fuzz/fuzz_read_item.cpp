// Arbitrary file bytes through read_item and at_end_of_file: no crash, no
// item over 255 bytes, no endless loop, no error but 62.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/checks.h"
#include "runtime/files.h"

namespace {

using kevorta::fuzz::Raised;
using kevorta::fuzz::require;

std::string private_directory;

void remove_private_directory() {
    if (!private_directory.empty() && chdir("/") == 0) {
        std::remove((private_directory + "/INPUT.TXT").c_str());
        rmdir(private_directory.c_str());
    }
}

// A private directory that is the current one, so the file name is short.
void enter_private_directory() {
    std::string pattern = "/tmp/kevorta-fuzz-XXXXXX";
    if (const char* temporary = std::getenv("TMPDIR")) {
        pattern = std::string(temporary) + "/kevorta-fuzz-XXXXXX";
    }
    require(mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
    require(chdir(pattern.c_str()) == 0, "chdir failed");
    private_directory = pattern;
    std::atexit(remove_private_directory);
}

void write_input(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen("INPUT.TXT", "wb");
    require(file != nullptr, "cannot write the input file");
    require(std::fwrite(data, 1, size, file) == size, "short write of the input file");
    require(std::fclose(file) == 0, "cannot close the input file");
}

// Every successful read consumes at least one byte, so a file of n bytes
// gives at most n items before its end or an error.
void read_all(std::size_t size, bool test_end_first) {
    kevorta::open_file(1, kevorta::Text("INPUT.TXT"), kevorta::Text("I"));
    std::size_t reads = 0;
    try {
        while (!test_end_first || kevorta::at_end_of_file(1) == 0) {
            const kevorta::Text item = kevorta::read_item(1);
            require(item.size() <= 255, "an item longer than 255 bytes");
            require(++reads <= size, "more items than bytes: no progress");
        }
    } catch (const Raised& raised) {
        require(raised.number == 62, "an error other than 62");
        require(kevorta::at_end_of_file(1) == -1, "not at the end after error 62");
    }
    kevorta::close_file(1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_private_directory();
    kevorta::set_fatal_error_handler(kevorta::fuzz::throw_raised);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_input(data, size);
    read_all(size, true);
    read_all(size, false);
    return 0;
}
