// What the wrapper's tests share: a scratch directory with a runtime
// directory of its own, nodes made from drop files as BBS software writes
// them, and the wrapper run from the root directory as a BBS hook runs it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace kevorta::testing {

namespace fs = std::filesystem;

class LogonScratch {
  public:
    LogonScratch();

    const fs::path& path() const { return directory_.path(); }
    fs::path runtime() const { return path() / "runtime"; }
    fs::path record() const { return path() / "record"; }
    fs::path speech() const { return path() / "speech"; }
    fs::path wav() const { return path() / "wav"; }

    // A node directory holding `drop_bytes` as `drop_name`, the sample
    // WELCOME.TXT and a configuration naming the scratch speech directory
    // and the node itself.
    fs::path make_node(const std::string& name, const std::string& drop_bytes,
                       const std::string& drop_name = "door.sys") const;

    // The wrapper with `arguments`, from "/", with the recorder as COMSPEC
    // and this scratch's runtime directory; `environment` on top.
    ProgramResult run(const std::vector<std::string>& arguments,
                      const EnvironmentEntries& environment = {}) const;
    ProgramOptions options(const std::vector<std::string>& arguments,
                           const EnvironmentEntries& environment = {}) const;

    // The records of the last run, and a fresh start for them.
    void reset_record() const;
    std::vector<std::string> commands() const;
    std::string first_directory() const;
    // FINAL.TXT as the recorder kept it, CRs removed.
    std::string spoken_tokens() const;

    // The private nodes and check directories left in the runtime directory.
    std::vector<std::string> leftovers() const;

  private:
    TemporaryDirectory directory_{"ke-vorta-logon-test"};
};

// Every file of the directory with its bytes and modification time.
std::string snapshot(const fs::path& directory);

// A template that speaks every item on a line of its own: FINAL.TXT line n
// is " <token n>  ".
std::string all_items_template();

// What the spoken tokens must be for a drop file: line n without its line
// end, NUL or 1Ah; a line with a comma or a quote whole, its quotes made
// apostrophes; otherwise without leading blanks (the door drops them); cut
// to 254 bytes; empty past the end of the file.
std::string expected_tokens(const std::string& drop_bytes);

// Line `number` (1-based) of `text`.
std::string line_of(const std::string& text, std::size_t number);

// Drop files as BBS packages and door authors keep them, by name.
struct DropSample {
    std::string name;
    std::string bytes;
};
std::vector<DropSample> drop_samples();

std::string example(const std::string& name);

// Waits for a file the recorder makes, up to a deadline far past any real
// need; false when it never came.
bool wait_for_file(const fs::path& path);

}  // namespace kevorta::testing
