// Arbitrary text through numeric_value and real_to_whole: no crash, a finite
// value, radix forms within 16 bits, 0 where no number can start.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/checks.h"
#include "runtime/text.h"

namespace {

using kevorta::fuzz::Raised;
using kevorta::fuzz::require;

// Gives the bytes that can begin a number once leading blanks are passed: a digit, a sign, a
// point, or the & of a radix form. "-5" qualifies and "x5" does not, so "x5" must give 0.
bool may_start_a_number(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || byte == '+' || byte == '-' || byte == '.' || byte == '&';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kevorta::set_fatal_error_handler(kevorta::fuzz::throw_raised);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Cut before the call, so that the checks below look at the same bytes numeric_value was
    // given.
    bytes = bytes.substr(0, kevorta::max_text_length);
    const long double value = kevorta::numeric_value(kevorta::Text(bytes));
    require(std::isfinite(value), "a value that is not finite");
    require(std::fabs(value) < 1e325L, "a value beyond 18 digits times 10^306");

    std::size_t start = bytes.find_first_not_of(" \t\n");
    // The npos test comes first: an empty or all-blank text has no byte at start to look at.
    if (start == std::string_view::npos || !may_start_a_number(bytes[start])) {
        require(value == 0.0L, "a value from text that cannot start a number");
    } else if (bytes[start] == '&') {
        require(value == std::trunc(value) && value >= -32768.0L && value <= 32767.0L,
                "a radix value outside 16 bits");
    }

    try {
        const std::int16_t whole = kevorta::real_to_whole(value);
        // One half itself is allowed, so a tie may go to either neighbour: 2.5 may give 2 or 3.
        require(std::fabs(static_cast<long double>(whole) - value) <= 0.5L,
                "a whole number further than one half away");
    } catch (const Raised& raised) {
        require(raised.number == 6, "an error other than 6");
        // Both bounds are strict, so error 6 is accepted at exactly 32767.5, where rounding up
        // leaves the range.
        require(!(value > -32768.5L && value < 32767.5L), "error 6 for a value in range");
    }
    return 0;
}
