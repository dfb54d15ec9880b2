// Arbitrary drop files through the logon wrapper's rewrite, then read back
// by the door's own item reader: item n of the rewritten file must be line
// n of the original after the documented changes (NUL and 1Ah dropped; LF,
// CR LF or a lone CR end a line; a line holding a comma or a quote whole,
// its quotes made apostrophes; every line cut to 254 bytes; an unquoted
// line without its leading blanks, which the reader skips; empty past the
// end), for every n up to 52, and no read may fail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks.h"
#include "logon/drop_file_rewrite.h"
#include "runtime/file_record.h"
#include "runtime/files.h"

namespace {

using kevorta::fuzz::Raised;
using kevorta::fuzz::require;

// The lines as a sysop reads the file, written here apart from the rewrite
// so that the two are checked against each other.
std::vector<std::string> lines_of(std::string_view original) {
    std::string bytes;
    for (const char byte : original) {
        if (byte != '\0' && byte != '\x1a') {
            bytes += byte;
        }
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(start));
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

std::string expected_item(const std::vector<std::string>& lines, std::size_t number) {
    if (number > lines.size()) {
        return "";
    }
    std::string line = lines[number - 1];
    const bool quoted = line.find_first_of(",\"") != std::string::npos;
    for (char& byte : line) {
        byte = byte == '"' ? '\'' : byte;
    }
    line = line.substr(0, 254);
    if (!quoted) {
        line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kevorta::set_fatal_error_handler(kevorta::fuzz::throw_raised);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view original(reinterpret_cast<const char*>(data), size);
    const kevorta::logon::RewrittenDropFile rewritten = kevorta::logon::rewrite_drop_file(original);
    const std::vector<std::string> lines = lines_of(original);
    kevorta::detail::open_memory_input(1, rewritten.bytes);
    try {
        for (std::size_t number = 1; number <= kevorta::logon::drop_file_lines; ++number) {
            const kevorta::Text item = kevorta::read_item(1);
            require(item.bytes() == expected_item(lines, number),
                    "an item is not its line after the documented changes");
        }
    } catch (const Raised&) {
        require(false, "the door's reader failed on a rewritten drop file");
    }
    kevorta::close_file(1);
    return 0;
}
