// When memory really runs out, a new string is error 14 instead of an
// exception out of the runtime. The allocator here fails on request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "runtime/text.h"
#include "tests/support/expect_error.h"

namespace {
bool fail_allocations = false;

// Building the thrown error needs memory itself.
[[noreturn]] void allow_allocations_and_throw(int number, std::uint32_t position) {
    fail_allocations = false;
    throw kevorta::testing::RaisedError(number, position);
}
}  // namespace

// The replacement pair is malloc and free on both sides; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (fail_allocations) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace kevorta {
namespace {

class OutOfMemoryTest : public testing::RuntimeTest {
  protected:
    void TearDown() override {
        fail_allocations = false;
        RuntimeTest::TearDown();
    }
};

TEST_F(OutOfMemoryTest, ANewStringThatCannotBeHadIsError14) {
    // Longer than any small-string buffer, so each needs the allocator.
    const std::string long_bytes(100, 'x');
    const Text left(long_bytes);
    set_fatal_error_handler(allow_allocations_and_throw);
    int numbers[2] = {0, 0};
    try {
        fail_allocations = true;
        Text copy(long_bytes);
    } catch (const testing::RaisedError& raised) {
        numbers[0] = raised.number;
    }
    try {
        fail_allocations = true;
        concatenate(left, left);
    } catch (const testing::RaisedError& raised) {
        numbers[1] = raised.number;
    }
    fail_allocations = false;
    EXPECT_EQ(numbers[0], 14) << "Text from bytes";
    EXPECT_EQ(numbers[1], 14) << "concatenate";
}

}  // namespace
}  // namespace kevorta
