// READ: speaks its standard input through the resident driver and ends when
// the text has been spoken. READ --print prints the text as the engine will
// be given it, READ --words the words the engine will say; neither needs
// the driver.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "speech/driver/client.h"
#include "speech/driver/fd_io.h"
#include "speech/driver/protocol.h"
#include "speech/driver/runtime_directory.h"
#include "speech/engine/flite_engine.h"
#include "speech/text/announcement.h"
#include "speech/text/lexicon.h"

namespace kevorta::speech {
namespace {

enum class Mode { speak, print, words };

// Prints what would be spoken, as one line.
int show(Mode mode, const std::string& text) {
    std::error_code no_directory;
    const std::string lexicon =
        lexicon_path(std::getenv("KEVORTA_LEXICON"), std::filesystem::current_path(no_directory));
    const SpokenText spoken = normalise_for_speech(text, lexicon);
    std::string line;
    if (mode == Mode::print) {
        line = spoken.text;
    } else {
        const char* voice = std::getenv("KEVORTA_VOICE");
        const FliteEngine engine(voice != nullptr && *voice != '\0' ? voice : "slt");
        for (const std::string& piece : cut_into_pieces(spoken.text)) {
            for (const std::string& word : engine.engine_words(piece)) {
                line += (line.empty() ? "" : " ") + word;
            }
        }
    }
    line += '\n';
    return write_all(STDOUT_FILENO, line.data(), line.size()) ? 0 : 1;
}

int run(int argc, char** argv) {
    ensure_standard_descriptors();
    Mode mode = Mode::speak;
    // Other arguments are ignored, as they always were.
    if (argc >= 2 && std::strcmp(argv[1], "--print") == 0) {
        mode = Mode::print;
    } else if (argc >= 2 && std::strcmp(argv[1], "--words") == 0) {
        mode = Mode::words;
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

    if (mode != Mode::speak) {
        try {
            return show(mode, text);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "READ: %s\n", error.what());
            return 1;
        }
    }

    const ExchangeResult result =
        exchange(runtime_paths(), verb_speak, text,
                 [](const std::string& note) { std::fprintf(stderr, "READ: %s\n", note.c_str()); });
    return exit_status_of(result, "READ");
}

}  // namespace
}  // namespace kevorta::speech

int main(int argc, char** argv) {
    return kevorta::speech::run(argc, argv);
}
