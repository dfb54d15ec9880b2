// expand_template and expand_token: a byte-by-byte scan of each item.
#include "door/template_expansion.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "runtime/files.h"

namespace kevorta {

namespace {

constexpr std::int16_t template_file = 1;
constexpr std::int16_t final_text_file = 2;

// The token's number as the single-precision real it is held in: too large a
// magnitude becomes an infinity, as storing it in a 32-bit real does, and the
// conversion to a whole number then fails with error 6.
float single_precision(long double value) {
    if (std::isfinite(value) && std::fabs(value) > static_cast<long double>(FLT_MAX)) {
        return value > 0 ? std::numeric_limits<float>::infinity()
                         : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

}  // namespace

void expand_token(TemplateScan& scan, const DropItems& drop_items) {
    Text token_text;
    for (;;) {
        ++scan.scan_position;
        if (scan.scan_position > scan.length) {
            break;
        }
        const Text character = substring(scan.template_line, scan.scan_position, 1);
        if (character[0] == ' ') {
            break;
        }
        token_text = concatenate(token_text, character);
    }
    const float token_value = single_precision(numeric_value(token_text));
    const std::int16_t entry = real_to_whole(token_value);
    // The table has no entries outside 0 to 52: such a token reads as the
    // always-empty entry 0.
    const Text& selected = entry >= 0 && static_cast<std::size_t>(entry) <= drop_item_count
                               ? drop_items[static_cast<std::size_t>(entry)]
                               : drop_items[0];
    scan.spoken_line = concatenate(scan.spoken_line, " ");
    scan.spoken_line = concatenate(scan.spoken_line, selected);
    scan.spoken_line = concatenate(scan.spoken_line, " ");
}

void expand_template(const Text& template_name, const DropItems& drop_items,
                     std::string* spoken_text) {
    // What a fatal error in here was about, for the log.
    const std::string_view template_subject = template_name.view();
    constexpr std::string_view final_text_subject = "FINAL.TXT";
    {
        const ErrorSubject subject(template_subject);
        open_file(template_file, template_name, "I");
    }
    {
        const ErrorSubject subject(final_text_subject);
        open_file(final_text_file, "Final.txt", "O");
    }
    for (;;) {
        TemplateScan scan;
        {
            // A token too large or a line too long is the template's too.
            const ErrorSubject subject(template_subject);
            if (~at_end_of_file(template_file) == 0) {
                break;
            }
            scan.template_line = read_item(template_file);
            if (scan.template_line == Text()) {
                scan.template_line = " ";
            }
            scan.length = text_length(scan.template_line);
            for (scan.scan_position = 1; scan.scan_position <= scan.length; ++scan.scan_position) {
                // The byte at scan_position, looked at without making a text of it.
                if (scan.template_line[static_cast<std::size_t>(scan.scan_position - 1)] == '*') {
                    expand_token(scan, drop_items);
                }
                scan.spoken_line = concatenate(
                    scan.spoken_line, substring(scan.template_line, scan.scan_position, 1));
            }
        }
        const ErrorSubject subject(final_text_subject);
        write_text(final_text_file, scan.spoken_line);
        end_line(final_text_file);
        if (spoken_text != nullptr) {
            *spoken_text += scan.spoken_line.view();
            *spoken_text += "\r\n";
        }
    }
    {
        const ErrorSubject subject(template_subject);
        close_file(template_file);
    }
    const ErrorSubject subject(final_text_subject);
    close_file(final_text_file);
}

}  // namespace kevorta
