// Reading host directories: one pass over the entries, and the lookup of a
// name in any ASCII letter case that DOS names rely on.
#pragma once

#include <dirent.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kevorta::host {

// Closes a directory stream opened by opendir(3) when its owner goes.
struct DirectoryCloser {
    void operator()(DIR* directory) const { (void)::closedir(directory); }
};
using OpenDirectory = std::unique_ptr<DIR, DirectoryCloser>;

struct DirectoryListing {
    std::vector<std::string> names;  // the entries kept, in byte order
    int open_error = 0;              // errno when the directory could not be opened
    // errno when reading stopped part way; `names` holds what was read.
    int read_error = 0;
};

// One pass over `directory` (`.` and `..` included), keeping the names
// `keep` accepts.
DirectoryListing list_directory(const std::string& directory,
                                const std::function<bool(std::string_view)>& keep);

// The entries of `directory` whose names equal one of `names` ignoring ASCII
// case, in byte order, found in one pass. Several can match (`door.sys` and
// `DOOR.SYS`); byte order makes the first the same choice every time.
DirectoryListing entries_ignoring_case(const std::string& directory,
                                       const std::vector<std::string_view>& names);

}  // namespace kevorta::host
