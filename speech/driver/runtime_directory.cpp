/*
 * Works out where the current user's driver keeps its socket and lock, and checks the directory
 * that holds them. runtime_paths only builds names and touches nothing on disk;
 * check_runtime_directory may create the directory, then judges what is really there.
 */
#include "speech/driver/runtime_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "speech/driver/fd_io.h"

namespace kevorta::speech {

RuntimePaths runtime_paths() {
    RuntimePaths paths;
    const char* runtime_directory = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value falls back to /tmp, where the user id keeps the
    // directories of different users apart.
    if (runtime_directory != nullptr && runtime_directory[0] == '/') {
        paths.directory = std::string(runtime_directory) + "/ke-vorta";
    } else {
        paths.directory = "/tmp/ke-vorta-" + std::to_string(::geteuid());
    }
    paths.socket = paths.directory + "/driver.sock";
    paths.lock = paths.directory + "/driver.lock";
    return paths;
}

DirectoryCheck check_runtime_directory(const std::string& directory, bool create) {
    DirectoryCheck check;
    // EEXIST is no failure, since the checks below judge an existing directory like a new one.
    if (create && ::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        check.problem = "cannot create " + directory + ": " + error_text(errno);
        check.exists = errno != ENOENT;
        return check;
    }
    // 0700 whatever the umask: under 0277 mkdir leaves it 0500, and the
    // socket could not be made in it. Only our own directory is changed.
    struct stat made {};
    // A mode of 0500 is raised to 0700, while 0750 is left alone and refused further down.
    if (create && ::lstat(directory.c_str(), &made) == 0 && S_ISDIR(made.st_mode) &&
        made.st_uid == ::geteuid() && (made.st_mode & 077) == 0 && (made.st_mode & 0700) != 0700) {
        (void)::chmod(directory.c_str(), 0700);
    }
    struct stat status {};
    // lstat looks at the link itself; stat would follow it and report on its target.
    if (::lstat(directory.c_str(), &status) != 0) {
        check.exists = errno != ENOENT;
        check.problem = directory + ": " + error_text(errno);
        return check;
    }
    check.exists = true;
    if (S_ISLNK(status.st_mode)) {
        check.problem = directory + " is a symbolic link";
    } else if (!S_ISDIR(status.st_mode)) {
        check.problem = directory + " is not a directory";
    } else if (status.st_uid != ::geteuid()) {
        check.problem =
            directory + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    } else if ((status.st_mode & 077) != 0) {
        // Each group of three bits becomes one octal digit, so 0755 reads "755".
        check.problem = directory + " is open to other users (mode " +
                        std::to_string((status.st_mode >> 6) & 7) +
                        std::to_string((status.st_mode >> 3) & 7) +
                        std::to_string(status.st_mode & 7) + ")";
    } else {
        check.safe = true;
    }
    return check;
}

}  // namespace kevorta::speech
