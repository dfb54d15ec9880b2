#include "speech/text/normaliser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <utility>

#include "runtime/ascii_case.h"
#include "speech/text/engine_lexicon.h"
#include "speech/text/lexicon.h"
#include "speech/text/number_words.h"

namespace kevorta::speech {
namespace {

// ---------------------------------------------------------------- helpers

bool is_digit(char character) {
    return character >= '0' && character <= '9';
}
bool is_upper(char character) {
    return character >= 'A' && character <= 'Z';
}
bool is_lower(char character) {
    return character >= 'a' && character <= 'z';
}
bool is_letter(char character) {
    return is_upper(character) || is_lower(character);
}
bool is_hex(char character) {
    return is_digit(character) || (character >= 'A' && character <= 'F') ||
           (character >= 'a' && character <= 'f');
}
bool all_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char character : text) {
        if (!is_digit(character)) {
            return false;
        }
    }
    return true;
}

constexpr std::array<std::string_view, 12> months = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

// Digit groups split by `separator`: "07/04/80" -> {"07", "04", "80"}.
// Every word of a text is split like this by several rules, so the parts
// live in the object itself up to a handful, and only a longer run (a count
// with many thousands) takes the heap.
class Groups {
  public:
    Groups(std::string_view text, char separator) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find(separator, start);
            add(text.substr(start, end == std::string_view::npos ? end : end - start));
            if (end == std::string_view::npos) {
                return;
            }
            start = end + 1;
        }
    }
    std::size_t size() const { return size_; }
    std::string_view operator[](std::size_t index) const { return begin()[index]; }
    const std::string_view* begin() const { return more_.empty() ? few_.data() : more_.data(); }
    const std::string_view* end() const { return begin() + size_; }

  private:
    void add(std::string_view part) {
        if (size_ < few_.size()) {
            few_[size_++] = part;
            return;
        }
        if (more_.empty()) {
            more_.assign(few_.begin(), few_.end());
        }
        more_.push_back(part);
        ++size_;
    }

    std::array<std::string_view, 6> few_{};
    std::vector<std::string_view> more_;
    std::size_t size_ = 0;
};

Groups groups(std::string_view text, char separator) {
    return Groups(text, separator);
}

bool all_groups_digits(const Groups& parts) {
    for (const std::string_view part : parts) {
        if (!all_digits(part)) {
            return false;
        }
    }
    return true;
}

// ------------------------------------------------------------ code rules

// The length of a complete code at the end of `out`, or 0. `rest` is the
// input that follows.
using CodeMatcher = std::size_t (*)(std::string_view out, std::string_view rest);

std::size_t ansi_csi(std::string_view out, std::string_view) {
    // ESC [ parameters (0x30-0x3F) intermediates (0x20-0x2F) final (0x40-0x7E)
    const auto final = static_cast<unsigned char>(out.back());
    if (final < 0x40 || final > 0x7E || out.size() < 3) {
        return 0;
    }
    std::size_t index = out.size() - 1;
    while (index > 0 && static_cast<unsigned char>(out[index - 1]) >= 0x20 &&
           static_cast<unsigned char>(out[index - 1]) <= 0x3F && out.size() - index < 64) {
        --index;
    }
    if (index >= 2 && out[index - 1] == '[' && out[index - 2] == '\x1b') {
        return out.size() - index + 2;
    }
    return 0;
}

std::size_t ansi_osc(std::string_view out, std::string_view) {
    // ESC ] text, ended by BEL or ESC backslash
    std::size_t end_length = 0;
    if (out.back() == '\a') {
        end_length = 1;
    } else if (out.size() >= 2 && out.back() == '\\' && out[out.size() - 2] == '\x1b') {
        end_length = 2;
    } else {
        return 0;
    }
    const std::size_t limit = out.size() > 512 ? out.size() - 512 : 0;
    for (std::size_t index = out.size() - end_length; index > limit + 1; --index) {
        if (out[index - 1] == ']' && out[index - 2] == '\x1b') {
            return out.size() - index + 2;
        }
        if (out[index - 1] == '\x1b') {
            return 0;
        }
    }
    return 0;
}

std::size_t ansi_short(std::string_view out, std::string_view) {
    // ESC and one byte 0x30-0x7E other than [ and ] (ESC 7, ESC M), or ESC,
    // intermediates 0x20-0x2F and a final byte (the character sets, ESC ( B).
    const auto final = static_cast<unsigned char>(out.back());
    if (out.size() < 2 || final < 0x30 || final > 0x7E) {
        return 0;
    }
    std::size_t index = out.size() - 1;
    while (index > 0 && static_cast<unsigned char>(out[index - 1]) >= 0x20 &&
           static_cast<unsigned char>(out[index - 1]) <= 0x2F) {
        --index;
    }
    if (index == 0 || out[index - 1] != '\x1b') {
        return 0;
    }
    const bool with_intermediates = index != out.size() - 1;
    if (!with_intermediates && (out.back() == '[' || out.back() == ']')) {
        return 0;  // the start of a CSI or OSC sequence
    }
    return out.size() - index + 1;
}

std::size_t pipe_colour(std::string_view out, std::string_view) {
    // |00 to |31
    const std::size_t size = out.size();
    if (size < 3 || out[size - 3] != '|' || !is_digit(out[size - 2]) || !is_digit(out[size - 1])) {
        return 0;
    }
    return value_of(out.substr(size - 2)) <= 31 ? 3 : 0;
}

std::size_t synchronet_ctrl_a(std::string_view out, std::string_view) {
    // Ctrl-A and the byte after it
    return out.size() >= 2 && out[out.size() - 2] == '\x01' ? 2 : 0;
}

std::size_t wwiv_ctrl_c(std::string_view out, std::string_view) {
    // Ctrl-C and a digit
    return out.size() >= 2 && out[out.size() - 2] == '\x03' && is_digit(out.back()) ? 2 : 0;
}

// The rest of an e-mail domain: more name, a dot and a letter ("1F.example.org").
bool domain_goes_on(std::string_view rest) {
    std::size_t index = 0;
    while (index < rest.size() &&
           (is_letter(rest[index]) || is_digit(rest[index]) || rest[index] == '-')) {
        ++index;
    }
    return index + 1 < rest.size() && rest[index] == '.' && is_letter(rest[index + 1]);
}

std::size_t pcboard_at_x(std::string_view out, std::string_view rest) {
    // @X and two hex digits; not inside an e-mail address (a name before the
    // @ and the domain going on after the digits)
    const std::size_t size = out.size();
    if (size < 4 || out[size - 4] != '@' || out[size - 3] != 'X' || !is_hex(out[size - 2]) ||
        !is_hex(out[size - 1])) {
        return 0;
    }
    const bool name_before = size > 4 && (is_letter(out[size - 5]) || is_digit(out[size - 5]) ||
                                          out[size - 5] == '.' || out[size - 5] == '_');
    return name_before && domain_goes_on(rest) ? 0 : 4;
}

struct CodeRule {
    NormaliserRule rule;
    CodeMatcher matcher;
};

const std::vector<CodeRule>& code_rules() {
    static const std::vector<CodeRule> rules = {
        {{"ANSI CSI sequence", {{"\x1b[1;33mJOHN\x1b[0m", "JOHN"}, {"\x1b[2J\x1b[HHI", "HI"}}},
         ansi_csi},
        {{"ANSI OSC sequence", {{"\x1b]0;node 6\aSAM", "SAM"}, {"\x1b]2;t\x1b\\SAM", "SAM"}}},
         ansi_osc},
        {{"other ANSI escape",
          {{"\x1b(BSAM", "SAM"},
           {"\x1b"
            "7SAM\x1b"
            "8",
            "SAM"}}},
         ansi_short},
        {{"pipe colour code",
          {{"|14MIDNIGHT|07", "MIDNIGHT"}, {"|0|000 HI", "HI"}, {"|32 | ||", "thirty two"}}},
         pipe_colour},
        {{"Synchronet Ctrl-A code", {{"\x01hGHOST\x01n", "GHOST"}, {"\x01\x01hA", "hA"}}},
         synchronet_ctrl_a},
        {{"WWIV Ctrl-C code",
          {{"\x03"
            "5CAPTAIN\x03"
            "0",
            "CAPTAIN"}}},
         wwiv_ctrl_c},
        {{"PCBoard @X code",
          {{"@X0FRED@X07", "RED"}, {"sysop@X1F.example.org", "sysop@X1F.example.org"}}},
         pcboard_at_x},
    };
    return rules;
}

// -------------------------------------------------------------- word rules

// A word of the text split into what it is wrapped in and itself:
// "(312)" is "(", "312", ")"; "JR.," is "", "JR", ".,".
struct Token {
    std::string lead;
    std::string core;  // never empty
    std::string trail;
    bool done = false;  // respelled by the sysop: said as it stands
};

struct Match {
    explicit Match(std::string said) : words(std::move(said)) {}

    std::string words;
    std::size_t used = 1;              // tokens taken, from this one on
    bool drop_dot = false;             // the dot was part of the abbreviation
    bool drop_wrap = false;            // "(312)": the brackets go too
    std::optional<std::string> trail;  // the marks after it, when they change
    bool comma_before = false;         // "AUSTIN TX": the pause a comma writes
};

using WordMatcher = std::optional<Match> (*)(const std::vector<Token>& tokens, std::size_t index,
                                             const NormaliserContext& context);

const Token* token_at(const std::vector<Token>& tokens, std::size_t index) {
    return index < tokens.size() ? &tokens[index] : nullptr;
}

bool capitalised(std::string_view word) {
    return !word.empty() && is_upper(word.front());
}

// The words go on after this token with no mark between: "80 AT TEN".
bool runs_on(const std::vector<Token>& tokens, std::size_t index) {
    const Token* next = token_at(tokens, index + 1);
    return tokens[index].trail.empty() && next != nullptr && next->lead.empty() &&
           !next->core.empty() && (is_letter(next->core.front()) || is_digit(next->core.front()));
}

// BBS words the engine would otherwise spell out or say oddly.
std::optional<Match> bbs_words(const std::vector<Token>& tokens, std::size_t index,
                               const NormaliserContext&) {
    if (!is_letter(tokens[index].core.front())) {
        return std::nullopt;
    }
    static const std::array<std::pair<std::string_view, std::string_view>, 8> words = {
        {{"BBS", "B B S"},
         {"BBSES", "B B Sses"},
         {"BBS'S", "B B S's"},
         {"ANSI", "ansi"},
         {"ASCII", "ascii"},
         {"SYSOP", "sysop"},
         {"SYSOPS", "sysops"},
         {"CO-SYSOP", "co sysop"}}};
    const std::string word = upper_ascii(tokens[index].core);
    for (const auto& [written, said] : words) {
        if (word == written) {
            return Match{std::string(said)};
        }
    }
    return std::nullopt;
}

// The date at `index` is a birth: it follows "born" or "birthday".
bool of_a_birth(const std::vector<Token>& tokens, std::size_t index) {
    if (index == 0 || !tokens[index].lead.empty()) {
        return false;
    }
    const std::string word = upper_ascii(tokens[index - 1].core);
    return word == "BORN" || word == "BIRTHDAY";
}

// Dates as drop files write them: MM/DD/YY, MM-DD-YY, MM/DD/YYYY, MM-DD-YYYY.
std::optional<Match> dates(const std::vector<Token>& tokens, std::size_t index,
                           const NormaliserContext& context) {
    const std::string& core = tokens[index].core;
    if (!is_digit(core.front())) {
        return std::nullopt;
    }
    for (const char separator : {'/', '-'}) {
        const Groups parts = groups(core, separator);
        if (parts.size() != 3 || !all_groups_digits(parts) || parts[0].size() > 2 ||
            parts[1].size() > 2 || (parts[2].size() != 2 && parts[2].size() != 4)) {
            continue;
        }
        const unsigned month = value_of(parts[0]);
        const unsigned day = value_of(parts[1]);
        if (month < 1 || month > 12 || day < 1 || day > 31) {
            continue;
        }
        std::string year;
        if (parts[2].size() == 4) {
            year = four_digit_year(parts[2]);
        } else if (context.year > 0) {
            // Said in full, as an announcer says it: the year nearest now,
            // or for a birth the last one that has been.
            year =
                year_words(full_year(value_of(parts[2]), context.year, of_a_birth(tokens, index)));
        } else {
            year = parts[2] == "00" ? std::string("oh oh") : two_digits(parts[2]);
        }
        // The year is set off on both sides, as a date is written in a
        // sentence ("on july fourth, nineteen eighty, at ten"): it is heard
        // as the end of the date, not the start of a number with what
        // follows. Before a number, a comma is too short a pause for that
        // ("twenty twenty seven, thirty minutes" is one run of numbers): it
        // becomes a sentence end.
        Match match{std::string(months[month - 1]) + " " + ordinal(day) + ", " + year};
        const Token& token = tokens[index];
        const Token* next = token_at(tokens, index + 1);
        const bool number_next =
            next != nullptr && next->lead.empty() && is_digit(next->core.front());
        if (number_next && (token.trail.empty() || token.trail == ",")) {
            match.trail = ";";
        } else if (runs_on(tokens, index)) {
            match.words += ",";
        }
        return match;
    }
    return std::nullopt;
}

// Times: HH:MM, HH:MM:SS, and HH:MM with am or pm after it ("3:45pm",
// "3:45p.m"), said as its letters.
std::optional<Match> times(const std::vector<Token>& tokens, std::size_t index,
                           const NormaliserContext&) {
    std::string_view core = tokens[index].core;
    if (!is_digit(core.front())) {
        return std::nullopt;
    }
    std::string half_of_day;
    for (const std::string_view written : {"am", "pm", "a.m", "p.m"}) {
        if (core.size() > written.size() &&
            upper_ascii(core.substr(core.size() - written.size())) == upper_ascii(written)) {
            half_of_day = std::string(1, written.front()) + " m";
            core.remove_suffix(written.size());
            break;
        }
    }
    const Groups parts = groups(core, ':');
    if ((parts.size() != 2 && parts.size() != 3) || !all_groups_digits(parts) ||
        parts[0].size() > 2 || parts[1].size() != 2 ||
        (parts.size() == 3 && parts[2].size() != 2)) {
        return std::nullopt;
    }
    const unsigned hour = value_of(parts[0]);
    const unsigned minute = value_of(parts[1]);
    if (hour > 24 || minute > 59 || (parts.size() == 3 && value_of(parts[2]) > 60)) {
        return std::nullopt;
    }
    if (!half_of_day.empty()) {
        if (parts.size() != 2 || hour < 1 || hour > 12) {
            return std::nullopt;
        }
        // "ten p m", not "ten o'clock p m".
        return Match{cardinal(hour) + (minute == 0 ? "" : " " + two_digits(parts[1])) + " " +
                     half_of_day};
    }
    std::string words = cardinal(hour);
    if (minute == 0) {
        words += parts.size() == 2 ? " o'clock" : " hundred";
    } else {
        words += " " + two_digits(parts[1]);
    }
    if (parts.size() == 3) {
        const unsigned second = value_of(parts[2]);
        words += " and " + cardinal(second) + (second == 1 ? " second" : " seconds");
    }
    return Match{words};
}

// Phone numbers as digit groups: 512-555-1212, 512.555.1212, 555-1212,
// 1-800-555-1212, and (512) before 555-1212.
std::optional<Match> phone_numbers(const std::vector<Token>& tokens, std::size_t index,
                                   const NormaliserContext&) {
    const Token& token = tokens[index];
    if (!is_digit(token.core.front())) {
        return std::nullopt;
    }
    if (token.lead == "(" && token.trail.rfind(')', 0) == 0 && token.core.size() == 3 &&
        all_digits(token.core)) {
        const Token* next = token_at(tokens, index + 1);
        if (next != nullptr && next->lead.empty() && next->core.size() == 8 &&
            next->core[3] == '-') {
            Match match{digit_by_digit(token.core) + ","};
            match.drop_wrap = true;
            return match;
        }
    }
    for (const char separator : {'-', '.'}) {
        const Groups parts = groups(token.core, separator);
        const auto sizes_are = [&parts](std::initializer_list<std::size_t> sizes) {
            return std::equal(
                parts.begin(), parts.end(), sizes.begin(), sizes.end(),
                [](std::string_view part, std::size_t size) { return part.size() == size; });
        };
        const bool phone_shape =
            sizes_are({3, 4}) || sizes_are({3, 3, 4}) || sizes_are({1, 3, 3, 4});
        if (!phone_shape || !all_groups_digits(parts)) {
            continue;
        }
        std::string words;
        for (const std::string_view part : parts) {
            words += (words.empty() ? "" : ", ") + digit_by_digit(part);
        }
        return Match{words};
    }
    return std::nullopt;
}

// Ordinals: 1ST, 2nd, 23RD, 100TH.
std::optional<Match> ordinals(const std::vector<Token>& tokens, std::size_t index,
                              const NormaliserContext&) {
    const std::string& core = tokens[index].core;
    if (core.size() < 3 || core.size() > 11 || !all_digits(core.substr(0, core.size() - 2))) {
        return std::nullopt;
    }
    // Any of the suffixes: "3TH" is a slip of the pen for "3RD", not a name.
    const std::string suffix = upper_ascii(core.substr(core.size() - 2));
    if (suffix != "ST" && suffix != "ND" && suffix != "RD" && suffix != "TH") {
        return std::nullopt;
    }
    const std::uint64_t value = value_of(core.substr(0, core.size() - 2));
    return Match{ordinal(value)};
}

// The digits of a count written with thousands separators ("1,234"), or
// of plain digits; nothing when it is neither.
std::optional<std::string> count_digits(std::string_view text) {
    if (all_digits(text)) {
        return std::string(text);
    }
    const Groups thousands = groups(text, ',');
    if (thousands.size() < 2 || !all_groups_digits(thousands) || thousands[0].size() > 3 ||
        thousands[0].front() == '0') {
        return std::nullopt;
    }
    std::string digits;
    for (std::size_t part = 0; part < thousands.size(); ++part) {
        if (part > 0 && thousands[part].size() != 3) {
            return std::nullopt;
        }
        digits += thousands[part];
    }
    return digits;
}

// "#1234", "#1,337" and "# 1234" as "number one thousand two hundred thirty four".
std::optional<Match> number_sign(const std::vector<Token>& tokens, std::size_t index,
                                 const NormaliserContext&) {
    const std::string& core = tokens[index].core;
    if (core.size() > 1 && core.front() == '#') {
        if (const auto digits = count_digits(std::string_view(core).substr(1))) {
            return Match{"number " + count_words(*digits)};
        }
    }
    const Token* next = token_at(tokens, index + 1);
    if (core == "#" && tokens[index].trail.empty() && next != nullptr && next->lead.empty() &&
        all_digits(next->core)) {
        return Match{"number"};
    }
    return std::nullopt;
}

// Modem speeds as a sysop says them: hundreds below ten thousand in
// hundreds ("2400 baud" is "twenty four hundred baud", "9600 bps"), the
// rest as counts ("14400 baud").
std::optional<Match> speeds(const std::vector<Token>& tokens, std::size_t index,
                            const NormaliserContext&) {
    const Token& token = tokens[index];
    const Token* next = token_at(tokens, index + 1);
    if (!all_digits(token.core) || token.core.size() != 4 || token.core.front() == '0' ||
        !token.trail.empty() || next == nullptr || !next->lead.empty()) {
        return std::nullopt;
    }
    const std::string unit = upper_ascii(next->core);
    const unsigned value = value_of(token.core);
    if ((unit != "BAUD" && unit != "BPS") || value % 100 != 0 || value % 1000 == 0) {
        return std::nullopt;
    }
    return Match{cardinal(value / 100) + " hundred"};
}

// Plain counts: 42, 2400, 1,234, 3.5, 28.8k; long runs and leading zeros
// digit by digit.
std::optional<Match> counts(const std::vector<Token>& tokens, std::size_t index,
                            const NormaliserContext&) {
    const std::string& core = tokens[index].core;
    if (!is_digit(core.front())) {
        return std::nullopt;
    }
    if (const auto digits = count_digits(core)) {
        return Match{count_words(*digits)};
    }
    const Groups decimal = groups(core, '.');
    if (decimal.size() != 2 || !all_digits(decimal[0])) {
        return std::nullopt;
    }
    // A unit of letters may follow the decimals: "28.8k", "33.6K".
    const std::string_view fraction = decimal[1];
    std::size_t letters = fraction.size();
    while (letters > 0 && is_letter(fraction[letters - 1])) {
        --letters;
    }
    if (letters == 0 || !all_digits(fraction.substr(0, letters))) {
        return std::nullopt;
    }
    std::string words =
        count_words(decimal[0]) + " point " + digit_by_digit(fraction.substr(0, letters));
    if (letters < fraction.size()) {
        words += " " + std::string(fraction.substr(letters));
    }
    return Match{words};
}

// "from AUSTIN TX", "of SAN DIEGO CA": a state code closes a place with no
// comma before it when a city of capitalised words follows "from", "of" or
// "in" and the code ends that name. A code that is also a word ("ME and
// OR", "is logging IN") must end the sentence's name part as well: no
// capitalised word after it.
bool place_without_comma(const std::vector<Token>& tokens, std::size_t index) {
    static constexpr std::array<std::string_view, 16> words = {"IN", "OK", "ME", "OR", "OH", "HI",
                                                               "ID", "LA", "MA", "PA", "DE", "CO",
                                                               "MO", "AL", "ON", "NE"};
    const Token& code = tokens[index];
    const Token* next = token_at(tokens, index + 1);
    if (std::find(words.begin(), words.end(), code.core) != words.end() && code.trail.empty() &&
        next != nullptr && capitalised(next->core)) {
        return false;
    }
    // Back over the city's words (at most three: "SALT LAKE CITY") to the word before them.
    std::size_t first = index;
    while (first > 0 && index - first < 3) {
        const Token& word = tokens[first - 1];
        const bool name = capitalised(word.core) && word.lead.empty() && word.trail.empty() &&
                          std::all_of(word.core.begin(), word.core.end(), is_letter);
        if (!name) {
            break;
        }
        --first;
    }
    if (first == index || first == 0 || !tokens[first - 1].trail.empty()) {
        return false;
    }
    const std::string before = upper_ascii(tokens[first - 1].core);
    return before == "FROM" || before == "OF" || before == "IN";
}

// US state and Canadian province codes after a city: "AUSTIN, TX", and
// "from AUSTIN TX" (place_without_comma).
std::optional<Match> places(const std::vector<Token>& tokens, std::size_t index,
                            const NormaliserContext&) {
    static const std::array<std::pair<std::string_view, std::string_view>, 64> codes = {{
        {"AL", "alabama"},
        {"AK", "alaska"},
        {"AZ", "arizona"},
        {"AR", "arkansas"},
        {"CA", "california"},
        {"CO", "colorado"},
        {"CT", "connecticut"},
        {"DE", "delaware"},
        {"DC", "D C"},
        {"FL", "florida"},
        {"GA", "georgia"},
        {"HI", "hawaii"},
        {"ID", "idaho"},
        {"IL", "illinois"},
        {"IN", "indiana"},
        {"IA", "iowa"},
        {"KS", "kansas"},
        {"KY", "kentucky"},
        {"LA", "louisiana"},
        {"ME", "maine"},
        {"MD", "maryland"},
        {"MA", "massachusetts"},
        {"MI", "michigan"},
        {"MN", "minnesota"},
        {"MS", "mississippi"},
        {"MO", "missouri"},
        {"MT", "montana"},
        {"NE", "nebraska"},
        {"NV", "nevada"},
        {"NH", "new hampshire"},
        {"NJ", "new jersey"},
        {"NM", "new mexico"},
        {"NY", "new york"},
        {"NC", "north carolina"},
        {"ND", "north dakota"},
        {"OH", "ohio"},
        {"OK", "oklahoma"},
        {"OR", "oregon"},
        {"PA", "pennsylvania"},
        {"RI", "rhode island"},
        {"SC", "south carolina"},
        {"SD", "south dakota"},
        {"TN", "tennessee"},
        {"TX", "texas"},
        {"UT", "utah"},
        {"VT", "vermont"},
        {"VA", "virginia"},
        {"WA", "washington"},
        {"WV", "west virginia"},
        {"WI", "wisconsin"},
        {"WY", "wyoming"},
        {"PR", "puerto rico"},
        {"AB", "alberta"},
        {"BC", "british columbia"},
        {"MB", "manitoba"},
        {"NB", "new brunswick"},
        {"NL", "newfoundland"},
        {"NS", "nova scotia"},
        {"NT", "northwest territories"},
        {"NU", "nunavut"},
        {"ON", "ontario"},
        {"PE", "prince edward island"},
        {"QC", "quebec"},
        {"SK", "saskatchewan"},
    }};
    const Token& token = tokens[index];
    const Token* city = index > 0 ? &tokens[index - 1] : nullptr;
    // A city has a capitalised name of three letters or more: "IN, OK
    // then" and "OK then, ME" are no places.
    if (token.core.size() != 2 || !is_upper(token.core[0]) || !is_upper(token.core[1]) ||
        !token.lead.empty() || city == nullptr || city->core.size() < 3 ||
        !capitalised(city->core) || !is_letter(city->core.back())) {
        return std::nullopt;
    }
    const Token* next = token_at(tokens, index + 1);
    const bool with_comma = city->trail == ",";
    if (!with_comma && !place_without_comma(tokens, index)) {
        return std::nullopt;
    }
    // "FT WORTH, MT. HOOD": a code with a dot before a name is an abbreviation.
    if (token.trail.rfind('.', 0) == 0 && next != nullptr && capitalised(next->core)) {
        return std::nullopt;
    }
    for (const auto& [code, name] : codes) {
        if (token.core == code) {
            Match match{std::string(name)};
            match.comma_before = !with_comma;
            return match;
        }
    }
    return std::nullopt;
}

// Titles and abbreviations, with or without the dot: MR. BIG, FT WORTH,
// BOB SMITH JR; ST and DR after a street name are street and drive.
std::optional<Match> titles(const std::vector<Token>& tokens, std::size_t index,
                            const NormaliserContext&) {
    static const std::array<std::pair<std::string_view, std::string_view>, 9> words = {
        {{"MR", "mister"},
         {"MRS", "missus"},
         {"MS", "miz"},
         {"DR", "doctor"},
         {"JR", "junior"},
         {"SR", "senior"},
         {"ST", "saint"},
         {"FT", "fort"},
         {"MT", "mount"}}};
    const Token& token = tokens[index];
    // Written as a title is written: MR, Mr (a lower-case "st" is a word).
    if (token.core.size() < 2 || !is_upper(token.core[0])) {
        return std::nullopt;
    }
    const std::string word = upper_ascii(token.core);
    const Token* next = token_at(tokens, index + 1);
    const Token* before = index > 0 ? &tokens[index - 1] : nullptr;
    // "MAIN ST" and "ELM DR." end a street name: nothing of a name follows.
    const bool ends_street = before != nullptr && before->trail.empty() &&
                             capitalised(before->core) &&
                             (next == nullptr || !capitalised(next->core) ||
                              (token.trail.find_first_of(",;") != std::string::npos));
    for (const auto& [written, said] : words) {
        if (word != written) {
            continue;
        }
        Match match{std::string(said)};
        if (ends_street && word == "ST") {
            match.words = "street";
        } else if (ends_street && word == "DR") {
            match.words = "drive";
        }
        // The dot belongs to the abbreviation, unless it ends the text.
        match.drop_dot = next != nullptr;
        return match;
    }
    return std::nullopt;
}

// Handles with digits for letters: SP1DER, L0RD. Each digit inside the
// word (a letter on either side) is read as the letter it stands for, and
// the whole is said as that word only when the engine knows it: H4X0R
// stays as it is written.
std::optional<Match> leet_words(const std::vector<Token>& tokens, std::size_t index,
                                const NormaliserContext& context) {
    const std::string& core = tokens[index].core;
    if (!context.known_word || core.size() < 3 || core.size() > 24 || !is_letter(core.front()) ||
        !is_letter(core.back())) {
        return std::nullopt;
    }
    // The letters each digit may stand for; "1" is an i or an l.
    const auto letters_for = [](char digit) -> std::string_view {
        switch (digit) {
            case '0':
                return "o";
            case '1':
                return "il";
            case '3':
                return "e";
            case '4':
                return "a";
            case '5':
                return "s";
            case '7':
                return "t";
            default:
                return "";
        }
    };
    std::vector<std::size_t> digits;
    for (std::size_t position = 0; position < core.size(); ++position) {
        if (is_digit(core[position])) {
            if (letters_for(core[position]).empty() || !is_letter(core[position - 1]) ||
                !is_letter(core[position + 1])) {
                return std::nullopt;
            }
            digits.push_back(position);
        } else if (!is_letter(core[position])) {
            return std::nullopt;
        }
    }
    if (digits.empty() || digits.size() > 6) {
        return std::nullopt;
    }
    // Every reading of the digits, the first letters first; the letter
    // takes the case of the one before it.
    std::vector<std::size_t> choice(digits.size(), 0);
    for (;;) {
        std::string word = core;
        for (std::size_t digit = 0; digit < digits.size(); ++digit) {
            const std::size_t position = digits[digit];
            char letter = letters_for(core[position])[choice[digit]];
            if (is_upper(word[position - 1])) {
                letter = upper_ascii(letter);
            }
            word[position] = letter;
        }
        if (context.known_word(word)) {
            return Match{word};
        }
        std::size_t digit = 0;
        while (digit < digits.size() &&
               ++choice[digit] == letters_for(core[digits[digit]]).size()) {
            choice[digit++] = 0;
        }
        if (digit == digits.size()) {
            return std::nullopt;
        }
    }
}

// Letters whose only vowel is a y and that make no word the engine knows
// (STRYKR, NYC) are said letter by letter, whatever the engine: flite
// spells a token without a vowel by itself, and festival, which takes y
// for a vowel, would make up a word. MY, GYM and RHYTHM are words.
std::optional<Match> spelled_letters(const std::vector<Token>& tokens, std::size_t index,
                                     const NormaliserContext& context) {
    const std::string& core = tokens[index].core;
    if (!context.known_word || core.size() < 2 || core.size() > 24) {
        return std::nullopt;
    }
    bool y = false;
    for (const char character : core) {
        if (!is_letter(character) ||
            std::string_view("AEIOUaeiou").find(character) != std::string_view::npos) {
            return std::nullopt;
        }
        y = y || character == 'Y' || character == 'y';
    }
    if (!y || context.known_word(core)) {
        return std::nullopt;
    }
    std::string letters;
    for (const char character : core) {
        if (!letters.empty()) {
            letters += ' ';
        }
        letters += character;
    }
    return Match{letters};
}

// Handles: THE_DUDE, ACID.BURN, TANGO2, NEO2000, AGENT86753. "_" and "."
// between letters are blanks; a digit group of up to three digits is a
// number, of four said as a year is (RAZOR1911 "nineteen eleven", HAL9000
// "nine thousand", ZED1005 "ten oh five"), a longer one digit by digit.
std::optional<Match> handles(const std::vector<Token>& tokens, std::size_t index,
                             const NormaliserContext&) {
    const std::string& core = tokens[index].core;
    if (core.find('@') != std::string::npos || core.find("://") != std::string::npos) {
        return std::nullopt;  // an address, said as the engine says it
    }
    bool letters = false;
    bool digits = false;
    bool joiners = false;
    for (const char character : core) {
        letters = letters || is_letter(character);
        digits = digits || is_digit(character);
        joiners = joiners || character == '_' || character == '.';
    }
    if (!letters || (!digits && !joiners)) {
        return std::nullopt;
    }
    std::string words;
    std::string marks_before;  // marks before the first part, kept for it
    const auto add = [&words, &marks_before](std::string_view part) {
        if (!part.empty()) {
            words += (words.empty() ? "" : " ") + marks_before + std::string(part);
            marks_before.clear();
        }
    };
    std::string part;
    bool part_digits = false;
    for (std::size_t position = 0; position <= core.size(); ++position) {
        const char character = position < core.size() ? core[position] : '\0';
        const bool digit = is_digit(character);
        const bool letter = is_letter(character);
        if (!part.empty() && ((!digit && !letter) || digit != part_digits)) {
            if (!part_digits) {
                add(part);
            } else if (part.size() == 4 && part.front() != '0') {
                add(year_words(value_of(part)));
            } else {
                add(part.size() <= 4 ? count_words(part) : digit_by_digit(part));
            }
            part.clear();
        }
        if (character == '.' && !(position > 0 && is_letter(core[position - 1]) &&
                                  position + 1 < core.size() && is_letter(core[position + 1]))) {
            return std::nullopt;  // a dot not between letters: not a handle
        }
        if (digit || letter) {
            part += character;
            part_digits = digit;
        } else if (character != '_' && character != '.' && character != '\0') {
            // Other marks stay with the word before them ("ten: thirty"), as
            // a word's trailing marks are read: said alone, they would be
            // read as a word of their own the next time.
            if (words.empty()) {
                marks_before += character;
            } else {
                words += character;
            }
        }
    }
    words += marks_before;  // a core of marks alone has no part to go with
    if (words == core) {
        return std::nullopt;
    }
    return Match{words};
}

struct WordRule {
    NormaliserRule rule;
    WordMatcher matcher;
};

const std::vector<WordRule>& word_rules() {
    static const std::vector<WordRule> rules = {
        {{"BBS words", {{"SHADOW BBS", "SHADOW B B S"}, {"ANSI ASCII SYSOP", "ansi ascii sysop"}}},
         bbs_words},
        {{"dates",
          {{"07/04/80", "july fourth, nineteen eighty"},
           {"12-21-26", "december twenty first, twenty twenty six"},
           {"01/15/1995", "january fifteenth, nineteen ninety five"},
           {"06-01-2026", "june first, twenty twenty six"},
           {"03/09/05", "march ninth, two thousand five"},
           {"ON 03/09/77 LUCKY LADY", "ON march ninth, nineteen seventy seven, LUCKY LADY"},
           {"last on 12/21/26", "last on december twenty first, twenty twenty six"},
           {"born 07/04/80", "born july fourth, nineteen eighty"},
           {"birthday 1/2/05", "birthday january second, two thousand five"},
           {"on 5/1/60, born 5/1/60", "on may first, twenty sixty, born may first, nineteen sixty"},
           {"12/21/27, 30 minutes left",
            "december twenty first, twenty twenty seven; thirty minutes left"},
           {"13/45/80", "13/45/80"}}},
         dates},
        {{"times",
          {{"14:05", "fourteen oh five"},
           {"09:30", "nine thirty"},
           {"10:00", "ten o'clock"},
           {"23:59:59", "twenty three fifty nine and fifty nine seconds"},
           {"at 3:45pm", "at three forty five p m"},
           {"10:00PM, 8:05a.m.", "ten p m, eight oh five a m."}}},
         times},
        {{"phone numbers",
          {{"512.555.1212", "five one two, five five five, one two one two"},
           {"(312) 555-0199", "three one two, five five five, zero one nine nine"},
           {"1-800-555-1212", "one, eight zero zero, five five five, one two one two"}}},
         phone_numbers},
        {{"ordinals",
          {{"3RD", "third"},
           {"21st", "twenty first"},
           {"100TH", "one hundredth"},
           {"11TH", "eleventh"},
           {"3TH", "third"}}},
         ordinals},
        {{"number sign",
          {{"#1234", "number one thousand two hundred thirty four"},
           {"# 5", "number five"},
           {"(#1,337)", "(number one thousand three hundred thirty seven)"}}},
         number_sign},
        {{"modem speeds",
          {{"at 2400 baud", "at twenty four hundred baud"},
           {"9600 bps", "ninety six hundred bps"},
           {"14400 baud", "fourteen thousand four hundred baud"},
           {"2000 baud", "two thousand baud"}}},
         speeds},
        {{"counts",
          {{"42", "forty two"},
           {"2400", "two thousand four hundred"},
           {"1,234", "one thousand two hundred thirty four"},
           {"007", "zero zero seven"},
           {"3.5", "three point five"},
           {"28.8k", "twenty eight point eight k"}}},
         counts},
        {{"state and province codes after a city",
          {{"AUSTIN, TX", "AUSTIN, texas"},
           {"PORTLAND, OR", "PORTLAND, oregon"},
           {"VANCOUVER, BC", "VANCOUVER, british columbia"},
           {"YES OR NO", "YES OR NO"},
           {"from AUSTIN TX", "from AUSTIN, texas"},
           {"of SAN DIEGO CA.", "of SAN DIEGO, california."},
           {"is logging IN, OK then", "is logging IN, OK then"},
           {"ME and OR", "ME and OR"},
           {"from JOHN OR MARY", "from JOHN OR MARY"}}},
         places},
        {{"titles and abbreviations",
          {{"MR. BIG", "mister BIG"},
           {"FT WORTH", "fort WORTH"},
           {"ST. LOUIS", "saint LOUIS"},
           {"BOB SMITH JR.", "BOB SMITH junior."},
           {"MAIN ST", "MAIN street"}}},
         titles},
        {{"digits for letters, where they spell a word the engine knows",
          {{"SP1DER", "SPIDER"}, {"L0RD", "LORD"}, {"H4X0R", "H four X zero R"}}},
         leet_words},
        {{"handles",
          {{"THE_DUDE", "THE DUDE"},
           {"ACID.BURN", "ACID BURN"},
           {"TANGO2", "TANGO two"},
           {"NEO2000", "NEO two thousand"},
           {"AGENT86753", "AGENT eight six seven five three"},
           {"RAZOR1911, USER1984", "RAZOR nineteen eleven, USER nineteen eighty four"},
           {"HAL9000 ACE1900 ZED1005", "HAL nine thousand ACE nineteen hundred ZED ten oh five"}}},
         handles},
        {{"letters whose only vowel is a y, that make no word, spelled",
          {{"STRYKR", "S T R Y K R"}, {"NYC", "N Y C"}, {"GYM", "GYM"}, {"RHYTHM", "RHYTHM"}}},
         spelled_letters},
    };
    return rules;
}

std::vector<Token> tokenise(std::string_view line) {
    static constexpr std::string_view leads = "\"'([{<";
    static constexpr std::string_view trails = ".,;:!?\"')]}>";
    std::vector<Token> tokens;
    tokens.reserve(line.size() / 4 + 1);
    std::size_t position = 0;
    while (position < line.size()) {
        while (position < line.size() && line[position] == ' ') {
            ++position;
        }
        const std::size_t end = std::min(line.find(' ', position), line.size());
        if (end == position) {
            break;
        }
        std::string_view word = line.substr(position, end - position);
        position = end;
        Token token;
        while (word.size() > 1 && leads.find(word.front()) != std::string_view::npos) {
            token.lead += word.front();
            word.remove_prefix(1);
        }
        std::size_t cut = word.size();
        while (cut > 1 && trails.find(word[cut - 1]) != std::string_view::npos) {
            --cut;
        }
        token.core = word.substr(0, cut);
        token.trail = word.substr(cut);
        // "NODE 1 ." (a drop file entry has a blank after it): the mark
        // belongs to the word before, the engine would say it as a word.
        if (token.lead.empty() && token.core.size() == 1 && !tokens.empty() &&
            trails.find(token.core) != std::string_view::npos) {
            tokens.back().trail += token.core + token.trail;
            continue;
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

}  // namespace

const std::vector<NormaliserRule>& normaliser_rules() {
    static const std::vector<NormaliserRule> rules = [] {
        std::vector<NormaliserRule> all;
        for (const CodeRule& rule : code_rules()) {
            all.push_back(rule.rule);
        }
        for (const WordRule& rule : word_rules()) {
            all.push_back(rule.rule);
        }
        return all;
    }();
    return rules;
}

std::string strip_codes(std::string_view bytes) {
    // Each byte is added to the output, and a code that the addition
    // completes is taken off its end at once: the text before the code and
    // the text after it then meet, and a code they make is found in turn.
    // That is the same as removing codes until none is left, in one pass.
    //
    // Most bytes cannot end a code, and the rules are only asked when one
    // might: an escape sequence needs an ESC before the byte (near it, or
    // with only intermediates between, which is all the short sequences
    // allow over a distance), the other codes their mark at a fixed place.
    constexpr std::size_t none = std::string::npos;
    constexpr std::size_t escape_reach = 520;  // past the longest CSI and OSC
    const auto intermediate = [](char character) {
        return static_cast<unsigned char>(character) >= 0x20 &&
               static_cast<unsigned char>(character) <= 0x2F;
    };
    std::string out;
    out.reserve(bytes.size());
    std::size_t escape = none;        // the last ESC in `out`
    bool intermediates_only = false;  // and only intermediates after it
    const auto find_escape = [&out, &escape, &intermediates_only, &intermediate] {
        escape = out.rfind('\x1b');
        intermediates_only =
            escape != none && std::all_of(out.begin() + escape + 1, out.end(), intermediate);
    };
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        const char byte = bytes[index];
        const bool escape_before =
            escape != none && (out.size() + 1 - escape <= escape_reach || intermediates_only);
        out += byte;
        if (byte == '\x1b') {
            escape = out.size() - 1;
            intermediates_only = true;
        } else if (escape != none) {
            intermediates_only = intermediates_only && intermediate(byte);
        }
        const std::size_t size = out.size();
        const bool mark_before =
            (size >= 2 && (out[size - 2] == '\x01' || out[size - 2] == '\x03')) ||
            (size >= 3 && out[size - 3] == '|') || (size >= 4 && out[size - 4] == '@');
        if (!escape_before && !mark_before) {
            continue;
        }
        const std::string_view rest = bytes.substr(index + 1);
        for (const CodeRule& rule : code_rules()) {
            const std::size_t length = rule.matcher(out, rest);
            if (length > 0) {
                out.resize(out.size() - length);
                if (escape != none && escape >= out.size()) {
                    find_escape();
                } else if (escape != none) {
                    // What followed the ESC may now be intermediates only.
                    intermediates_only =
                        std::all_of(out.begin() + escape + 1, out.end(), intermediate);
                }
                break;
            }
        }
    }
    return out;
}

NormaliserContext context_of_this_host() {
    NormaliserContext context;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now != static_cast<std::time_t>(-1) && ::localtime_r(&now, &local) != nullptr) {
        context.year = local.tm_year + 1900;
    }
    context.known_word = engine_lexicon_has;
    return context;
}

std::string normalise_words(std::string_view line, const Lexicon& lexicon) {
    return normalise_words(line, lexicon, context_of_this_host());
}

std::string normalise_words(std::string_view line, const Lexicon& lexicon,
                            const NormaliserContext& context) {
    // A pipe that is no colour code is line art, said by the engine as "bar".
    std::string text(line);
    for (char& character : text) {
        character = character == '|' ? ' ' : character;
    }
    std::vector<Token> tokens = tokenise(text);
    for (Token& token : tokens) {
        if (const auto said = lexicon.respelling(token.core)) {
            token.core = *said;
            token.done = true;
        }
    }
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    const auto add = [&out](std::string_view words) {
        if (!words.empty()) {
            if (!out.empty()) {
                out += ' ';
            }
            out += words;
        }
    };
    for (std::size_t index = 0; index < tokens.size();) {
        const Token& token = tokens[index];
        std::optional<Match> match;
        if (!token.done) {
            for (const WordRule& rule : word_rules()) {
                if ((match = rule.matcher(tokens, index, context))) {
                    break;
                }
            }
        }
        if (!match) {
            if (!token.lead.empty() || !token.core.empty() || !token.trail.empty()) {
                if (!out.empty()) {
                    out += ' ';
                }
                out += token.lead;
                out += token.core;
                out += token.trail;
            }
            ++index;
            continue;
        }
        std::string trail = match->trail ? *match->trail : tokens[index + match->used - 1].trail;
        if (match->drop_dot && !trail.empty() && trail.front() == '.') {
            trail.erase(0, 1);
        }
        if (match->drop_wrap && !trail.empty() && trail.front() == ')') {
            trail.erase(0, 1);
        }
        if (match->comma_before && !out.empty() && is_letter(out.back())) {
            out += ',';
        }
        add((match->drop_wrap ? std::string() : token.lead) + match->words + trail);
        index += match->used;
    }
    return out;
}

}  // namespace kevorta::speech
