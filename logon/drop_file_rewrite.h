// The BBS's drop file made into what the door's item reader takes line by
// line: so that token n of a template is line n of the drop file, whatever
// the BBS put on that line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kevorta::logon {

// The door reads 52 items; the rewritten file has at least that many lines.
inline constexpr std::size_t drop_file_lines = 52;
// What one line may keep: a line of 255 bytes would already spill an empty
// item into the next place.
inline constexpr std::size_t drop_line_limit = 254;

// The drop file's lines as the BBS meant them: NUL and 1Ah dropped first;
// then an LF, a CR LF or a lone CR each end a line; a last line without an
// end counts.
std::vector<std::string> drop_file_lines_of(std::string_view original);

struct RewrittenDropFile {
    std::string bytes;               // the file the door gets
    std::vector<std::string> notes;  // what was changed, one fact each, for the log
};

// One item per line, each ending CR LF: a line holding a comma or a quote
// quoted with '"', its quotes turned into apostrophes (an item has no escape
// for a quote); every line cut to 254 bytes; empty lines added up to 52.
RewrittenDropFile rewrite_drop_file(std::string_view original);

}  // namespace kevorta::logon
