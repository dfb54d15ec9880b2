// Whether a program file may be started: nobody but the user or root can
// have put it where it is or changed it since.
#pragma once

#include <string>

namespace kevorta::command {

struct ProgramTrust {
    bool trusted = false;
    std::string reason;  // why not, for the log; empty when trusted
};

// Walks `path` from `/`, following symlinks as the kernel would, and checks
// every directory passed and the file reached:
// - each directory belongs to the user or root and has no group or other
//   write bit, unless it is sticky (as /tmp is); then the entry taken from it
//   must be the user's own (a directory may also be root's, since nobody
//   else can make one there) and a file must have a single link (a
//   root-owned file there may be a hard link someone else planted);
// - a symlink counts only as a way to its target, but one found in such a
//   shared directory must be the user's own too;
// - the file is a regular file of the user or root without a group or
//   other write bit.
ProgramTrust program_trust(const std::string& path);

}  // namespace kevorta::command
