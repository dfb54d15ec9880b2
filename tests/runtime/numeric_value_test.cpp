// numeric_value: radix forms, the decimal form and every case that gives 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/text.h"

namespace kevorta {
namespace {

// One input with the value it must give; rule names the behaviour the row pins down and is printed
// when the row fails.
struct Case {
    std::string text;
    long double expected;
    const char* rule;
};

// Takes a pointer range so that tables of different lengths share one loop. A failing row does not
// stop the rows after it.
void expect_values(const Case* begin, const Case* end) {
    for (const Case* row = begin; row != end; ++row) {
        // Exact comparison: the value is rounded once to the 64-bit mantissa.
        EXPECT_EQ(numeric_value(Text(row->text)), row->expected)
            << "numeric_value(\"" << row->text << "\"): " << row->rule;
    }
}

// The digits are read as one whole number and the fraction digits lower the exponent. "-3.25d2" is
// 325 with scale 2 - 2 = 0, so -325; "1.5E3" is 15 with scale 3 - 1 = 2, so 1500. Reading stops at
// the first byte that does not fit, and what was read before it counts.
TEST(NumericValue, DecimalForm) {
    const Case cases[] = {
        {"12abc", 12.0L, "the number ends at the first byte that does not fit"},
        {"1.5E3", 1500.0L, "fraction and exponent"},
        {"\t\t7", 7.0L, "leading tabs are skipped"},
        {" \n 42", 42.0L, "leading blanks and LFs are skipped"},
        {"-3.25d2", -325.0L, "D is an exponent letter too, in either case"},
        {"+8", 8.0L, "a plus sign"},
        {".5", 0.5L, "a fraction without whole digits"},
        {"7.", 7.0L, "a point without fraction digits"},
        {"1e-2", 1.0L / 100.0L, "a negative exponent divides by the exact power"},
        {"2E+2", 200.0L, "an exponent with a plus sign"},
        {"1 2", 1.0L, "no blank inside the number"},
        {"5,6", 5.0L, "a comma ends the number"},
        {"0.1", 1.0L / 10.0L, "one rounding to the 64-bit mantissa"},
        {"123456789012345678", 123456789012345678.0L, "18 digits are exact"},
        {"000000000000000001", 1.0L, "18 digits counting leading zeros"},
        {"1E0000000000000000005", 100000.0L, "leading zeros in the exponent never pass 324"},
        {"1E306", 1e306L, "the largest scale"},
        {"1E-306", 1e-306L, "the smallest scale"},
        {"1234.5E-300", 12345e-301L, "exponent minus fraction digits is the scale"},
        {"-0", 0.0L, "minus zero is zero"},
    };
    expect_values(std::begin(cases), std::end(cases));
}

// The digits form an unsigned value of at most 65535, and from 32768 up 65536 is taken off. &HFFFF
// is 65535 - 65536 = -1, &H8000 is 32768 - 65536 = -32768, and octal 177777 is 65535 again. As in
// the decimal form, a digit that does not fit ends the number: &B102 reads binary 10, which is 2.
TEST(NumericValue, RadixForms) {
    const Case cases[] = {
        {"&HFFFF", -1.0L, "unsigned 16 bits read back as signed"},
        {"&h7fff", 32767.0L, "either case, for the letter and the digits"},
        {"&H8000", -32768.0L, "the sign bit"},
        {"&10", 8.0L, "& alone is octal, the character is its first digit"},
        {"&O17", 15.0L, "O is octal"},
        {"&q17", 15.0L, "Q is octal"},
        {"&B101", 5.0L, "B is binary"},
        {"&B102", 2.0L, "a digit not below the base ends the number"},
        {"&HFFG", 255.0L, "G is no hex digit"},
        {" \t&H10", 16.0L, "blanks before the & are skipped"},
        {"&177777", -1.0L, "octal that just fits 16 bits"},
        {"&H0000FFFF", -1.0L, "leading zeros do not count against the 16 bits"},
    };
    expect_values(std::begin(cases), std::end(cases));
}

// Breaking a limit gives 0, not a shortened or clamped number. The digit limit is on the count,
// not the value: a 1 behind 17 zeros is read, behind 18 zeros it is 0. An exponent letter without
// digits also voids the mantissa, so "5E" is 0 and not 5. There are two exponent limits: 307
// passes the digit check against 324 but fails the scale check against 306. The three radix rows
// past 16 bits are all 65536, the first value that does not fit.
TEST(NumericValue, ZeroWhereNoNumberCanBeRead) {
    const Case cases[] = {
        {"", 0.0L, "the empty text"},
        {"abc", 0.0L, "text that starts with a letter"},
        {"-", 0.0L, "a lone sign"},
        {".", 0.0L, "a lone point"},
        {"-.E5", 0.0L, "no mantissa digit before the exponent"},
        {"5E", 0.0L, "an exponent letter without a digit"},
        {"5Days", 0.0L, "an exponent letter followed by a letter"},
        {"5E+", 0.0L, "an exponent sign without a digit"},
        {"1234567890123456789", 0.0L, "19 mantissa digits"},
        {"0000000000000000001", 0.0L, "19 digits counting leading zeros"},
        {"1.234567890123456789", 0.0L, "19 digits counting fraction digits"},
        {"1E325", 0.0L, "exponent digits past 324"},
        {"1E-325", 0.0L, "negative exponent digits past 324"},
        {"1E3250", 0.0L, "past 324 while reading, whatever follows"},
        {"1E307", 0.0L, "scale above 306"},
        {"1E-307", 0.0L, "scale below -306"},
        {"0.5E-306", 0.0L, "the fraction digit moves the scale to -307"},
        {"\r5", 0.0L, "CR is not skipped"},
        {"- 5", 0.0L, "no blank after the sign"},
        {"&", 0.0L, "& without a digit"},
        {"&H", 0.0L, "&H without a digit"},
        {"&8", 0.0L, "8 is no octal digit"},
        {"&H10000", 0.0L, "a radix number past 16 bits"},
        {"&B10000000000000000", 0.0L, "17 binary digits"},
        {"&200000", 0.0L, "octal past 16 bits"},
    };
    expect_values(std::begin(cases), std::end(cases));
}

// 10^27 is the last exact power because its odd part, 5^27, still fits 64 bits and 5^28 does not.
// Simply multiplying or dividing by a larger, already rounded power would round a second time and
// could miss by the last bit.
TEST(NumericValue, LargeScalesAreRoundedOnce) {
    // Past 10^27 the power is not exact; the value must still be the nearest
    // 64-bit-mantissa number to the decimal, which the host's conversion of
    // the same digits gives.
    const char* texts[] = {"1E300", "123456789012345678E288", "9.99E-300", "31415926535E-250"};
    // All four stay within the limits of 18 digits and scale 306. "9.99E-300", for example, has
    // scale -300 - 2 = -302.
    for (const char* text : texts) {
        EXPECT_EQ(numeric_value(Text(text)), std::strtold(text, nullptr)) << text;
    }
}

}  // namespace
}  // namespace kevorta
