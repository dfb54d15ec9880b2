// Running one command line through the command processor named by COMSPEC.
#pragma once

#include <chrono>

#include "runtime/errors.h"
#include "runtime/text.h"

namespace kevorta {

// Long enough for the longest READ: a text of the most the speech driver
// speaks (1,500 characters, about 100 s with its drain allowance and
// synthesis) behind 16 such texts of other nodes: about 30 minutes, with
// room. A BBS with more nodes than that raises KEVORTA_COMMAND_LIMIT.
inline constexpr std::chrono::seconds shell_command_time_limit{40 * 60};
inline constexpr std::chrono::milliseconds shell_command_grace{5000};
// The status of a command ended at its limit, as timeout(1) gives it.
inline constexpr int shell_command_timed_out = 124;

// Starts `COMSPEC /C <command>` (no arguments for an empty command), shows
// its output on the console, waits for the command processor to end and
// adopts the directory it reports. Error 5 without COMSPEC; the host's
// failure to start it through the DOS error table. Returns the command
// processor's exit status (0 when it ended normally with 0; a process ended
// by a signal gives 128 + the signal's number).
//
// The command processor leads a process group of its own; the console, when
// this program has it in the foreground, is handed to that group for the
// run (so Ctrl-C reaches the command). A command still running after
// shell_command_time_limit (or KEVORTA_COMMAND_LIMIT seconds) has its
// process group ended (SIGTERM, SIGKILL after shell_command_grace); that is
// logged, and the status is shell_command_timed_out.
int run_shell_command(const Text& command, const CallSite& site = CallSite::current());

// The commands of one run. While a session lives, COMSPEC is looked up and
// resolved at its first command only, and every command shares one
// current-directory report file, made at the first command (when the stale
// ones of ended programs are swept away) and removed when the session ends
// (or when an error is raised). Without a session each command does both
// itself. Only the first of nested sessions counts.
class ShellSession {
  public:
    ShellSession();
    ~ShellSession();
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

  private:
    bool owner_ = false;
};

}  // namespace kevorta
