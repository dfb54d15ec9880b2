// DOS file names on this host: drive letters through KEVORTA_DRIVES, both
// separators, and case-insensitive lookup of each component.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kevorta::host {

// DOS error codes the host's failures map onto (then onto run-time errors
// through the DOS error table, see `runtime_error_for_dos_error`).
namespace dos_error {
inline constexpr int file_not_found = 2;
inline constexpr int path_not_found = 3;
inline constexpr int too_many_open_files = 4;
inline constexpr int access_denied = 5;
inline constexpr int invalid_drive = 15;
inline constexpr int not_same_device = 17;
// Codes DOS reports that the run-time table sends to 7 or 51.
inline constexpr int invalid_function = 1;
inline constexpr int insufficient_memory = 8;
inline constexpr int write_protected = 19;
inline constexpr int general_failure = 31;
}  // namespace dos_error

// What a DOS name is to be resolved for.
enum class PathUse {
    existing,  // the whole name must exist (open for input, a program, a directory)
    create,    // every directory on the way must exist; the last component may not
};

struct ResolvedPath {
    std::string host_path;  // set on success
    int dos_error = 0;      // 0 on success, else a DOS error code
};

// Resolves a DOS name (`C:\RA\NODE1`, `final.txt`, `..\x`, `/tmp/y`) to a host
// path. A drive letter maps through KEVORTA_DRIVES (`C=/srv/dos;D=/mnt/d`,
// default `C=/`); an unmapped drive is DOS error 15. A name that starts
// with `/` and has no drive is a host path; one that starts with `\` starts
// at the root of the drive that holds the current directory. Each component
// is matched exactly first, then ignoring ASCII case (the least name in byte
// order when several match, so the same choice every time). A zero byte ends
// the name, as it does for DOS. A component with trailing blanks that matches
// nothing is tried without them. For `create` a missing last component keeps
// the spelling it was given, less trailing blanks.
ResolvedPath resolve_dos_path(std::string_view dos_name, PathUse use);

// One name looked up in the host directory `directory` as a component of a
// DOS name is: the exact spelling first, then ignoring ASCII case (the least
// in byte order among several). The host's spelling, or nothing. The name
// is taken whole: no separator, drive or blank in it means anything.
std::optional<std::string> find_entry_ignoring_case(const std::string& directory,
                                                    std::string_view name);

// The DOS form of a host path (`/ra/node1` -> `C:\RA\NODE1` with the default
// drive table), for showing the current directory. Paths outside every
// mapped drive are shown as they are.
std::string dos_form_of_host_path(std::string_view host_path);

// The host `errno` value as a DOS error code (ENOENT 2, ENOTDIR 3, EACCES 5,
// EMFILE 4, EXDEV 17, ...). Failures that DOS reports as critical errors or
// short writes are told apart by `runtime_error_for_errno`.
int dos_error_for_errno(int errno_value, PathUse use = PathUse::existing);

// The run-time error number of a DOS error code (the DOS error table).
int runtime_error_for_dos_error(int dos_error_code);

// The run-time error number of a host failure: the DOS table for the common
// codes, EROFS as the write-protected critical error (70), ENOSPC/EDQUOT as a
// short write (61), EIO as a general failure (57), anything else 51.
int runtime_error_for_errno(int errno_value, PathUse use = PathUse::existing);

}  // namespace kevorta::host
