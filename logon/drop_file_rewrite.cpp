/*
 * Turns a drop file into one where each line is exactly one item for the door. drop_file_lines_of
 * splits the raw bytes into lines, and rewrite_drop_file writes them out again quoted, cut and
 * padded, with a note for each kind of change. It works in memory only; reading and writing the
 * files is the caller's part.
 */
#include "logon/drop_file_rewrite.h"

#include <algorithm>

namespace kevorta::logon {

std::vector<std::string> drop_file_lines_of(std::string_view original) {
    std::vector<std::string> lines;
    std::string line;
    // Set by a kept byte and cleared by a line end, so "A" CR LF gives one line, not two, and a
    // lone 1Ah after the last line end adds none.
    bool line_open = false;
    for (std::size_t index = 0; index < original.size(); ++index) {
        const char byte = original[index];
        if (byte == '\0' || byte == '\x1a') {
            continue;
        }
        if (byte == '\r' || byte == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            line_open = false;
            // CR LF is one line end; NUL and 1Ah between them are gone too.
            if (byte == '\r') {
                // CR NUL LF is therefore one line end, while CR CR LF is two: the first CR finds
                // no LF next to it, and the second takes the LF along.
                std::size_t next = index + 1;
                while (next < original.size() &&
                       (original[next] == '\0' || original[next] == '\x1a')) {
                    ++next;
                }
                if (next < original.size() && original[next] == '\n') {
                    index = next;
                }
            }
            continue;
        }
        line += byte;
        line_open = true;
    }
    if (line_open) {
        lines.push_back(std::move(line));
    }
    return lines;
}

RewrittenDropFile rewrite_drop_file(std::string_view original) {
    RewrittenDropFile rewritten;
    const std::vector<std::string> lines = drop_file_lines_of(original);
    std::size_t quoted_lines = 0;
    std::size_t number = 0;
    for (std::string line : lines) {
        ++number;
        // Tested before the quotes are replaced, or a line whose only special byte was a quote
        // would go out unquoted. Smith, "Bob" becomes "Smith, 'Bob'".
        const bool quoted = line.find_first_of(",\"") != std::string::npos;
        std::replace(line.begin(), line.end(), '"', '\'');
        // The limit counts the text without its enclosing quotes, so a quoted line can take 256
        // bytes in the file before its CR LF.
        if (line.size() > drop_line_limit) {
            rewritten.notes.push_back("line " + std::to_string(number) + " cut from " +
                                      std::to_string(line.size()) + " to " +
                                      std::to_string(drop_line_limit) + " bytes");
            line.resize(drop_line_limit);
        }
        if (quoted) {
            rewritten.bytes += '"';
            rewritten.bytes += line;
            rewritten.bytes += '"';
            ++quoted_lines;
        } else {
            rewritten.bytes += line;
        }
        rewritten.bytes += "\r\n";
    }
    if (quoted_lines > 0) {
        rewritten.notes.push_back(std::to_string(quoted_lines) +
                                  " lines with a comma or a quote quoted");
    }
    // A drop file of 50 lines gets two empty ones, and an empty file gets 52. A longer file keeps
    // all its lines.
    if (lines.size() < drop_file_lines) {
        rewritten.notes.push_back("padded from " + std::to_string(lines.size()) + " to " +
                                  std::to_string(drop_file_lines) + " lines");
        for (std::size_t line = lines.size(); line < drop_file_lines; ++line) {
            rewritten.bytes += "\r\n";
        }
    }
    return rewritten;
}

}  // namespace kevorta::logon
