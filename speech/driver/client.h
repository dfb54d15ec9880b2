// The programs' side of a conversation with the resident driver.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "speech/driver/driver_paths.h"

namespace kevorta::speech {

enum class ExchangeStatus {
    ok,      // the driver answered OK
    failed,  // the driver answered FAIL, or broke off after it took the request
    // The driver went away, or is going, before it took the request: one
    // started afresh can take it.
    gone,
    no_answer,   // the driver said nothing for client_silence_limit_ms
    not_loaded,  // no driver is listening
    unsafe,      // the runtime directory or the driver's user is not to be trusted
};

struct ExchangeResult {
    ExchangeStatus status = ExchangeStatus::not_loaded;
    std::string text;  // the driver's answer, or what went wrong
    // The protocol version of the driver that answered (1: it named none);
    // 0 when none answered.
    int driver_version = 0;
    bool driver_named_version = false;  // it said so (VERSION), rather than by its silence
};

// When the driver that answered speaks another protocol version than this
// program, the line that says so (for standard error and the log); nothing
// otherwise.
std::optional<std::string> version_mismatch(const ExchangeResult& result);

// Connects to the driver, sends one request and reads the answer to its end,
// handing each NOTE to `on_note`. Waits as long as the driver takes (READ
// waits for its text to be spoken); the driver bounds that itself. After an
// OK it also waits for the driver to close the connection, so that an
// UNLOAD returns only once the driver has gone.
ExchangeResult exchange(const RuntimePaths& paths, std::string_view verb, std::string_view body,
                        const std::function<void(const std::string&)>& on_note = {});

// The same with the driver's files looked up first: not_loaded when the
// runtime directory is not there, unsafe when it is refused.
ExchangeResult exchange_with_driver(std::string_view verb, std::string_view body,
                                    const std::function<void(const std::string&)>& on_note = {});

// The exit status of a program that made the exchange: 0 after an OK,
// otherwise 1 with the trouble on standard error, after `program`'s name
// unless it is that no driver is loaded (that message stands alone).
int exit_status_of(const ExchangeResult& result, const char* program);

inline constexpr std::string_view not_loaded_message = "Speech driver not loaded";

}  // namespace kevorta::speech
