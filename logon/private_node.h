// The private copies of a node the wrapper runs the door in (and the
// scratch directories of a check), in the user's runtime directory. Each is
// named after the wrapper that made it, "node.<pid>.<start time>" or
// "check.<pid>.<start time>", so that one whose wrapper is gone (killed
// with SIGKILL, say) is known for what it is and removed by a later run:
// it holds a copy of the drop file, the caller's password among it.
#pragma once

#include <string>
#include <string_view>

#include "runtime/host/process_anchor.h"

namespace kevorta::logon {

enum class PrivateKind { node, check };

// "node.<pid>.<start time>" or "check.<pid>.<start time>".
std::string private_name(PrivateKind kind, const host::ProcessAnchor& owner);

// Removes every entry of `runtime_directory` named in that form whose
// owner is gone, when it is a directory of this user's own (never through
// a link). Returns how many went.
int remove_abandoned_private_directories(const std::string& runtime_directory);

// Removes the directory `path` with everything in it, never following a
// link inside it. False when something stayed.
bool remove_private_directory(const std::string& path);

// A private directory made 0700 for the run, removed when it goes.
class PrivateDirectory {
  public:
    PrivateDirectory() = default;
    ~PrivateDirectory();
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    // Makes `path` (not there before); errno on failure, else 0.
    int make(const std::string& path);
    // Removes it now (also done by the destructor).
    void remove();

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace kevorta::logon
