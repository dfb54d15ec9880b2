// READ: speaks its standard input through the resident driver and ends when
// the text has been spoken.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "runtime/log.h"
#include "runtime/usage.h"
#include "speech/driver/client.h"
#include "speech/driver/fd_io.h"
#include "speech/driver/node_key.h"
#include "speech/driver/output_setting.h"
#include "speech/driver/protocol.h"

namespace kevorta::speech {
namespace {

int run() {
    ensure_standard_descriptors();
    open_log("READ");
    // The settings are read before the text: a bad one fails at once.
    const SettingsResult settings = settings_of_this_process();
    if (!settings.settings) {
        std::fprintf(stderr, "READ: %s\n", settings.problem.c_str());
        log_event(LogLevel::error, "text not spoken: " + settings.problem);
        return 1;
    }
    // All of the input is read, even past what is handed over, so a writer
    // on a pipe never blocks on us.
    std::string text;
    bool cut = false;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            if (errno == EBADF) {
                break;  // no standard input: an empty text
            }
            std::fprintf(stderr, "READ: cannot read the text: %s\n", std::strerror(errno));
            return 1;
        }
        if (got == 0) {
            break;
        }
        const std::size_t room = max_request_body - text.size();
        const auto size = static_cast<std::size_t>(got);
        text.append(buffer, std::min(size, room));
        cut = cut || size > room;
    }
    if (cut) {
        std::fprintf(stderr, "READ: text longer than %zu bytes: the rest is not spoken\n",
                     max_request_body);
    }

    std::map<std::string, std::string> fields = settings_fields(*settings.settings);
    if (const std::optional<NodeKey> node = requesting_node()) {
        fields["node"] = node->key;
    }
    const std::string request = encode_fields(fields) + text;
    log_caller_data(LogLevel::info, "text handed to the speech driver", text);
    const ExchangeResult result = exchange_with_driver(
        verb_speak, request,
        [](const std::string& note) { std::fprintf(stderr, "READ: %s\n", note.c_str()); });
    if (result.status == ExchangeStatus::ok) {
        log_event(LogLevel::info, "text spoken: " + result.text);
    } else {
        log_event(LogLevel::error, "text not spoken: " + result.text);
    }
    return exit_status_of(result, "READ");
}

}  // namespace
}  // namespace kevorta::speech

int main(int argc, char** argv) {
    kevorta::answer_help_or_version(
        argc, argv, "READ",
        "usage: READ < TEXT\n"
        "Speaks its standard input through the resident speech driver and ends\n"
        "when the text has been spoken. See ke-vorta(1).\n");
    return kevorta::speech::run();
}
