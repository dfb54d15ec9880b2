// Raising numbered run-time errors, the error position and the report line.
#include "runtime/errors.h"

#include <unistd.h>

#include <cfenv>
#include <cstdlib>
#include <string_view>

#include "runtime/files.h"

namespace kevorta {
namespace {

// Until start-up installs the console's handler: files closed, and the error
// number as the exit status so a caller can see the failure.
void default_fatal_error_handler(int number, std::uint32_t /*position*/) {
    close_all_files_after_error();
    _exit(number);
}

FatalErrorHandler fatal_error_handler = default_fatal_error_handler;
int pending_real_error_number = 0;

std::string_view base_name(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// 32-bit FNV-1a folded to 16 bits by xor of its halves.
std::uint32_t file_name_hash(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (const char byte : name) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 16777619u;
    }
    return (hash >> 16) ^ (hash & 0xFFFFu);
}

}  // namespace

std::uint32_t error_position(const CallSite& site) {
    return file_name_hash(base_name(site.file_name())) * 65536u + (site.line() & 0xFFFFu);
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
    if (pending_real_error_number != 0) {
        number = pending_real_error_number;
        pending_real_error_number = 0;
    }
    std::feclearexcept(FE_ALL_EXCEPT);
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

}  // namespace kevorta
