// The user's private runtime directory: the speech driver's socket and lock,
// the node locks and the current-directory report files. Every process of
// the user must meet the same one whatever its environment (a BBS service
// and a sysop's shell differ in XDG_RUNTIME_DIR), so it is chosen by uid.
#pragma once

#include <string>

namespace kevorta::host {

// The setting that names the directory instead of /tmp/ke-vorta-<uid>.
inline constexpr const char* runtime_directory_variable = "KEVORTA_RUNTIME_DIR";

struct RuntimeDirectory {
    std::string path;      // set when the directory is ready for use
    std::string problem;   // why there is none, for the message
    bool missing = false;  // only looked for (not made), and not there
};

// The name the directory would have: KEVORTA_RUNTIME_DIR when it is an
// absolute name, else /tmp/ke-vorta-<uid>.
std::string runtime_directory_name();

// Finds, and when `create` is set makes, the directory. Made 0700 whatever
// the umask; a directory of ours that lacks owner bits gets them back (one
// made under an odd umask must not break every later run). A link, a
// non-directory, or a directory of ours that others may write to is never
// used: it may hold what someone else planted. When another user owns the
// name, <home>/.ke-vorta-runtime is used instead (home from the password
// database, not $HOME, so that every process of the user agrees); without a
// home the problem names the squatted directory.
RuntimeDirectory find_runtime_directory(bool create);

// A file name in the directory for `path`: its device and inode, so that
// every spelling of one directory gives one name.
std::string directory_key(const std::string& path);

}  // namespace kevorta::host
