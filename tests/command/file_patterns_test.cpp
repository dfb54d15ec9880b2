// DOS wildcards: matching, splitting a file name, renaming by pattern.
#include "command/file_patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kevorta::command {
namespace {

// Checks the three string functions behind DOS file names with tables of inputs and expected
// results. wildcard_matches compares a name with a pattern, split_file_name separates the
// directory from the last name, and renamed_by_pattern builds a new name from an old one. They are
// called directly on strings, so no files, tree or kvcommand process are involved.
TEST(Wildcards, MatchAsDosDoes) {
    struct Row {
        std::string pattern;
        std::string name;
        bool matches;
    };
    const std::vector<Row> rows = {
        {"*.*", "FINAL.TXT", true},
        {"*.*", "README", true},  // `.*` also takes a name without a dot
        {"*.TXT", "final.txt", true},
        {"*.TXT", "final.txt.bak", false},
        {"F*.T?T", "Final.txt", true},
        {"?.DAT", "c.dat", true},
        {"?.DAT", "cc.dat", false},
        {"*", "anything.at.all", true},
        {"A*B*C", "AxxBxxC", true},
        {"A*B*C", "AxxBxxCx", false},
        {"FINAL.TXT", "fINAL.TXT", true},
        {"FINAL.TXT", "FINAL.TXX", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(wildcard_matches(row.pattern, row.name), row.matches)
            << row.pattern << " " << row.name;
    }
}

TEST(FileNames, SplitIntoDirectoryAndLastName) {
    struct Row {
        std::string file_name;
        std::string directory;
        std::string name;
    };
    const std::vector<Row> rows = {
        {"FINAL.TXT", "", "FINAL.TXT"},
        {"C:\\SBPRO\\*.TXT", "C:\\SBPRO", "*.TXT"},
        {"C:\\*.*", "C:\\", "*.*"},
        {"C:*.TXT", "C:", "*.TXT"},
        {"\\X", "\\", "X"},
        {"sub/a?.txt", "sub", "a?.txt"},
    };
    for (const Row& row : rows) {
        const SplitFileName split = split_file_name(row.file_name);
        EXPECT_EQ(split.directory, row.directory) << row.file_name;
        EXPECT_EQ(split.name, row.name) << row.file_name;
    }
}

TEST(RenamePatterns, KeepWhatTheWildcardsStandFor) {
    struct Row {
        std::string name;
        std::string pattern;
        std::string result;
    };
    const std::vector<Row> rows = {
        {"LETTER.TXT", "*.BAK", "LETTER.BAK"},
        {"LETTER.TXT", "??X*.*", "LEXTER.TXT"},
        {"A.TXT", "*.", "A"},
        {"README", "*.OLD", "README.OLD"},
        {"LETTER.TXT", "NEW.*", "NEW.TXT"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(renamed_by_pattern(row.name, row.pattern), row.result)
            << row.name << " " << row.pattern;
    }
}

}  // namespace
}  // namespace kevorta::command
