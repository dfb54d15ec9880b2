// Finding COMSPEC the way a DOS program scans its environment block, and the
// copy of the environment a child gets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/host/environment.h"

namespace kevorta::host {
namespace {

// Builds an array in the form of `environ`. The pointers lead into the strings of `entries`, so
// the caller must keep that vector alive and unchanged while the block is in use; a temporary
// would leave them dangling.
std::vector<const char*> block(const std::vector<std::string>& entries) {
    std::vector<const char*> pointers;
    for (const std::string& entry : entries) {
        pointers.push_back(entry.c_str());
    }
    // The null pointer marks the end for the scan. An empty list gives a block holding nothing
    // else.
    pointers.push_back(nullptr);
    return pointers;
}

struct ScanCase {
    std::vector<std::string> entries;
    // No value means that the name was not found, while an empty string means it was found with
    // nothing after the equals sign.
    std::optional<std::string> value;
    const char* rule;
};

TEST(EnvironmentScan, ComspecIsTheFirstEntryOfExactlyThatName) {
    const std::vector<ScanCase> cases = {
        {{"COMSPEC=/bin/kvcommand"}, "/bin/kvcommand", "name, equals sign, value"},
        {{"COMSPEC=   /bin/kvcommand"}, "/bin/kvcommand", "leading spaces skipped"},
        {{"COMSPEC=/a b  "}, "/a b  ", "inner and trailing blanks kept"},
        {{"COMSPEC /bin/kvcommand"}, "/bin/kvcommand", "a blank may follow the name"},
        {{"COMSPEC =/bin/kvcommand"}, "=/bin/kvcommand", "the value starts after the blank"},
        {{"COMSPEC="}, "", "an empty value is still found"},
        {{"comspec=/bin/kvcommand"}, std::nullopt, "the case must match"},
        {{"COMSPECX=/a", "COMSPEC=/b"}, "/b", "a longer name is another variable"},
        {{"XCOMSPEC=/a"}, std::nullopt, "the name starts the entry"},
        {{"COMSPEC"}, std::nullopt, "a bare name is no entry"},
        {{"COMSPEC=/a", "COMSPEC=/b"}, "/a", "the first entry wins"},
        {{"PATH=/bin", "HOME=/root"}, std::nullopt, "no such entry"},
        {{}, std::nullopt, "an empty environment"},
    };
    for (const ScanCase& test : cases) {
        // `test` refers into `cases`, which outlives the block, so its pointers stay valid during
        // the search.
        const std::vector<const char*> environment = block(test.entries);
        EXPECT_EQ(find_environment_value(environment.data(), "COMSPEC"), test.value) << test.rule;
    }
}

// The old entry is dropped from its place and the new one put at the end, with the others in their
// former order. KEVORTA_CWD_FILEX must survive, which shows that the whole name is compared and
// not just its beginning.
TEST(EnvironmentScan, ChildEnvironmentIsACopyWithTheReportFileInPlaceOfAnyOld) {
    const std::vector<std::string> entries = {"PATH=/bin", "KEVORTA_CWD_FILE=/old",
                                              "KEVORTA_CWD_FILEX=kept", "HOME=/root"};
    const std::vector<const char*> environment = block(entries);
    EXPECT_EQ(environment_with(environment.data(), "KEVORTA_CWD_FILE", "/tmp/new"),
              (std::vector<std::string>{"PATH=/bin", "KEVORTA_CWD_FILEX=kept", "HOME=/root",
                                        "KEVORTA_CWD_FILE=/tmp/new"}));
}

}  // namespace
}  // namespace kevorta::host
