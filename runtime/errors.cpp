// Raising numbered run-time errors, the error position and the report line.
#include "runtime/errors.h"

#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/files.h"
#include "runtime/host/environment.h"

namespace kevorta {
namespace {

// Until start-up installs the console's handler: files closed, and the error
// number as the exit status so a caller can see the failure.
void default_fatal_error_handler(int number, std::uint32_t /*position*/) {
    // Files are closed first because `_Exit` runs no destructors and no exit handlers. This call
    // discards close failures instead of raising them, so it cannot lead back into `raise_error`.
    close_all_files_after_error();
    std::_Exit(number);
}

FatalErrorHandler fatal_error_handler = default_fatal_error_handler;
int pending_real_error_number = 0;

struct SourceNumber {
    std::string_view path;  // relative to the source tree
    std::uint32_t number;
};

// The order of the entries does not matter: `numbered_source` goes through the whole table and
// keeps the longest match.
constexpr SourceNumber source_numbers[] = {
#include "runtime/source_numbers.inc"
};

// The numbered file a compiler's file name stands for: the longest table
// path that ends the name at a '/' (or is all of it), whatever prefix the
// build put before it.
const SourceNumber* numbered_source(std::string_view file_name) {
    const SourceNumber* best = nullptr;
    for (const SourceNumber& entry : source_numbers) {
        if (file_name.size() < entry.path.size() ||
            file_name.substr(file_name.size() - entry.path.size()) != entry.path) {
            continue;
        }
        // Example: for "/src/runtime/files.cpp" (22 bytes) and the table path "runtime/files.cpp"
        // (17), `before` is 5 and the byte at 4 is '/', so it matches. A name ending in
        // "myruntime/files.cpp" has 'y' there and is skipped, since the match must begin at a
        // whole path component.
        const std::size_t before = file_name.size() - entry.path.size();
        if (before != 0 && file_name[before - 1] != '/') {
            continue;
        }
        if (best == nullptr || entry.path.size() > best->path.size()) {
            best = &entry;
        }
    }
    return best;
}

std::string_view error_subject;
// Set by `raise_error` before the handler runs, and overwritten by the next raise.
// `raised_error_site` returns a reference to it, so copy the value if it must outlast another
// error.
CallSite raised_site;

std::string current_directory() {
    return host::current_directory().value_or("an unknown directory");
}

}  // namespace

std::uint32_t error_position(const CallSite& site) {
    // A call site's file name is a literal, so the numbers of the last few
    // looked up are kept: a loop that meets errors again and again (reading
    // to the end of a file) skips the table search.
    struct Known {
        const char* file = nullptr;
        std::uint32_t number = 0;
    };
    constexpr std::size_t known_count = 8;
    thread_local Known known[known_count];
    thread_local std::size_t next_slot = 0;
    std::uint32_t number = 0;
    bool found = false;
    // Pointers are compared here, not text. The same name at two addresses merely takes two slots
    // with the same number. An unused slot holds null, which does not match the "" of a default
    // call site.
    for (const Known& entry : known) {
        if (entry.file == site.file_name()) {
            number = entry.number;
            found = true;
            break;
        }
    }
    // A separate flag is needed because 0 is a valid result, for a file the build did not number;
    // that answer is kept as well. Slots are reused in turn, so the ninth different name replaces
    // the first.
    if (!found) {
        number = source_number(site.file_name());
        known[next_slot] = Known{site.file_name(), number};
        next_slot = (next_slot + 1) % known_count;
    }
    return number * 65536u + (site.line() & 0xFFFFu);
}

std::uint32_t source_number(std::string_view file_name) {
    const SourceNumber* entry = numbered_source(file_name);
    return entry == nullptr ? 0 : entry->number;
}

std::string source_place(const CallSite& site) {
    const SourceNumber* entry = numbered_source(site.file_name());
    // A file without a number is shown by the compiler's full name. The line is not masked here,
    // unlike in `error_position`.
    std::string place(entry == nullptr ? std::string_view(site.file_name()) : entry->path);
    place += ':';
    place += std::to_string(site.line());
    return place;
}

// `previous_` takes the old subject before the body replaces it, and the destructor puts it back.
// Subjects therefore nest, provided the objects end in the reverse order of their creation, as
// local variables do.
ErrorSubject::ErrorSubject(std::string_view subject) noexcept : previous_(error_subject) {
    error_subject = subject;
}

ErrorSubject::~ErrorSubject() {
    error_subject = previous_;
}

std::string_view error_meaning(int number) {
    switch (number) {
        case error::illegal_function_call:
            return "illegal function call (a value out of range, or COMSPEC not set)";
        case error::overflow:
            return "a number out of range";
        case error::out_of_memory:
            return "out of memory";
        case error::division_by_zero:
            return "division by zero";
        case error::out_of_string_space:
            return "out of string space";
        case error::string_too_long:
            return "a text longer than 32767 bytes";
        case error::no_resume:
            return "no resume";
        case error::out_of_paper:
            return "out of paper";
        case error::internal_error:
            return "a program that cannot be started";
        case error::bad_file_number:
            return "a file number that is not open";
        case error::bad_file_mode:
            return "a file used in the wrong mode";
        case error::file_already_open:
            return "a file number already open";
        case error::device_io_error:
            return "a device that cannot do this";
        case error::file_not_found:
            return "no such file";
        case error::disk_full:
            return "disk full";
        case error::input_past_end:
            return "ends before all its items were read";
        case error::bad_file_name:
            return "an empty or bad file name";
        case error::too_many_files:
            return "too many files open";
        case error::disk_write_protected:
            return "read-only file system";
        case error::disk_not_ready:
            return "disk not ready";
        case error::disk_media_error:
            return "disk media error";
        case error::rename_across_disks:
            return "rename across disks";
        case error::path_access_error:
            return "access denied";
        case error::path_not_found:
            return "no such directory";
        default:
            // An unlisted number still gets a text, so the sentence built from it is never left
            // without a meaning.
            return "run-time error";
    }
}

std::string error_sentence(int number) {
    std::string sentence;
    if (!error_subject.empty()) {
        sentence += error_subject;
        sentence += ": ";
    }
    sentence += error_meaning(number);
    sentence += " in ";
    sentence += current_directory();
    return sentence;
}

const CallSite& raised_error_site() {
    return raised_site;
}

std::string error_report_text(int number, std::uint32_t position) {
    std::string report = "\rError ";
    report += std::to_string(number);
    report += "  at pgm-ctr: ";
    report += std::to_string(position);
    report += ' ';
    return report;
}

void set_fatal_error_handler(FatalErrorHandler handler) {
    fatal_error_handler = handler != nullptr ? handler : default_fatal_error_handler;
}

void raise_error(int number, const CallSite& site) {
    // The pending number is cleared before the handler runs: if a handler throws, the next error
    // must not inherit it. The floating-point flags are cleared for the same reason, or a later
    // check would report this operation again.
    if (pending_real_error_number != 0) {
        number = pending_real_error_number;
        pending_real_error_number = 0;
    }
    std::feclearexcept(FE_ALL_EXCEPT);
    // Must come before the handler call, because the handler gets just a number and a position and
    // reads the full site through `raised_error_site`.
    raised_site = site;
    fatal_error_handler(number, error_position(site));
    std::abort();  // a handler must not return
}

void note_real_error(int number) {
    if (pending_real_error_number == 0) {
        pending_real_error_number = number;
    }
}

int pending_real_error() {
    return pending_real_error_number;
}

void clear_error_state() {
    pending_real_error_number = 0;
    std::feclearexcept(FE_ALL_EXCEPT);
}

void check_real_error(const CallSite& site) {
    const int raised = std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID);
    // One error is taken from the flags, with division by zero ahead of overflow and overflow
    // ahead of invalid. `note_real_error` keeps an earlier number: for 0 / 0 the caller notes 11,
    // the host sets the invalid flag, and the 5 noted here is dropped, so 11 is raised.
    if ((raised & FE_DIVBYZERO) != 0) {
        note_real_error(error::division_by_zero);
    } else if ((raised & FE_OVERFLOW) != 0) {
        note_real_error(error::overflow);
    } else if ((raised & FE_INVALID) != 0) {
        note_real_error(error::illegal_function_call);
    }
    std::feclearexcept(FE_ALL_EXCEPT);
    if (pending_real_error_number != 0) {
        const int number = pending_real_error_number;
        pending_real_error_number = 0;
        raise_error(number, site);
    }
}

std::string error_text(int errno_value) {
    // The text is copied into a string at once, since a later `strerror` call may overwrite the
    // buffer it returns.
    return std::strerror(errno_value);
}

}  // namespace kevorta
