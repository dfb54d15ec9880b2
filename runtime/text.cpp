// Text strings and the string operations.
#include "runtime/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kevorta {

// Holds every string built here to 32767 bytes and does the joining, comparing and slicing on top
// of that limit. Both constructors test the length before they store anything, and concatenate and
// substring build their results through them. That bound is what lets text_length answer in 16
// bits.
Text::Text(std::string_view bytes, const CallSite& site) {
    if (bytes.size() > max_text_length) {
        raise_error(error::string_too_long, site);
    }
    try {
        bytes_.assign(bytes);
    } catch (const std::bad_alloc&) {
        raise_error(error::out_of_string_space, site);
    }
}

Text::Text(std::string&& bytes, const CallSite& site) {
    if (bytes.size() > max_text_length) {
        raise_error(error::string_too_long, site);
    }
    bytes_ = std::move(bytes);
}

Text concatenate(const Text& left, const Text& right, const CallSite& site) {
    if (left.size() + right.size() > max_text_length) {
        raise_error(error::string_too_long, site);
    }
    std::string joined;
    try {
        // Reserving the full length puts the one allocation inside the try block; the two appends
        // below then fit without growing the buffer.
        joined.reserve(left.size() + right.size());
    } catch (const std::bad_alloc&) {
        raise_error(error::out_of_string_space, site);
    }
    joined.append(left.view());
    joined.append(right.view());
    return Text(std::move(joined), site);
}

int compare_text(const Text& left, const Text& right) {
    const std::size_t common = std::min(left.size(), right.size());
    // memcmp compares as unsigned char, which is the order wanted here.
    if (common > 0) {
        const int order = std::memcmp(left.bytes().data(), right.bytes().data(), common);
        if (order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    // The shared bytes are equal here, so length decides: "AB" against "ABC" gives -1.
    if (left.size() == right.size()) {
        return 0;
    }
    return left.size() < right.size() ? -1 : 1;
}

Text substring(const Text& text, std::int16_t start, std::int16_t count, const CallSite& site) {
    if (start < 1 || count < 0) {
        raise_error(error::illegal_function_call, site);
    }
    const auto first = static_cast<std::size_t>(start - 1);
    // A start past the end, or any start in an empty text, stops here; substr would throw for a
    // position beyond the size.
    if (first >= text.size()) {
        return Text();
    }
    // substr cuts an overlong count to what is left: "HELLO" from 4 for 10 gives "LO".
    return Text(text.view().substr(first, static_cast<std::size_t>(count)), site);
}

std::int16_t text_length(const Text& text) {
    return static_cast<std::int16_t>(text.size());
}

std::int16_t real_to_whole(long double value, const CallSite& site) {
    // The comparisons are false for NaN, so it lands on the error as well.
    if (!(value > -32768.5L && value < 32767.5L)) {
        // -32768.5 rounds to the even -32768; everything further out is out of range.
        if (!(value == -32768.5L)) {
            raise_error(error::overflow, site);
        }
    }
    long double whole = std::floor(value);
    const long double fraction = value - whole;
    // floor rounds towards minus infinity, so the fraction is never negative; a tie moves up only
    // from an odd whole: 2.5 gives 2, 3.5 gives 4, -2.5 (floor -3) gives -2.
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0.0L)) {
        whole += 1.0L;
    }
    return static_cast<std::int16_t>(whole);
}

}  // namespace kevorta
