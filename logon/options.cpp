/*
 * Reads the argument words in one pass from left to right, then tells LOCATION from TEMPLATE by
 * how many words remain. The environment supplies the console before the pass and the location
 * after it, so a word on the command line wins over either variable. Help, version and usage
 * errors return at once with the options perhaps half filled, so the request has to be looked at
 * before them.
 */
#include "logon/options.h"

#include <cstdlib>
#include <vector>

namespace kevorta::logon {

namespace {

// An unset variable and one set to nothing both come back empty, so an empty SBBSNODE also ends up
// as ".".
std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

ParsedCommandLine parse_command_line(int argc, char** argv) {
    ParsedCommandLine parsed;
    Options& options = parsed.options;
    options.console = setting("KEVORTA_CONSOLE");
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::size_t index = 0;
    const auto usage_error = [&](std::string error) {
        parsed.request = Request::usage_error;
        parsed.error = std::move(error);
        return parsed;
    };
    for (; index < words.size(); ++index) {
        const std::string& word = words[index];
        if (word == "--crlf") {
            // Kept for hooks written for older versions.
        } else if (word == "--as-is") {
            options.as_is = true;
        } else if (word == "--check") {
            options.check = true;
        } else if (word == "--say") {
            options.say = true;
        } else if (word == "--node" || word == "--console") {
            if (index + 1 >= words.size()) {
                return usage_error(word + " needs a value");
            }
            (word == "--node" ? options.node : options.console) = words[++index];
        } else if (word.rfind("--node=", 0) == 0) {
            options.node = word.substr(7);
        } else if (word.rfind("--console=", 0) == 0) {
            options.console = word.substr(10);
        } else if (word == "--help" || word == "-h") {
            parsed.request = Request::help;
            return parsed;
        } else if (word == "--version") {
            parsed.request = Request::version;
            return parsed;
        } else if (word == "--") {
            // Steps past the "--" itself, so that a TEMPLATE beginning with a dash can follow it.
            ++index;
            break;
        } else if (!word.empty() && word.front() == '-') {
            return usage_error("unknown option " + word);
        } else {
            break;
        }
    }
    // With "--node /a X T" the loop stops at index 2 of 4 words, which leaves 2: X is the
    // location, T the template.
    const std::size_t left = words.size() - index;
    if (left == 1) {
        const std::string location = setting("SBBSNODE");
        options.location = location.empty() ? std::string(".") : location;
        options.template_name = words[index];
    } else if (left == 2) {
        options.location = words[index];
        options.template_name = words[index + 1];
    } else {
        return usage_error("");
    }
    // Tested after the loop, so --say may stand before --check.
    if (options.say && !options.check) {
        return usage_error("--say goes with --check");
    }
    return parsed;
}

}  // namespace kevorta::logon
