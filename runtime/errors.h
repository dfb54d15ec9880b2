// Numbered run-time errors: the one way every run-time operation fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kevorta {

// The call site in the program's own code that a failing operation was called
// from. Every run-time operation a program calls takes one as a defaulted last
// argument and hands it down through the runtime's nested calls, so the error
// position names the program's line, never the runtime's.
//
// The same members as std::source_location, built on the compiler builtins
// that it uses, because clang 14 with this standard library has no
// std::source_location (the fuzz build uses clang).
class CallSite {
  public:
    static constexpr CallSite current(const char* file = __builtin_FILE(),
                                      const char* function = __builtin_FUNCTION(),
                                      std::uint_least32_t line = __builtin_LINE()) noexcept {
        CallSite site;
        site.file_ = file;
        site.function_ = function;
        site.line_ = line;
        return site;
    }
    constexpr CallSite() noexcept = default;

    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    // GCC has no builtin for the column.
    constexpr std::uint_least32_t column() const noexcept { return 0; }

  private:
    const char* file_ = "";
    const char* function_ = "";
    std::uint_least32_t line_ = 0;
};

// Run-time error numbers a program can meet.
namespace error {
inline constexpr int illegal_function_call = 5;  // argument out of range, invalid real operation
inline constexpr int overflow = 6;
inline constexpr int out_of_memory = 7;
inline constexpr int division_by_zero = 11;
inline constexpr int out_of_string_space = 14;
inline constexpr int string_too_long = 15;
inline constexpr int no_resume = 19;
inline constexpr int out_of_paper = 27;
inline constexpr int internal_error = 51;
inline constexpr int bad_file_number = 52;
inline constexpr int file_not_found = 53;
inline constexpr int bad_file_mode = 54;
inline constexpr int file_already_open = 55;
inline constexpr int device_io_error = 57;
inline constexpr int disk_full = 61;
inline constexpr int input_past_end = 62;
inline constexpr int bad_file_name = 64;
inline constexpr int too_many_files = 67;
inline constexpr int disk_write_protected = 70;
inline constexpr int disk_not_ready = 71;
inline constexpr int disk_media_error = 72;
inline constexpr int rename_across_disks = 74;
inline constexpr int path_access_error = 75;
inline constexpr int path_not_found = 76;
}  // namespace error

// The error position of a call site: its source file's number times 65536
// plus its line. The build numbers every source file of the tree once (see
// cmake/source_numbers.cmake), so no two files share a position; a file the
// build did not number gets 0. See README.md ("Reading an error position").
std::uint32_t error_position(const CallSite& site);

// The source file's number, 0 when the build did not number it.
std::uint32_t source_number(std::string_view file_name);

// "door/main.cpp:17": the call site's file relative to the source tree, and
// its line, as the log shows it.
std::string source_place(const CallSite& site);

// What the program is working on while this object lives (a file name, a
// command), named in the log's plain sentence about a fatal error raised in
// the meantime. The text is not copied: it must outlive the object.
class ErrorSubject {
  public:
    explicit ErrorSubject(std::string_view subject) noexcept;
    ~ErrorSubject();
    ErrorSubject(const ErrorSubject&) = delete;
    ErrorSubject& operator=(const ErrorSubject&) = delete;

  private:
    std::string_view previous_;
};

// A plain sentence for the log about error `number` raised now: the subject
// (when one is set), what the number means, and the current directory.
// Example: "KE-VORTA.CFG: no such file in /srv/bbs/node1".
std::string error_sentence(int number);

// What an error number means to a sysop, in a few words ("no such file").
std::string_view error_meaning(int number);

// The host's text of errno value `errno_value`, for messages.
std::string error_text(int errno_value);

// The call site of the error being raised, for the fatal-error handler.
const CallSite& raised_error_site();

// The report line exactly as the console shows it: a line end, "Error", the
// number with a blank before and after, " at pgm-ctr:", the position with a
// blank before and after. No line end follows.
std::string error_report_text(int number, std::uint32_t position);

// What happens once an error has been raised. The program's start-up installs
// a handler that writes the report on the console and ends the program; tests
// may install one that throws. A handler must not return.
using FatalErrorHandler = void (*)(int number, std::uint32_t position);
void set_fatal_error_handler(FatalErrorHandler handler);

// Raises run-time error `number` at `site`; never returns. A pending real
// error takes the place of `number`.
[[noreturn]] void raise_error(int number, const CallSite& site = CallSite::current());

// Real arithmetic: a real-arithmetic exception leaves an error pending (only
// the first one is kept) until the next check.
void note_real_error(int number);
// The pending real error, 0 when there is none.
int pending_real_error();
// Clears the pending real error and the host's floating-point flags, as
// program start does.
void clear_error_state();
// Looks at the host's floating-point exception flags (division by zero: 11,
// overflow: 6, invalid: 5), notes what they say, clears them, and raises the
// pending error if there is one. The flags cannot tell which instruction was
// invalid: code that divides (0 / 0 is 11) or stores into an integer (6)
// notes that number itself before the check.
void check_real_error(const CallSite& site = CallSite::current());

}  // namespace kevorta
