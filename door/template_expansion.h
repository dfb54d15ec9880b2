// Expanding the sysop's speech template into FINAL.TXT.
#pragma once

#include <cstdint>
#include <string>

#include "door/door_state.h"
#include "runtime/text.h"

namespace kevorta {

// Reads the template `template_name` item by item (file number 1) and writes
// one line of FINAL.TXT in the current directory (file number 2) for each,
// every "*n" token replaced by a blank, entry n and a blank. Both files are
// closed when it returns. `spoken_text`, when given, receives the lines
// written, each with its CR LF, for the log.
void expand_template(const Text& template_name, const DropItems& drop_items,
                     std::string* spoken_text = nullptr);

// The expansion of one item, as far as it has come.
struct TemplateScan {
    Text template_line;              // the item; never empty
    std::int16_t length = 0;         // taken once, before the scan
    std::int16_t scan_position = 1;  // 1-based
    Text spoken_line;                // the output line so far
};

// Entered with `scan_position` on a "*": appends the token's replacement to
// `spoken_line` and leaves `scan_position` on the blank that ended the token,
// or one past the end. The token runs to the first blank (byte 32); its
// number is read as a single-precision real and rounded, halves to even. An
// entry outside 0 to 52 reads as the empty entry 0; a number outside 16 bits
// is error 6.
void expand_token(TemplateScan& scan, const DropItems& drop_items);

}  // namespace kevorta
