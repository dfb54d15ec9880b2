// The last screen as a plain-text file (KEVORTA_SCREEN_DUMP), so tests and
// people can read what the model held when the program ended:
//   screen <columns> <rows>
//   cursor <row> <column>        (column 0: the pending-scroll state)
//   one line per row, <columns> glyphs as UTF-8, trailing blanks kept
//   one line per row, <columns> attributes as two lower-case hex digits each
#pragma once

#include <cstddef>
#include <string>

#include "runtime/host/screen_model.h"

namespace kevorta::host {

// Room for the largest dump (80 columns, glyphs of up to 3 bytes).
inline constexpr std::size_t screen_dump_capacity =
    64 + screen_rows * (screen_max_columns * 3 + 1) + screen_rows * (screen_max_columns * 2 + 1);

// Formats the dump into `buffer` without allocating (safe in a signal
// handler); returns its length, or 0 when `capacity` is too small.
std::size_t format_screen_dump(const ScreenModel& model, char* buffer, std::size_t capacity);

std::string screen_dump_text(const ScreenModel& model);

// Writes the dump to `path` (created 0600, or written over) with
// async-signal-safe calls only. False, with errno set, when the file cannot
// be written or is refused: ELOOP a symbolic link, EISDIR or EINVAL no
// regular file, EPERM a file of another user.
bool write_screen_dump(const char* path, const ScreenModel& model);

}  // namespace kevorta::host
