// Sequential text files: opened by number, read item by item, written line by
// line and unbuffered.
#pragma once

#include <cstdint>

#include "runtime/errors.h"
#include "runtime/text.h"

namespace kevorta {

// Opens `name` as file `number`. Only the first character of `mode` counts
// (I input, O output, A append; B and R open but refuse item reads and line
// writes). Errors: 54 bad mode, 64 empty name, 55 number already open, and
// the host's failure mapped through the DOS error table (53, 76, 75, ...).
void open_file(std::int16_t number, const Text& name, const Text& mode,
               const CallSite& site = CallSite::current());

// Closing a number that is not open does nothing.
void close_file(std::int16_t number, const CallSite& site = CallSite::current());
void close_all_files();

// The next item: leading spaces dropped, ends at a comma or a line break,
// may be quoted, at most 255 bytes. Error 62 at the end of the file.
Text read_item(std::int16_t number, const CallSite& site = CallSite::current());

// -1 when the next unread byte is the logical end of the file, 0 otherwise.
std::int16_t at_end_of_file(std::int16_t number, const CallSite& site = CallSite::current());

// One write of the text's bytes; `end_line` writes CR LF. Error 61 on a short write.
void write_text(std::int16_t number, const Text& text, const CallSite& site = CallSite::current());
void end_line(std::int16_t number, const CallSite& site = CallSite::current());

}  // namespace kevorta
