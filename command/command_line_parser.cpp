// The command-line parser: pipe stages, redirections, then name and tail.
#include "command/command_line_parser.h"

#include "command/builtin_names.h"

namespace kevorta::command {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// `.` and `\` are left out because a program's path such as `C:\TOOLS\RUN.EXE` needs them;
// take_name cuts at them only after the name of a built-in.
bool ends_name(char c) {
    return is_blank(c) || c == '/' || c == '=' || c == ';' || c == ',' || c == '<' || c == '>' ||
           c == '|';
}

// Unlike a command name, a file name may hold `/`, `=`, `;` and `,`: `>a=b` names the file `a=b`.
bool ends_file_name(char c) {
    return is_blank(c) || c == '<' || c == '>' || c == '|';
}

std::string_view up_to_line_end(std::string_view line) {
    // The explicit length 3 keeps the NUL in the set; taken as a plain C string, the set would end
    // before it.
    const std::size_t end = line.find_first_of(std::string_view("\r\n\0", 3));
    return end == std::string_view::npos ? line : line.substr(0, end);
}

// Splits at every `|` outside quotes.
std::vector<std::string_view> pipe_stages(std::string_view line) {
    std::vector<std::string_view> stages;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == '|' && !quoted) {
            stages.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last stage is kept even when it is empty, so `a |` gives two stages and an empty line
    // gives one. parse_command_line tells a syntax error from an empty line by that count.
    stages.push_back(line.substr(start));
    return stages;
}

// Cuts the redirections out of one stage; false for a sign without a name.
bool take_redirections(std::string_view stage, std::string& rest,
                       std::vector<Redirection>& redirections) {
    bool quoted = false;
    std::size_t i = 0;
    while (i < stage.size()) {
        const char c = stage[i];
        if (c == '"') {
            quoted = !quoted;
        }
        // Quotes are copied along with the text, since take_name and split_arguments still need
        // them to group words.
        if (quoted || (c != '<' && c != '>')) {
            rest.push_back(c);
            ++i;
            continue;
        }
        Redirection redirection;
        if (c == '<') {
            redirection.kind = RedirectionKind::input;
            ++i;
        } else if (i + 1 < stage.size() && stage[i + 1] == '>') {
            redirection.kind = RedirectionKind::append;
            i += 2;
        } else {
            redirection.kind = RedirectionKind::output;
            ++i;
        }
        while (i < stage.size() && is_blank(stage[i])) {
            ++i;
        }
        // A quoted file name may hold blanks and signs, and without a closing quote it runs to the
        // end of the stage. Both quotes are stepped over here, so `quoted` stays false for the
        // text that follows.
        if (i < stage.size() && stage[i] == '"') {
            const std::size_t close = stage.find('"', i + 1);
            const std::size_t end = close == std::string_view::npos ? stage.size() : close;
            redirection.file = std::string(stage.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? stage.size() : close + 1;
        } else {
            // Stops in front of the next sign without taking it, so `<in>out` gives two
            // redirections.
            while (i < stage.size() && !ends_file_name(stage[i])) {
                redirection.file.push_back(stage[i]);
                ++i;
            }
        }
        // `dir >`, `dir > >x` and `dir >""` all end up here.
        if (redirection.file.empty()) {
            return false;
        }
        redirections.push_back(std::move(redirection));
    }
    return true;
}

// Name and tail of a stage whose redirections are gone.
void take_name(std::string_view text, SimpleCommand& command) {
    std::size_t i = 0;
    while (i < text.size() && (is_blank(text[i]) || text[i] == '@')) {
        ++i;
    }
    // A quoted name is taken whole, so `"CD.."` is not cut down to the built-in CD. What follows
    // the closing quote starts the tail.
    if (i < text.size() && text[i] == '"') {
        const std::size_t close = text.find('"', i + 1);
        const std::size_t end = close == std::string_view::npos ? text.size() : close;
        command.name = std::string(text.substr(i + 1, end - i - 1));
        i = close == std::string_view::npos ? text.size() : close + 1;
    } else {
        const std::size_t start = i;
        while (i < text.size() && !ends_name(text[i])) {
            ++i;
        }
        std::string_view word = text.substr(start, i - start);
        // The whole word is tried first, and only a word that is no built-in itself is searched
        // for one at its start. For `CD..` the prefix is 2: the name becomes `CD`, and `i` moves
        // back so that `..` starts the tail.
        if (!builtin_name(word)) {
            if (const std::size_t prefix = builtin_prefix_length(word); prefix > 0) {
                word = word.substr(0, prefix);
                i = start + prefix;
            }
        }
        command.name = std::string(word);
    }
    command.tail = std::string(text.substr(i));
    // This is a view into `command.tail`, which must not change before the split below.
    std::string_view arguments = command.tail;
    // `=`, `;` and `,` end a name as a separator would; they are no argument.
    if (!arguments.empty() &&
        (arguments.front() == '=' || arguments.front() == ';' || arguments.front() == ',')) {
        // Just one separator goes, and the tail itself keeps it. A `/` stays because it begins a
        // switch: `DIR/W` has the argument `/W`.
        arguments.remove_prefix(1);
    }
    command.arguments = split_arguments(arguments);
}

}  // namespace

// `in_argument` is kept apart from `current` so that `""` counts as an empty argument. Quotes may
// also stand inside a word: `a" "b` is the single argument `a b`. An unclosed quote groups
// everything up to the end.
std::vector<std::string> split_arguments(std::string_view tail) {
    std::vector<std::string> arguments;
    std::string current;
    bool in_argument = false;
    bool quoted = false;
    for (const char c : tail) {
        if (c == '"') {
            quoted = !quoted;
            in_argument = true;
        } else if (is_blank(c) && !quoted) {
            if (in_argument) {
                arguments.push_back(std::move(current));
                // A moved-from string has no defined content, so it is emptied before the next
                // argument is collected.
                current.clear();
                in_argument = false;
            }
        } else {
            current.push_back(c);
            in_argument = true;
        }
    }
    if (in_argument) {
        arguments.push_back(std::move(current));
    }
    return arguments;
}

CommandLine parse_command_line(std::string_view line) {
    CommandLine result;
    line = up_to_line_end(line);
    const std::vector<std::string_view> stages = pipe_stages(line);
    for (const std::string_view stage : stages) {
        SimpleCommand command;
        std::string rest;
        // One bad stage discards the stages already parsed too, so a caller never gets half a
        // pipeline.
        if (!take_redirections(stage, rest, command.redirections)) {
            return CommandLine{{}, true};
        }
        take_name(rest, command);
        // A stage of redirections alone, such as `>file`, is not empty: it is kept as a command
        // without a name.
        if (command.name.empty() && command.tail.find_first_not_of(" \t@") == std::string::npos &&
            command.redirections.empty()) {
            if (stages.size() > 1) {
                return CommandLine{{}, true};  // `a || b`, `| b`, `a |`
            }
            return result;  // an empty line
        }
        result.commands.push_back(std::move(command));
    }
    return result;
}

}  // namespace kevorta::command
