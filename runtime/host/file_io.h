// The host's file calls the sequential files are built on: one owned
// descriptor, block reads and single writes, every failure as an errno value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/host/unique_fd.h"

namespace kevorta::host {

enum class FileAccess {
    read,            // an existing file; directories are refused (EISDIR)
    write_truncate,  // created or truncated to length 0
    write_append,    // created when missing, every write at the end
    read_write,      // created when missing, nothing truncated
};

// A count of bytes, or the errno value of the failure.
struct IoResult {
    std::size_t count = 0;
    int error = 0;
};

// Opens `path`; 0 or an errno value. Whatever is not a regular file is
// refused at once (EISDIR for a directory, EACCES for a FIFO, device or
// socket), so nothing waits for a writer or reads a device without end.
// Writing is refused (EACCES) through a symlink in the last component and
// to a file nobody may write, as DOS refuses a read-only file, even to
// root. New files are created 0600 and stay owner-writable whatever the
// umask: what the programs write may hold a caller's data. `size` is the
// file's size once it is open (0 after emptying it).
int open_host_file(const std::string& path, FileAccess access, UniqueFd& file, std::uint64_t& size);

// A file written under a temporary name beside `target` and put in its
// place by `finish_replacement`, so an unfinished write never touches it.
// The target must be missing or a regular file somebody may write (else
// EACCES: a rename would silently replace a symlink, a FIFO or a read-only
// file). The temporary gets the target's permissions, or 0666 less the
// umask for a new file, always owner-writable. 0 or an errno value;
// `temporary` names the new file once it exists.
int open_replacement_file(const std::string& target, UniqueFd& file, std::string& temporary);

// Flushes and closes `file`, then renames `temporary` over `target`; on any
// failure the temporary is removed and the target stays as it was. 0 or an
// errno value.
int finish_replacement(UniqueFd& file, const std::string& temporary, const std::string& target);

// What makes a file the same file under any name: its device and inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of an open file; 0 or an errno value.
int host_file_identity(const UniqueFd& file, FileIdentity& identity);
// The identity of the file `path` names (links followed); 0 or an errno value
// (ENOENT when there is none).
int host_path_identity(const std::string& path, FileIdentity& identity);
// The identity of the entry `path` names itself, a symlink not followed (a
// socket or lock file that may have been replaced); 0 or an errno value.
int host_entry_identity(const std::string& path, FileIdentity& identity);

// Removes the file `path` names; 0 or an errno value. Async-signal-safe, so
// a signal handler can remove an unfinished file on the way out.
int remove_host_file(const char* path);

// Reads up to `size` bytes, stopping early only at the end of the file.
IoResult read_block(const UniqueFd& file, unsigned char* buffer, std::size_t size);

// One write(2) of the bytes (repeated only when a signal came before any
// byte was written); the count may be short.
IoResult write_once(const UniqueFd& file, const char* bytes, std::size_t size);

}  // namespace kevorta::host
