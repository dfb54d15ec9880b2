// How kvcommand opens and replaces files on a host other users share: what
// it writes is never reached through a symlink or into a special file, and
// what another user planted in a shared directory is neither read by `<`
// nor replaced by MOVE. Each refusal is logged with why.
#pragma once

#include <string>

#include "runtime/host/unique_fd.h"

namespace kevorta::command {

// Opens `path` to write (created with `create_mode` less the umask when
// missing, emptied unless `append`). 0 or an errno value: EACCES for a symlink in the last
// component, a file nobody may write (DOS's read-only, refused even to
// root), another user's file in a directory others can write to, a
// directory, FIFO, device or socket.
int open_output_file(const std::string& path, bool append, host::UniqueFd& file,
                     unsigned create_mode = 0666);

// What a file to read must be besides a regular file (a FIFO would wait
// for a writer for ever).
enum class InputTrust {
    any_owner,  // TYPE: reading another user's file is what was asked
    own_file,   // `<`: what a program is fed must be what the user put there
};

// Opens `path` to read. With `own_file`, in a directory others can write to
// it must also be the user's own, with one link, and no symlink; such a
// directory without the sticky bit is refused outright, since anyone may
// swap what lies in it. 0 or an errno value (EACCES for a refusal).
int open_input_file(const std::string& path, InputTrust trust, host::UniqueFd& file);

// Empty when MOVE may put a file at `target`; else why not. Refused: a
// directory others can write to without the sticky bit, and an existing
// target that is a symlink, no regular file, or (in a shared directory) not
// the user's own.
std::string refusal_to_replace(const std::string& target);

// Writes "why" to the log as a refusal of `path`.
void log_refusal(const std::string& path, const std::string& why);

}  // namespace kevorta::command
