/*
 * Turns the user's runtime directory into the driver's socket and lock paths. Without a directory,
 * `paths` stays empty and the reason is passed on, so callers must test `paths` first.
 */
#include "speech/driver/driver_paths.h"

#include "runtime/host/runtime_directory.h"

namespace kevorta::speech {

PathsResult driver_paths(bool create) {
    const host::RuntimeDirectory directory = host::find_runtime_directory(create);
    PathsResult result;
    if (directory.path.empty()) {
        result.problem = directory.problem;
        result.missing = directory.missing;
        return result;
    }
    result.paths = RuntimePaths{directory.path, directory.path + "/driver.sock",
                                directory.path + "/driver.lock"};
    return result;
}

}  // namespace kevorta::speech
