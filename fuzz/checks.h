// What the fuzz targets share: run-time errors raised as exceptions, so a
// target can see which one came, and checks that abort with a message, so
// libFuzzer keeps the input that broke them.
#pragma once

#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kevorta::fuzz {

struct Raised {
    int number;
};

// For set_fatal_error_handler.
[[noreturn]] inline void throw_raised(int number, std::uint32_t) {
    throw Raised{number};
}

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
        std::abort();
    }
}

}  // namespace kevorta::fuzz
