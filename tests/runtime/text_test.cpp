// Text strings: length limit, joining, comparison, cutting, real to whole.
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/support/expect_error.h"

namespace kevorta {
namespace {

using testing::RuntimeTest;

class TextTest : public RuntimeTest {};

// The limit is tested from both sides: 32767 bytes are held, and one more is error 15.
TEST_F(TextTest, HoldsAnyByteAndUpTo32767OfThem) {
    // The length is given because the first byte is zero; without it the string would end there
    // and be empty.
    const std::string bytes("\0\x1A\xFF\r\n", 5);
    const Text text(bytes);
    EXPECT_EQ(text_length(text), 5);
    EXPECT_EQ(text.bytes(), bytes);
    EXPECT_EQ(text_length(Text(std::string(32767, 'x'))), 32767);
    EXPECT_RUNTIME_ERROR(Text(std::string(32768, 'x')), 15);
}

TEST_F(TextTest, CopiesAreIndependent) {
    Text original("abc");
    Text copy = original;
    // Assigning the joined text to the copy must leave the original's bytes alone, so the two may
    // not share storage that changes in place.
    copy = concatenate(copy, Text("d"));
    EXPECT_EQ(original.bytes(), "abc");
    EXPECT_EQ(copy.bytes(), "abcd");
}

// The limit applies to the sum of the lengths: 16384 + 16383 = 32767 is allowed, while 16384 +
// 16384 = 32768 is error 15 although each part is legal by itself.
TEST_F(TextTest, ConcatenationStopsAt32767Bytes) {
    const Text half(std::string(16384, 'a'));
    const Text rest(std::string(16383, 'b'));
    EXPECT_EQ(text_length(concatenate(half, rest)), 32767);
    EXPECT_EQ(concatenate(Text("ab"), Text("")).bytes(), "ab");
    EXPECT_EQ(concatenate(Text(""), Text("\xE9")).bytes(), "\xE9");
    EXPECT_RUNTIME_ERROR(concatenate(half, half), 15);  // 32768 bytes
    EXPECT_RUNTIME_ERROR(concatenate(Text(std::string(32767, 'a')), Text("b")), 15);
}

TEST_F(TextTest, ComparisonIsByteWiseUnsignedAndPrefixesAreLess) {
    struct Case {
        std::string left, right;
        int order;  // sign of the result
        const char* rule;
    };
    const Case cases[] = {
        {"", "", 0, "two empty texts are equal"},
        {"abc", "abc", 0, "same length, same bytes"},
        {"abc", "abc ", -1, "a trailing blank counts"},
        {"abc", "ABC", 1, "case counts: 'a' is above 'A'"},
        {"ab", "abc", -1, "a prefix is less"},
        {"", "a", -1, "the empty text is less than any other"},
        {"b", "abc", 1, "the first difference decides, not the length"},
        {"\x7F", "\x80", -1, "bytes are unsigned: 80h is above 7Fh"},
        {"\xFF", "\x01", 1, "FFh is the greatest byte"},
        {std::string("a\0b", 3), std::string("a\0c", 3), -1, "a zero byte is an ordinary byte"},
    };
    for (const auto& row : cases) {
        // Reduces the result to -1, 0 or 1, since callers may rely on its sign but not on its
        // size.
        const int result = compare_text(Text(row.left), Text(row.right));
        EXPECT_EQ((result > 0) - (result < 0), row.order) << row.rule;
        // Swapping the sides must flip the sign, which catches a comparison that treats a prefix
        // correctly from one side only.
        const int reverse = compare_text(Text(row.right), Text(row.left));
        EXPECT_EQ((reverse > 0) - (reverse < 0), -row.order) << row.rule << " (reversed)";
    }
}

// start counts from 1. A count that runs past the end is cut, so start 2 and count 5 of "abc" give
// "bc", and a start past the end gives the empty text rather than an error. With start 1 and count
// 32767 the sum is 32768, which no longer fits 16 bits, so the end has to be worked out in a wider
// type.
TEST_F(TextTest, SubstringBounds) {
    struct Case {
        const char* text;
        std::int16_t start, count;
        const char* expected;
    };
    const Case cases[] = {
        {"abc", 1, 3, "abc"},     {"abc", 2, 1, "b"}, {"abc", 2, 5, "bc"}, {"abc", 3, 1, "c"},
        {"abc", 4, 1, ""},        {"abc", 5, 1, ""},  {"abc", 1, 0, ""},   {"abc", 32767, 1, ""},
        {"abc", 1, 32767, "abc"}, {"", 1, 1, ""},     {"", 1, 0, ""},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(substring(Text(row.text), row.start, row.count).bytes(), row.expected)
            << "substring(\"" << row.text << "\", " << row.start << ", " << row.count << ")";
    }
    // A start below 1 or a negative count is error 5, even for the empty text.
    EXPECT_RUNTIME_ERROR(substring(Text("abc"), 0, 1), 5);
    EXPECT_RUNTIME_ERROR(substring(Text("abc"), -1, 1), 5);
    EXPECT_RUNTIME_ERROR(substring(Text("abc"), 1, -1), 5);
    EXPECT_RUNTIME_ERROR(substring(Text(""), 1, -32768), 5);
}

// A half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4, and the same holds below zero.
TEST_F(TextTest, RealAsWholeNumberRoundsHalvesToEven) {
    struct Case {
        long double value;
        std::int16_t expected;
    };
    // The range is checked after rounding: 32767.4 becomes 32767 and -32768.5 becomes the even
    // -32768, so both are accepted.
    const Case cases[] = {
        {0.0L, 0},         {2.5L, 2},           {3.5L, 4},           {-2.5L, -2},
        {-3.5L, -4},       {0.5L, 0},           {1.5L, 2},           {-0.5L, 0},
        {2.4999L, 2},      {2.5001L, 3},        {-2.5001L, -3},      {32767.0L, 32767},
        {32767.4L, 32767}, {-32768.0L, -32768}, {-32768.5L, -32768}, {-0.0L, 0},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(real_to_whole(row.value), row.expected) << static_cast<double>(row.value);
    }
    // 32767.5 rounds to the even 32768 and -32768.51 to -32769, each one past the range.
    // Infinities and NaN give the same error 6; NaN needs care because every ordered comparison
    // with it is false.
    const long double out_of_range[] = {
        32767.5L,
        32768.0L,
        -32768.51L,
        -32769.0L,
        1e30L,
        std::numeric_limits<long double>::infinity(),
        -std::numeric_limits<long double>::infinity(),
        std::numeric_limits<long double>::quiet_NaN(),
    };
    for (const long double value : out_of_range) {
        EXPECT_RUNTIME_ERROR(real_to_whole(value), 6) << static_cast<double>(value);
    }
}

}  // namespace
}  // namespace kevorta
