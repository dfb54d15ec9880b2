// Unit-test support for run-time errors: a fatal-error handler that throws
// instead of ending the process, and an expectation on the error number.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "runtime/errors.h"
#include "runtime/files.h"

namespace kevorta::testing {

// What the throwing handler throws: the number and position raise_error
// computed.
struct RaisedError : std::runtime_error {
    RaisedError(int error_number, std::uint32_t error_position)
        : std::runtime_error("run-time error " + std::to_string(error_number) + " at position " +
                             std::to_string(error_position)),
          number(error_number),
          position(error_position) {}
    int number;
    std::uint32_t position;
};

[[noreturn]] inline void throw_raised_error(int number, std::uint32_t position) {
    throw RaisedError(number, position);
}

// Errors throw from here on (an unexpected one fails the test with its
// number instead of ending the test program).
inline void use_throwing_error_handler() {
    set_fatal_error_handler(throw_raised_error);
}

// Back to the default: files closed, the error number as the exit status.
// For death tests (EXPECT_EXIT ... ExitedWithCode(number)).
inline void use_default_error_handler() {
    set_fatal_error_handler(nullptr);
}

// Forgets every open file and pending real error, so a test starts clean.
inline void reset_runtime_state() {
    close_all_files_after_error();
    clear_error_state();
}

// A fixture for tests of run-time operations: clean file state before and
// after each test, errors thrown as RaisedError.
class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_runtime_state();
        use_throwing_error_handler();
    }
    void TearDown() override {
        reset_runtime_state();
        use_default_error_handler();
    }
};

// Runs `statement` and returns the error it raised; fails the test when it
// raised none (the result is then number 0).
template <typename Statement>
RaisedError raised_error_of(Statement&& statement, const char* text) {
    use_throwing_error_handler();
    try {
        statement();
    } catch (const RaisedError& raised) {
        return raised;
    }
    ADD_FAILURE() << "no run-time error from: " << text;
    return RaisedError(0, 0);
}

}  // namespace kevorta::testing

// EXPECT_RUNTIME_ERROR(read_item(1), 62): the statement raises exactly that
// error number. Files stay as the statement left them.
#define EXPECT_RUNTIME_ERROR(statement, expected_number)                                         \
    EXPECT_EQ(                                                                                   \
        ::kevorta::testing::raised_error_of([&]() { static_cast<void>(statement); }, #statement) \
            .number,                                                                             \
        (expected_number))                                                                       \
        << "from: " #statement
