// Directory reading over opendir(3) and readdir(3).
#include "runtime/host/directory_listing.h"

#include <algorithm>
#include <cerrno>

#include "runtime/ascii_case.h"

namespace kevorta::host {

DirectoryListing list_directory(const std::string& directory,
                                const std::function<bool(std::string_view)>& keep) {
    DirectoryListing listing;
    const OpenDirectory stream(::opendir(directory.c_str()));
    if (!stream) {
        listing.open_error = errno;
        return listing;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on every pass because `keep` may have changed it.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            listing.read_error = errno;
            break;
        }
        if (keep(entry->d_name)) {
            listing.names.emplace_back(entry->d_name);
        }
    }
    // readdir promises no order. Capitals sort first, so `DOOR.SYS` comes before `door.sys`; a
    // partly read listing is sorted too.
    std::sort(listing.names.begin(), listing.names.end());
    return listing;
}

DirectoryListing entries_ignoring_case(const std::string& directory,
                                       const std::vector<std::string_view>& names) {
    // Capturing `names` by reference is enough, since the predicate is used only until
    // list_directory returns.
    return list_directory(directory, [&names](std::string_view entry) {
        return std::any_of(names.begin(), names.end(), [entry](std::string_view name) {
            return equal_ignoring_case(entry, name);
        });
    });
}

}  // namespace kevorta::host
