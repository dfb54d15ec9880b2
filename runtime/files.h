// Sequential text files: opened by number, read item by item, written line by
// line and unbuffered.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/text.h"

namespace kevorta {

// Opens `name` as file `number`. Only the first character of `mode` counts
// (I input, O output, A append; B and R open the file for reading and
// writing, creating it when missing, but refuse item reads, line writes and
// the end test with 54). Errors: 54 bad mode, 64 empty name, 55 number already open, and
// the host's failure mapped through the DOS error table (53, 76, 75, ...).
void open_file(std::int16_t number, const Text& name, const Text& mode,
               const CallSite& site = CallSite::current());

// Opens `name` for output as file `number` the way mode "O" does, but writes
// a temporary file beside it that takes its place only when `close_file`
// closes it complete; an error or a signal before then removes the
// temporary and keeps the old file. An existing file of that name that is a
// symlink, no regular file or read-only is refused with 75 here, since the
// rename would replace it silently. The errors of creating a file otherwise
// (75, 70, 76, ...) come at this same step.
void open_file_replacing(std::int16_t number, const Text& name,
                         const CallSite& site = CallSite::current());

// For a signal handler (async-signal-safe): removes the temporaries of the
// replacing files still open, so nothing unfinished stays behind.
void remove_unfinished_replacements_from_signal();

// Closing a number that is not open does nothing.
void close_file(std::int16_t number, const CallSite& site = CallSite::current());
// Closes every open file; a failure the host reports while closing is raised
// once all are closed.
void close_all_files(const CallSite& site = CallSite::current());
// For the fatal-error path: closes every open file and reports nothing, so
// the error being raised keeps its number.
void close_all_files_after_error();

// The next item: leading spaces dropped, ends at a comma or a line break,
// may be quoted, at most 255 bytes. Error 62 at the end of the file.
Text read_item(std::int16_t number, const CallSite& site = CallSite::current());

// -1 when the next unread byte is the logical end of the file, 0 otherwise.
std::int16_t at_end_of_file(std::int16_t number, const CallSite& site = CallSite::current());

// One write of the text's bytes; `end_line` writes CR LF. Error 61 on a short write.
void write_text(std::int16_t number, const Text& text, const CallSite& site = CallSite::current());
void end_line(std::int16_t number, const CallSite& site = CallSite::current());

// The device SCRN: writes through the console once it registers here;
// until then (and after `nullptr`) its output is discarded. NULL: reads as
// an empty file and swallows output; KYBD:, LPT1: to LPT3:, COM1: and COM2:
// open, but every read, write or end-of-file test on them is error 57, as is
// reading SCRN:.
using ScreenDeviceWriter = void (*)(std::string_view bytes);
void set_screen_device_writer(ScreenDeviceWriter writer);

}  // namespace kevorta
