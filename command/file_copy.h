// Copying a file's bytes, for COPY, TYPE and a MOVE across file systems.
#pragma once

#include <string>

namespace kevorta::command {

enum class CopyInto {
    replaced,  // created, or emptied first
    appended,  // written after what it holds
};

// Copies from `source` to `target` (both borrowed) until the end, or a Ctrl-Z
// when `source` is the console, as DOS ends COPY CON there. 0 or the errno
// of the failure.
int copy_stream(int source, int target, bool ends_at_ctrl_z);

// Copies `from` into `to` (created with `from`'s permissions); 0 or the errno
// of the failure.
int copy_contents(const std::string& from, const std::string& to, CopyInto into);

// Copies `from` into a new file of a name nobody else has in `directory`,
// with `from`'s permissions; `copy` gets that name once the file exists. 0 or
// the errno of the failure.
int copy_to_new_file(const std::string& from, const std::string& directory, std::string& copy);

}  // namespace kevorta::command
