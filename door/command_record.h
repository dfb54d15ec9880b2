// Running the door's commands and keeping what the sysop needs to know about
// them: each one's exit status in the log, with what it wrote when it
// failed, and the first one that failed.
#pragma once

#include <string>

#include "runtime/errors.h"
#include "runtime/text.h"

namespace kevorta {

class CommandRecord {
  public:
    // Runs `command` through the command processor (run_shell_command) as
    // command number `number_in_sequence`, logs its exit status and, when it
    // is not 0, the lines it wrote. Returns the exit status.
    int run(int number_in_sequence, const Text& command,
            const CallSite& site = CallSite::current());

    // The number of the first command that exited non-zero, 0 when none did.
    int first_failed_command() const { return first_failed_; }

  private:
    int first_failed_ = 0;
};

// The door's exit status for a sequence whose command `failed_command`
// (1 to 7) was the first to fail: 100 + its number, beyond every run-time
// error number and below the statuses of signals.
inline constexpr int command_failure_status_base = 100;

// The door's exit status when no command ran because the node lock could
// not be had: 100 + none.
inline constexpr int no_node_lock_status = command_failure_status_base;

}  // namespace kevorta
