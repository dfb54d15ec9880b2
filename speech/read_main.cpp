// READ: speaks its standard input through the resident driver and ends when
// the text has been spoken.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/usage.h"
#include "speech/driver/client.h"
#include "speech/driver/fd_io.h"
#include "speech/driver/protocol.h"
#include "speech/driver/runtime_directory.h"

namespace kevorta::speech {
namespace {

int run() {
    ensure_standard_descriptors();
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

    const ExchangeResult result =
        exchange(runtime_paths(), verb_speak, text,
                 [](const std::string& note) { std::fprintf(stderr, "READ: %s\n", note.c_str()); });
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
