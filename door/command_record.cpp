// CommandRecord: one command run, its output kept aside for the log.
#include "door/command_record.h"

#include <algorithm>
#include <string_view>

#include "runtime/console.h"
#include "runtime/log.h"
#include "runtime/shell.h"

namespace kevorta {

namespace {

// A command's output kept for the log: more than a failing command prints,
// and never without bound.
constexpr std::size_t kept_output_limit = 4096;

void keep_output(std::string_view bytes, void* context) {
    auto& kept = *static_cast<std::string*>(context);
    kept.append(bytes.substr(0, kept_output_limit - std::min(kept.size(), kept_output_limit)));
}

// The output's lines joined by " | ", blank ones left out.
std::string output_lines(std::string_view output) {
    std::string lines;
    while (!output.empty()) {
        const std::size_t end = output.find_first_of("\r\n");
        const std::string_view line = output.substr(0, end);
        if (line.find_first_not_of(' ') != std::string_view::npos) {
            if (!lines.empty()) {
                lines += " | ";
            }
            lines += line;
        }
        if (end == std::string_view::npos) {
            break;
        }
        output.remove_prefix(end + 1);
    }
    return lines;
}

// Stops keeping output on every way out, a fatal error included.
class OutputKept {
  public:
    explicit OutputKept(std::string& kept) { observe_child_output(keep_output, &kept); }
    ~OutputKept() { observe_child_output(nullptr, nullptr); }
    OutputKept(const OutputKept&) = delete;
    OutputKept& operator=(const OutputKept&) = delete;
};

}  // namespace

int CommandRecord::run(int number_in_sequence, const Text& command, const CallSite& site) {
    const std::string name = "command " + std::to_string(number_in_sequence) + " \"" +
                             std::string(command.view()) + "\"";
    std::string output;
    int status = 0;
    {
        // A command processor that cannot be started is a fatal error about
        // this command.
        const ErrorSubject subject(name);
        const OutputKept kept(output);
        status = run_shell_command(command, site);
    }
    const std::string event = name + ": exit status " + std::to_string(status);
    if (status == 0) {
        log_event(LogLevel::info, event);
        return 0;
    }
    if (first_failed_ == 0) {
        first_failed_ = number_in_sequence;
    }
    const std::string lines = output_lines(output);
    // What a command printed may quote the caller's text: the file only.
    log_caller_data(LogLevel::warning, lines.empty() ? event + ", no output" : event + ", it wrote",
                    lines);
    return status;
}

}  // namespace kevorta
