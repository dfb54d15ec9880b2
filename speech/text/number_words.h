// Numbers as they are said: counts, ordinals, digits one by one, years.
// The normaliser's word rules (dates, times, counts, phone numbers) share
// these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kevorta::speech {

// The value of a run of ASCII digits (short enough not to overflow).
unsigned value_of(std::string_view digits);

// "one thousand two hundred thirty four".
std::string cardinal(std::uint64_t value);

// "twenty first": the last word of the cardinal made ordinal.
std::string ordinal(std::uint64_t value);

// "five one two" (`digits` holds only digits).
std::string digit_by_digit(std::string_view digits);

// A count: as a number up to nine digits (no leading zero), else digit by digit.
std::string count_words(std::string_view digits);

// Two digits as they are said after a month or an hour: "oh five", "eighty".
std::string two_digits(std::string_view digits);

// A year as it is said: "nineteen eighty", "twenty twenty six", "nineteen
// hundred", "ten oh five"; the thousands and the first years after 2000 as
// a count ("nine thousand", "two thousand five").
std::string year_words(unsigned year);

// A year written with four digits, leading zeros too ("0042", "0005").
std::string four_digit_year(std::string_view digits);

// The year a two-digit year stands for: the one nearest `this_year` (the
// earlier of two as near), or, for a birth, the last one not after it.
unsigned full_year(unsigned two_digit_year, int this_year, bool in_the_past);

}  // namespace kevorta::speech
