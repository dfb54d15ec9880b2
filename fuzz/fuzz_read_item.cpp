// Arbitrary file bytes through read_item and at_end_of_file, handed over in
// memory so each input costs no file system call: no crash, no item over 255
// bytes, no endless loop, no error but 62, and reading without the end test
// always comes to error 62.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks.h"
#include "runtime/file_record.h"
#include "runtime/files.h"

namespace {

using kevorta::fuzz::Raised;
using kevorta::fuzz::require;

// Every successful read consumes at least one byte, so a file of n bytes
// gives at most n items before its end or an error.
void read_all(std::string_view bytes, bool test_end_first) {
    kevorta::detail::open_memory_input(1, bytes);
    std::vector<std::string> items;
    bool raised_at_end = false;
    try {
        while (!test_end_first || kevorta::at_end_of_file(1) == 0) {
            const kevorta::Text item = kevorta::read_item(1);
            require(item.size() <= 255, "an item longer than 255 bytes");
            items.push_back(item.bytes());
            require(items.size() <= bytes.size(), "more items than bytes: no progress");
        }
    } catch (const Raised& raised) {
        require(raised.number == 62, "an error other than 62");
        require(kevorta::at_end_of_file(1) == -1, "not at the end after error 62");
        raised_at_end = true;
    }
    require(test_end_first || raised_at_end, "reading on never came to the end");
    kevorta::close_file(1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kevorta::set_fatal_error_handler(kevorta::fuzz::throw_raised);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte chooses how the file is read (a program either tests
    // the end before each read or reads on until error 62), the rest is
    // the file: one reading per input keeps the target fast.
    const bool test_end_first = (data[0] & 1) != 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    read_all(bytes, test_end_first);
    return 0;
}
