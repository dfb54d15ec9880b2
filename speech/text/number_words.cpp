/*
 * Turns integers and runs of ASCII digits into English words. below_thousand words one group under
 * 1000, cardinal joins such groups with their scale names, and the ordinals and years are built
 * from what cardinal returns. The functions that take text subtract '0' from each character
 * without testing it, so callers must pass digits only. full_year stands apart: it picks a century
 * and returns a number, which still has to be worded. Nothing is remembered between calls; the
 * tables are constant.
 */
#include "speech/text/number_words.h"

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace kevorta::speech {

// Leading zeros leave no trace in the value ("0042" gives 42), so callers that must say them look
// at the digits themselves.
unsigned value_of(std::string_view digits) {
    unsigned value = 0;
    for (const char character : digits) {
        value = value * 10 + static_cast<unsigned>(character - '0');
    }
    return value;
}

namespace {

constexpr std::array<std::string_view, 20> small_numbers = {
    "zero",     "one",     "two",     "three",     "four",     "five",    "six",
    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit; the first two entries stay empty because values under 20 are taken
// from small_numbers.
constexpr std::array<std::string_view, 10> tens = {"",      "",      "twenty",  "thirty", "forty",
                                                   "fifty", "sixty", "seventy", "eighty", "ninety"};

// Needs a value under 1000, since value / 100 indexes small_numbers directly.
std::string below_thousand(unsigned value) {
    std::string out;
    if (value >= 100) {
        out = std::string(small_numbers[value / 100]) + " hundred";
        value %= 100;
        // Returning here keeps 300 as "three hundred"; going on would add "zero".
        if (value == 0) {
            return out;
        }
        out += ' ';
    }
    if (value < 20) {
        return out + std::string(small_numbers[value]);
    }
    out += tens[value / 10];
    if (value % 10 != 0) {
        out += ' ' + std::string(small_numbers[value % 10]);
    }
    return out;
}

}  // namespace

std::string cardinal(std::uint64_t value) {
    if (value < 1000) {
        return below_thousand(static_cast<unsigned>(value));
    }
    static constexpr std::array<std::pair<std::uint64_t, std::string_view>, 3> scales = {
        {{1'000'000'000, "billion"}, {1'000'000, "million"}, {1'000, "thousand"}}};
    std::string out;
    for (const auto& [scale, name] : scales) {
        if (value >= scale) {
            // The recursion words the number of units: 234567 gives "two hundred thirty four"
            // before "thousand", then 567 is left for the next step.
            out += (out.empty() ? "" : " ") + cardinal(value / scale) + " " + std::string(name);
            value %= scale;
        }
    }
    // A zero remainder stays silent, so 2000 is "two thousand". The value was at least 1000, so
    // out already holds words and the leading blank separates.
    if (value > 0) {
        out += " " + below_thousand(static_cast<unsigned>(value));
    }
    return out;
}

std::string ordinal(std::uint64_t value) {
    std::string words = cardinal(value);
    const std::size_t last = words.rfind(' ') + 1;  // npos + 1 is 0
    const std::string word = words.substr(last);
    static const std::array<std::pair<std::string_view, std::string_view>, 6> irregular = {
        {{"one", "first"},
         {"two", "second"},
         {"three", "third"},
         {"five", "fifth"},
         {"eight", "eighth"},
         {"nine", "ninth"}}};
    std::string made;
    for (const auto& [plain, order] : irregular) {
        if (word == plain) {
            made = order;
        }
    }
    // Regular endings: "twenty" drops its y for "twentieth", "four" just gains "th". Only the last
    // word changes, so 121 gives "one hundred twenty first".
    if (made.empty()) {
        if (word == "twelve") {
            made = "twelfth";
        } else if (word.back() == 'y') {
            made = word.substr(0, word.size() - 1) + "ieth";
        } else {
            made = word + "th";
        }
    }
    return words.substr(0, last) + made;
}

std::string digit_by_digit(std::string_view digits) {
    std::string out;
    for (const char character : digits) {
        out += (out.empty() ? "" : " ") + std::string(small_numbers[character - '0']);
    }
    return out;
}

std::string count_words(std::string_view digits) {
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned; longer runs never get to
    // value_of. A lone "0" still goes to cardinal.
    if (digits.size() > 9 || (digits.size() > 1 && digits.front() == '0')) {
        return digit_by_digit(digits);
    }
    return cardinal(value_of(digits));
}

std::string two_digits(std::string_view digits) {
    const unsigned value = value_of(digits);
    if (value < 10) {
        return "oh " + std::string(small_numbers[value]);
    }
    return cardinal(value);
}

std::string year_words(unsigned year) {
    if (year < 1000 || year % 1000 == 0 || (year > 2000 && year < 2010)) {
        return cardinal(year);
    }
    if (year % 100 == 0) {
        return cardinal(year / 100) + " hundred";
    }
    // The last two digits are rebuilt as text with their zero, so that 1905 passes "05" on and
    // becomes "nineteen oh five".
    const std::string last_two = {static_cast<char>('0' + year % 100 / 10),
                                  static_cast<char>('0' + year % 10)};
    return cardinal(year / 100) + " " + two_digits(last_two);
}

std::string four_digit_year(std::string_view digits) {
    const unsigned year = value_of(digits);
    if (year >= 1000) {
        return year_words(year);
    }
    if (year % 1000 < 10) {
        return cardinal(year);  // "0005"
    }
    // "0300" is said "three hundred"; "0000" was already taken by the test above as "zero".
    if (year % 100 == 0) {
        return cardinal(year / 100) + " hundred";
    }
    return cardinal(year / 100) + " " + two_digits(digits.substr(2));  // "0042"
}

unsigned full_year(unsigned two_digit_year, int this_year, bool in_the_past) {
    const int year_now = this_year;
    const int same_century = year_now / 100 * 100 + static_cast<int>(two_digit_year);
    // In 2026 a birth year of 26 stays 2026, while 27 would lie ahead and becomes 1927.
    if (in_the_past) {
        return static_cast<unsigned>(same_century > year_now ? same_century - 100 : same_century);
    }
    // Starting from the earliest candidate and replacing it only when another is strictly nearer
    // settles ties: in 2026, 76 is fifty years from both 1976 and 2076, and 1976 stays.
    int nearest = same_century - 100;
    for (const int candidate : {same_century, same_century + 100}) {
        if (std::abs(candidate - year_now) < std::abs(nearest - year_now)) {
            nearest = candidate;
        }
    }
    return static_cast<unsigned>(nearest);
}

}  // namespace kevorta::speech
