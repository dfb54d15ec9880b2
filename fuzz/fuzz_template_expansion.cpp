// An arbitrary drop file and speech template through the door's two steps,
// load_drop_file and expand_template, with their files held in memory. What
// FINAL.TXT holds and the error that ends the steps must equal what the
// small model below gives, written from the expansion rules alone: a token
// begins at a "*" and runs to the first blank or the item's end; its text's
// value, as a single-precision real rounded half to even, picks the entry
// (outside 0 to 52 but within 16 bits: entry 0, which is empty; beyond 16
// bits: error 6); it becomes a blank, the entry and a blank; an empty item
// is one blank; no line passes 32767 bytes (error 15).
//
// The input is the drop file, a NUL byte and the template; without a NUL it
// is all template, read with a drop file whose item n is "Vn".
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/drop_file.h"
#include "door/template_expansion.h"
#include "fuzz/checks.h"
#include "runtime/file_record.h"
#include "runtime/files.h"
#include "runtime/text.h"

namespace {

using kevorta::fuzz::Raised;
using kevorta::fuzz::require;

constexpr std::size_t entries = 52;
constexpr std::size_t line_limit = 32767;

std::string sample_drop_file() {
    std::string bytes;
    for (std::size_t entry = 1; entry <= entries; ++entry) {
        bytes += "V" + std::to_string(entry) + "\r\n";
    }
    return bytes;
}

struct Outcome {
    std::string final_text;
    int error = 0;
};

// Items of `bytes` as the door reads a template: the end tested before each.
// The item reader has its own target; here it only splits the file.
std::vector<std::string> items_of(std::string_view bytes, std::size_t count, int& error) {
    std::vector<std::string> items;
    kevorta::detail::open_memory_input(9, bytes);
    try {
        while (count == 0 ? kevorta::at_end_of_file(9) == 0 : items.size() < count) {
            items.push_back(kevorta::read_item(9).bytes());
        }
    } catch (const Raised& raised) {
        error = raised.number;
    }
    kevorta::close_file(9);
    return items;
}

// Half to even, on the real the token's number is held in.
bool entry_of(const std::string& token, long& entry) {
    const long double value = kevorta::numeric_value(kevorta::Text(token));
    if (std::isnan(value) || std::fabs(value) > 1.0e6L) {
        return false;  // an infinity or far beyond 16 bits either way
    }
    const double single = static_cast<float>(value);
    const double below = std::floor(single);
    const double rest = single - below;
    double whole = rest > 0.5 ? below + 1 : below;
    if (rest == 0.5 && std::fmod(below, 2.0) != 0.0) {
        whole = below + 1;
    }
    if (whole < -32768.0 || whole > 32767.0) {
        return false;
    }
    entry = static_cast<long>(whole);
    return true;
}

const std::string& sample() {
    static const std::string bytes = sample_drop_file();
    return bytes;
}

Outcome model(std::string_view drop_file, std::string_view template_bytes) {
    Outcome outcome;
    // The sample's items are the same for every input: read once.
    static int sample_error = 0;
    static const std::vector<std::string> sample_items = items_of(sample(), entries, sample_error);
    const bool from_sample = drop_file.data() == sample().data();
    const std::vector<std::string> drop =
        from_sample ? sample_items : items_of(drop_file, entries, outcome.error);
    if (outcome.error != 0) {
        return outcome;  // FINAL.TXT is never opened
    }
    const std::vector<std::string> lines = items_of(template_bytes, 0, outcome.error);
    const int reading_error = outcome.error;
    for (std::string item : lines) {
        if (item.empty()) {
            item = " ";
        }
        std::string line;
        for (std::size_t at = 0; at < item.size();) {
            if (item[at] != '*') {
                line += item[at++];
                continue;
            }
            const std::size_t end = std::min(item.find(' ', at + 1), item.size());
            long entry = 0;
            if (!entry_of(item.substr(at + 1, end - at - 1), entry)) {
                outcome.error = 6;
                return outcome;
            }
            const bool in_table = entry >= 1 && entry <= static_cast<long>(entries);
            line += " " + (in_table ? drop[static_cast<std::size_t>(entry - 1)] : "") + " ";
            at = end;
        }
        if (line.size() > line_limit) {
            outcome.error = 15;
            return outcome;
        }
        outcome.final_text += line + "\r\n";
    }
    outcome.error = reading_error;
    return outcome;
}

Outcome run_door_steps(std::string_view drop_file, std::string_view template_bytes,
                       kevorta::detail::MemoryFiles& files) {
    files["DOOR.SYS"] = std::string(drop_file);
    files["SPEECH.TXT"] = std::string(template_bytes);
    kevorta::detail::use_memory_files(&files);
    Outcome outcome;
    try {
        kevorta::DropItems drop_items;
        kevorta::load_drop_file(drop_items);
        expand_template(kevorta::Text("speech.txt"), drop_items);
    } catch (const Raised& raised) {
        kevorta::close_all_files_after_error();
        outcome.error = raised.number;
    }
    kevorta::detail::use_memory_files(nullptr);
    const auto final_text = files.find("FINAL.TXT");
    if (final_text != files.end()) {
        outcome.final_text = final_text->second;
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kevorta::set_fatal_error_handler(kevorta::fuzz::throw_raised);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view drop_file =
        split == input.npos ? std::string_view(sample()) : input.substr(0, split);
    const std::string_view template_bytes = split == input.npos ? input : input.substr(split + 1);

    kevorta::detail::MemoryFiles files;
    const Outcome actual = run_door_steps(drop_file, template_bytes, files);
    const Outcome expected = model(drop_file, template_bytes);
    require(actual.error == expected.error, "the steps ended with another error than the model");
    require(actual.final_text == expected.final_text, "FINAL.TXT differs from the model");
    require(files.size() <= 3, "a file beyond the drop file, the template and FINAL.TXT");
    for (std::size_t start = 0; start < actual.final_text.size();) {
        const std::size_t end = actual.final_text.find("\r\n", start);
        require(end != std::string::npos, "a line of FINAL.TXT without its CR LF");
        require(end - start <= line_limit, "a line over 32767 bytes");
        start = end + 2;
    }
    // With the sample's entries, no "*" can come from an entry: every token
    // is replaced.
    if (split == input.npos && expected.error == 0) {
        require(actual.final_text.find('*') == std::string::npos, "a token left in FINAL.TXT");
    }
    return 0;
}
