// Test fixtures for file tests: a private temporary directory that is the
// current directory for the test (raw byte files in it are written and read
// with the test support's write_file and file_bytes_or_empty).
#pragma once

#include <cstdlib>
#include <filesystem>

#include "tests/support/expect_error.h"
#include "tests/support/files.h"

namespace kevorta::testing {

// Run-time operations in a fresh current directory of their own.
class FileTest : public RuntimeTest {
  protected:
    void TearDown() override {
        RuntimeTest::TearDown();
        unsetenv("KEVORTA_DRIVES");
    }
    TemporaryDirectory directory_{"kevorta-test"};
    CurrentDirectory current_{directory_.path()};
};

}  // namespace kevorta::testing
