// The commands kvcommand runs itself. Each returns its exit status: 0, or 1
// after a failure whose DOS message went to standard error.
#pragma once

#include <string>
#include <string_view>

#include "command/command_line.h"
#include "command/session.h"

namespace kevorta::command {

using Builtin = int (*)(const SimpleCommand& command, Session& session, const Streams& streams);

// The code of the built-in with the canonical name `name` (from
// `builtin_name`), or nullptr.
Builtin find_builtin(std::string_view name);

// `X:` on its own line: the current directory moves to that drive.
int change_drive(std::string_view drive, const Streams& streams);

// Directories: CD/CHDIR, MD/MKDIR, RD/RMDIR, DIR.
int change_directory_command(const SimpleCommand& command, Session& session,
                             const Streams& streams);
int make_directory_command(const SimpleCommand& command, Session& session, const Streams& streams);
int remove_directory_command(const SimpleCommand& command, Session& session,
                             const Streams& streams);
int directory_listing_command(const SimpleCommand& command, Session& session,
                              const Streams& streams);

// Files: MOVE, DEL/ERASE, COPY, REN/RENAME, TYPE.
int move_command(const SimpleCommand& command, Session& session, const Streams& streams);
int delete_command(const SimpleCommand& command, Session& session, const Streams& streams);
int copy_command(const SimpleCommand& command, Session& session, const Streams& streams);
int rename_command(const SimpleCommand& command, Session& session, const Streams& streams);
int type_command(const SimpleCommand& command, Session& session, const Streams& streams);

// The session: ECHO, SET, PATH, EXIT, REM.
int echo_command(const SimpleCommand& command, Session& session, const Streams& streams);
int set_command(const SimpleCommand& command, Session& session, const Streams& streams);
int path_command(const SimpleCommand& command, Session& session, const Streams& streams);
int exit_command(const SimpleCommand& command, Session& session, const Streams& streams);
int remark_command(const SimpleCommand& command, Session& session, const Streams& streams);

// Shared by the built-ins.
// Writes `message` (and " - detail" when given) to standard error; returns 1.
int report_failure(const Streams& streams, std::string_view message, std::string_view detail = {});
// The tail without the separator that ended the name and without blanks
// around it: the text CD, SET and ECHO take whole.
std::string_view tail_text(const SimpleCommand& command);
// The arguments that are not switches; an unknown switch is reported.
bool take_parameters(const SimpleCommand& command, const Streams& streams,
                     std::string_view known_switches, std::vector<std::string>& parameters,
                     std::string& switches);
// The host's current directory, absolute.
std::string current_host_directory();

}  // namespace kevorta::command
