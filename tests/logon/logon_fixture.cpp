/*
 * Builds a throwaway directory tree for runs of the logon program and reads back what they left in
 * it. The constructor makes the directories, options points the program at them through its
 * environment, and run starts it. Afterwards the record directory is read for the commands, the
 * directories and the spoken text, and the runtime directory for what was not cleaned up.
 * reset_record clears the records between runs. The free functions supply drop files, a template
 * that uses every item and the text expected from them, so a test can compare a run with a result
 * worked out separately.
 */
#include "tests/logon/logon_fixture.h"

#include <sys/stat.h>
#include <chrono>
#include <thread>

#include <algorithm>
#include <sstream>

namespace kevorta::testing {

LogonScratch::LogonScratch() {
    fs::create_directories(runtime());
    // replace sets exactly the owner's rights, whatever the umask left on the new directory.
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(record());
    fs::create_directories(speech());
    fs::create_directories(wav());
    fs::create_directories(path() / "home");
    write_file(path() / "ALL.TXT", all_items_template());
}

// The speech directory belongs to the scratch and is shared by its nodes; only the node is emptied
// when a name is used again.
fs::path LogonScratch::make_node(const std::string& name, const std::string& drop_bytes,
                                 const std::string& drop_name) const {
    const fs::path node = path() / name;
    fs::remove_all(node);
    fs::create_directories(node);
    write_file(node / drop_name, drop_bytes);
    write_file(node / "WELCOME.TXT", example("WELCOME.TXT"));
    write_file(node / "KE-VORTA.CFG", speech().string() + "\r\n" + node.string() + "\r\n");
    return node;
}

ProgramOptions LogonScratch::options(const std::vector<std::string>& arguments,
                                     const EnvironmentEntries& environment) const {
    ProgramOptions options;
    options.arguments.push_back(built_program("ke-vorta-logon").string());
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    // Away from the scratch, so a relative name in the arguments does not resolve there by
    // accident.
    options.working_directory = "/";
    options.environment = {{"COMSPEC", built_test_program("kevorta_logon_recorder").string()},
                           {"RECORD", record().string()},
                           {"KEVORTA_RUNTIME_DIR", runtime().string()},
                           {"HOME", (path() / "home").string()},
                           {"XDG_RUNTIME_DIR", path().string()},
                           {"KEVORTA_SPEECH", "wav:" + wav().string()}};
    // Keeps settings of the shell that started the tests out of the run. Tests do pass
    // KEVORTA_LOG, KEVORTA_READ and KEVORTA_VOICE, and count on such an entry to win over this
    // list.
    options.unset_environment = {"KEVORTA_CONSOLE", "KEVORTA_DRIVES", "KEVORTA_SCREEN_DUMP",
                                 "KEVORTA_LOG",     "SBBSNODE",       "KEVORTA_READ",
                                 "KEVORTA_VOICE"};
    for (const auto& [name, value] : environment) {
        const auto same = std::find_if(options.environment.begin(), options.environment.end(),
                                       [&](const auto& entry) { return entry.first == name; });
        // A name already there gets the new value in place, so no variable is listed twice and the
        // caller's value beats the default.
        if (same != options.environment.end()) {
            same->second = value;
        } else {
            options.environment.emplace_back(name, value);
        }
    }
    options.hang_limit = std::chrono::seconds(120);
    return options;
}

ProgramResult LogonScratch::run(const std::vector<std::string>& arguments,
                                const EnvironmentEntries& environment) const {
    return run_program(options(arguments, environment));
}

void LogonScratch::reset_record() const {
    for (const char* name : {"commands", "directories", "FINAL.TXT", "started"}) {
        // Removing a file that is not there is no error, so this also works before the first run.
        fs::remove(record() / name);
    }
}

namespace {

// Splits at LF only and leaves a CR on its line. A line break at the end adds no empty line:
// "A\n\nB\n" gives A, an empty line and B, and an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::vector<std::string> LogonScratch::commands() const {
    // No file means that no command was recorded, which gives an empty list and not a failure.
    return lines_of(read_file(record() / "commands").value_or(""));
}

std::string LogonScratch::first_directory() const {
    const std::vector<std::string> lines =
        lines_of(read_file(record() / "directories").value_or(""));
    return lines.empty() ? "" : lines.front();
}

std::string LogonScratch::spoken_tokens() const {
    std::string text = read_file(record() / "FINAL.TXT").value_or("");
    // expected_tokens ends its lines with LF alone, so the CRs go before the two are compared.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::vector<std::string> LogonScratch::leftovers() const {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(runtime())) {
        const std::string name = entry.path().filename().string();
        // rfind from position 0 matches only at the start of the name. Other entries in the
        // runtime directory are not counted as leftovers.
        if (name.rfind("node.", 0) == 0 || name.rfind("check.", 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

std::string snapshot(const fs::path& directory) {
    std::vector<std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        // Zeroed, so a failed lstat gives a fixed line instead of random values. lstat reports a
        // link itself, not its target.
        struct stat status {};
        (void)::lstat(entry.path().c_str(), &status);
        std::string line =
            entry.path().filename().string() + " " + std::to_string(status.st_mtim.tv_sec) + "." +
            std::to_string(status.st_mtim.tv_nsec) + " " + std::to_string(status.st_mode);
        if (entry.is_regular_file()) {
            line += " " + read_file(entry.path()).value_or("?");
        }
        entries.push_back(line);
    }
    // A directory is listed in no fixed order; without sorting, two snapshots of the same state
    // could differ.
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& entry : entries) {
        text += entry + "\n";
    }
    return text;
}

std::string all_items_template() {
    std::string text;
    for (int item = 1; item <= 52; ++item) {
        text += "*" + std::to_string(item) + " \r\n";
    }
    return text;
}

// Works out what the all-items template should yield for a drop file. Lines are split at LF, so
// the drop file needs LF or CR LF line ends.
std::string expected_tokens(const std::string& drop_bytes) {
    std::string bytes;
    for (const char byte : drop_bytes) {
        if (byte != '\0' && byte != '\x1a') {
            bytes += byte;
        }
    }
    std::vector<std::string> lines = lines_of(bytes);
    std::string text;
    for (std::size_t index = 0; index < 52; ++index) {
        // An item past the end reads like an empty line: one blank before it and two after it make
        // the three blanks.
        if (index >= lines.size()) {
            text += "   \n";
            continue;
        }
        std::string line = lines[index];
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A line with a comma or a quote keeps its leading blanks and gets apostrophes, as in J
        // 'Doc' DOE; other lines lose their leading blanks.
        if (line.find_first_of(",\"") != std::string::npos) {
            std::replace(line.begin(), line.end(), '"', '\'');
        } else {
            // In a line of blanks nothing is found and npos is returned; min brings that down to
            // the line's length, so the 26 blanks of one sample become an empty item.
            line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
        }
        text += " " + line.substr(0, 254) + "  \n";
    }
    return text;
}

std::string line_of(const std::string& text, std::size_t number) {
    const std::vector<std::string> lines = lines_of(text);
    // Numbers count from 1. Zero or a number past the end gives an empty string, which callers use
    // to stop a loop.
    return number >= 1 && number <= lines.size() ? lines[number - 1] : "";
}

std::string example(const std::string& name) {
    return file_bytes(fs::path(KEVORTA_SOURCE_DIR) / "examples" / name);
}

std::vector<DropSample> drop_samples() {
    std::vector<DropSample> samples;
    samples.push_back({"enigma", example("drop-files/enigma-crlf.DOOR.SYS")});
    samples.push_back({"wwiv", example("drop-files/wwiv-lf.door.sys")});
    std::string text;
    // LF line ends and empty lines, one of them line 50 as Synchronet
    // leaves it, and 26 blanks on line 23.
    for (int n = 1; n <= 52; ++n) {
        text += n == 7 || n == 8 || n == 50 ? "\n"
                : n == 23                   ? std::string(26, ' ') + "\n"
                                            : "ITEM " + std::to_string(n) + "\n";
    }
    samples.push_back({"lf-empty", text});
    // "City, ST" on line 11 and a quote on line 36, CR LF.
    text.clear();
    for (int n = 1; n <= 52; ++n) {
        text += n == 11   ? "Austin, TX\r\n"
                : n == 36 ? "J \"Doc\" DOE\r\n"
                          : "ITEM " + std::to_string(n) + "\r\n";
    }
    samples.push_back({"city", text});
    // 33 lines then comment lines, as the old format's samples are kept.
    text.clear();
    for (int n = 1; n <= 33; ++n) {
        text += "ITEM " + std::to_string(n) + "\r\n";
    }
    text += "; comments follow the items\r\n; and end the file\r\n";
    samples.push_back({"short-33", text});
    text.clear();
    for (int n = 1; n <= 44; ++n) {
        text += "ITEM " + std::to_string(n) + "\r\n";
    }
    samples.push_back({"short-44", text});
    // A line longer than an item holds, NUL and 1Ah inside lines, a last
    // line without a line end.
    text.clear();
    for (int n = 1; n <= 51; ++n) {
        text += n == 3   ? std::string(300, '0') + "\n"
                : n == 5 ? std::string("NU\0L\n", 5)
                : n == 6 ? "E\x1a"
                           "OF\n"
                         : "ITEM " + std::to_string(n) + "\n";
    }
    text += "ITEM 52";
    samples.push_back({"odd-bytes", text});
    return samples;
}

// Looks every 20 milliseconds and gives up after 120 seconds. True means that the name exists, not
// that its writer has finished.
bool wait_for_file(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace kevorta::testing
