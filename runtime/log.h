// The programs' log: events go to the system log (syslog(3), the program's
// name as identifier) and, when KEVORTA_LOG names a file, are appended there
// too, one line each. The caller's data goes only to that file (0600), never
// to the system log, which the log groups can read and which is kept long.
// A log that cannot be written changes nothing about what a program does,
// and never holds it up: the system log's socket is written without
// waiting, the file is opened without waiting and written only when it is
// a regular file.
#pragma once

#include <string>
#include <string_view>

namespace kevorta {

enum class LogLevel { info, warning, error };

// Called once, early, by every program: the identifier for the system log
// and the file lines. Reads KEVORTA_LOG and KEVORTA_NODE from the
// environment; without KEVORTA_NODE a line names the directory the program
// was in at this call.
void open_log(std::string_view program);

// Where the system log listens: /dev/log, as for syslog(3). Tests point it
// at a socket of their own.
void set_system_log_path(std::string_view path);

// The node named in every later line (the door sets its own node id here).
void set_log_node(std::string_view node);

// `text` as a log line carries it: line breaks and other control bytes
// made blanks, so that no line is split or forged.
std::string one_log_line(std::string_view text);

// Why the file `path` would not get the log's lines (a link, not a regular
// file, another user's, open to others), in the words the log uses; empty
// when it would, or when it is not there yet (it is then made 0600).
std::string log_file_refusal(const std::string& path);

// An event without caller data, for both logs.
void log_event(LogLevel level, std::string_view message);

// An event that carries the caller's data: the system log gets `summary`
// only, the KEVORTA_LOG file gets `summary` followed by `caller_data` (its
// first 1024 bytes, with a note of its length when it is longer).
void log_caller_data(LogLevel level, std::string_view summary, std::string_view caller_data);

}  // namespace kevorta
