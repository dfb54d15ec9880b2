// numeric_value: the number at the start of a text.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/ascii_case.h"
#include "runtime/text.h"

namespace kevorta {
namespace {

// Turns the start of a text into a number, giving 0 instead of an error for what it cannot take.
// numeric_value skips leading blanks and picks the path: after `&`, radix_value reads up to 16
// bits; otherwise decimal_value gathers an integer mantissa and a power of ten. scaled then joins
// those two with a single rounding. Bytes after a complete number are ignored.
constexpr int max_mantissa_digits = 18;
constexpr int max_exponent = 324;
// Bounds the power left once the fraction digits are taken off: exponent 324 with 18 fraction
// digits still fits, as scale 306.
constexpr int max_scale = 306;

// Powers of ten a 64-bit mantissa holds exactly (5^27 < 2^64).
constexpr int max_exact_power = 27;

constexpr std::array<long double, max_exact_power + 1> exact_powers_of_ten = [] {
    std::array<long double, max_exact_power + 1> powers{};
    long double power = 1.0L;
    for (auto& entry : powers) {
        entry = power;
        power *= 10.0L;
    }
    return powers;
}();

bool is_decimal_digit(unsigned char byte) {
    return byte >= '0' && byte <= '9';
}

// Value of `byte` as a digit of `base`, or -1.
int digit_value(unsigned char byte, int base) {
    int value = -1;
    if (is_decimal_digit(byte)) {
        value = byte - '0';
    } else if (base == 16 && upper_ascii(byte) >= 'A' && upper_ascii(byte) <= 'F') {
        value = upper_ascii(byte) - 'A' + 10;
    }
    // A digit too large for the base ends the number: `&O178` stops at the 8 and gives 15.
    return value < base ? value : -1;
}

// `&H`, `&O`, `&Q`, `&B` or `&` alone: unsigned 16 bits read back as signed.
long double radix_value(std::string_view text) {
    std::size_t index = 0;
    int base = 8;
    if (index < text.size()) {
        switch (upper_ascii(static_cast<unsigned char>(text[index]))) {
            case 'H':
                base = 16;
                ++index;
                break;
            case 'O':
            case 'Q':
                base = 8;
                ++index;
                break;
            case 'B':
                base = 2;
                ++index;
                break;
            default:
                break;  // the character is the first octal digit
        }
    }
    std::uint32_t number = 0;
    bool any_digit = false;
    for (; index < text.size(); ++index) {
        const int digit = digit_value(static_cast<unsigned char>(text[index]), base);
        if (digit < 0) {
            break;
        }
        number = number * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        // Tested after each digit, so the next step reaches at most 65535 * 16 + 15 and cannot
        // overflow 32 bits. `&H10000` gives 0.
        if (number > 0xFFFFu) {
            return 0.0L;
        }
        any_digit = true;
    }
    if (!any_digit) {
        return 0.0L;
    }
    // `&H7FFF` gives 32767, `&H8000` gives -32768 and `&HFFFF` gives -1.
    return static_cast<long double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(number)));
}

// mantissa * 10^scale, rounded once to the 64-bit mantissa.
long double scaled(std::uint64_t mantissa, int scale) {
    const auto exact = static_cast<long double>(mantissa);  // at most 18 digits: exact
    if (scale >= 0 && scale <= max_exact_power) {
        return exact * exact_powers_of_ten[static_cast<std::size_t>(scale)];
    }
    if (scale < 0 && -scale <= max_exact_power) {
        // Divides because negative powers of ten have no exact binary form: multiplying by one
        // would round twice.
        return exact / exact_powers_of_ten[static_cast<std::size_t>(-scale)];
    }
    // Larger powers are not exact; the host's correctly rounded conversion
    // keeps the one rounding. Within +-306 and 18 digits nothing overflows.
    const std::string decimal = std::to_string(mantissa) + 'e' + std::to_string(scale);
    // strtold may set errno; the caller's value is kept.
    const int saved_errno = errno;
    const long double value = std::strtold(decimal.c_str(), nullptr);
    errno = saved_errno;
    return value;
}

long double decimal_value(std::string_view text) {
    std::size_t index = 0;
    // Past the end this gives 0, which is no sign, digit, point or exponent letter, so the tests
    // below need no bounds checks.
    auto next = [&]() -> unsigned char {
        return index < text.size() ? static_cast<unsigned char>(text[index]) : 0;
    };
    bool negative = false;
    if (next() == '+' || next() == '-') {
        negative = next() == '-';
        ++index;
    }
    std::uint64_t mantissa = 0;
    int digits = 0;
    int fraction_digits = 0;
    while (is_decimal_digit(next())) {
        // Leading and trailing zeros count too. A 19th digit makes the whole result 0, which also
        // keeps the mantissa within 64 bits.
        if (++digits > max_mantissa_digits) {
            return 0.0L;
        }
        mantissa = mantissa * 10 + (next() - '0');
        ++index;
    }
    if (next() == '.') {
        ++index;
        while (is_decimal_digit(next())) {
            if (++digits > max_mantissa_digits) {
                return 0.0L;
            }
            mantissa = mantissa * 10 + (next() - '0');
            ++fraction_digits;
            ++index;
        }
    }
    if (digits == 0) {
        return 0.0L;
    }
    int exponent = 0;
    // Once the letter is there a digit must follow: `5E` gives 0, while `5X` gives 5.
    if (upper_ascii(next()) == 'E' || upper_ascii(next()) == 'D') {
        ++index;
        bool negative_exponent = false;
        if (next() == '+' || next() == '-') {
            negative_exponent = next() == '-';
            ++index;
        }
        if (!is_decimal_digit(next())) {
            return 0.0L;
        }
        while (is_decimal_digit(next())) {
            exponent = exponent * 10 + (next() - '0');
            // Tested inside the loop, so a long run of digits cannot overflow the int; the sign is
            // not applied yet, so the limit holds both ways.
            if (exponent > max_exponent) {
                return 0.0L;
            }
            ++index;
        }
        if (negative_exponent) {
            exponent = -exponent;
        }
    }
    // `12.5E3` has mantissa 125 and one fraction digit: scale 3 - 1 = 2, and 125 * 100 = 12500.
    const int scale = exponent - fraction_digits;
    if (scale < -max_scale || scale > max_scale) {
        return 0.0L;
    }
    const long double magnitude = scaled(mantissa, scale);
    return negative ? -magnitude : magnitude;
}

}  // namespace

long double numeric_value(const Text& text) {
    std::string_view rest = text.view();
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n')) {
        rest.remove_prefix(1);
    }
    if (!rest.empty() && rest.front() == '&') {
        return radix_value(rest.substr(1));
    }
    // A sign before `&` leads here and gives 0: in `-&H10` no digit follows the sign.
    return decimal_value(rest);
}

}  // namespace kevorta
