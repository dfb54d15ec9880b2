// What a client may put into a request's fields. Every field is checked
// here before the driver uses it: a value is a path or a name handed to
// system calls and to the log, so a NUL or a control byte, an endless value
// or one of the wrong form is refused with a message instead.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kevorta::speech {

// The longest value of a field: a path (PATH_MAX) and a little more, for
// "wav:" or a node's "<pid>.<start time>:".
inline constexpr std::size_t max_field_value = 4096 + 64;
// Field names are short words of lower-case letters and '_'.
inline constexpr std::size_t max_field_name = 32;

// Why the field block of a `verb` request may not be used; nothing when
// every field is fine. Fields the driver does not know are checked for
// their form only, so that a newer client still reaches an older driver.
std::optional<std::string> fields_problem(std::string_view verb,
                                          const std::map<std::string, std::string>& fields);

}  // namespace kevorta::speech
