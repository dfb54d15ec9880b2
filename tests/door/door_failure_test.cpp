// Every way a door run can fail: the error number on the screen and as the
// exit status, nothing else written, the files left as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/door/door_run.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

// Has to differ from what T.TXT expands to, so that an untouched FINAL.TXT can be told from a
// rewritten one.
constexpr const char* old_final_text = "OLD ANNOUNCEMENT\r\n";

// One row of the failure table. The rows are filled by position, so the order of the fields
// matters, and a new field means touching each row.
struct FailureCase {
    const char* name;
    // Serves as both the expected exit status and the number in the report on the screen.
    int error;
    // Prepares the node (configured, a drop file, template T.TXT and an old
    // FINAL.TXT are there beforehand) and returns the door's arguments.
    std::function<std::vector<std::string>(Node&)> prepare;
    // Variables passed to run_door for this case; the rows that use it point COMSPEC at something
    // that cannot be started.
    Environment environment;
    // Names of variables passed to run_door to be taken out, which is how a missing COMSPEC is
    // told from one with a bad value.
    std::vector<std::string> removed;
    // Shows how far the run got: the old text means it stopped before FINAL.TXT was replaced, the
    // expanded line means it stopped after the first template line was written. The one nullopt
    // row has a directory in that place, and the test then checks that the directory is empty
    // instead of comparing this value.
    std::optional<std::string> final_text;  // FINAL.TXT afterwards; nullopt: absent
    // False just for the configuration failures, which come before anything of the first screen is
    // displayed.
    bool first_screen;                      // the first screen was shown
};

// Takes a Node it does not use so that it fits the prepare field as it stands; the lambdas also
// call it for their return value.
std::vector<std::string> template_argument(Node&) {
    return {"T.TXT"};
}

// The rows follow the order in which a run meets its obstacles: configuration, DOOR.SYS, argument,
// template, FINAL.TXT, tokens, and last the command interpreter. Several failures share a number
// (53 stands for a missing configuration, DOOR.SYS, template or interpreter), so final_text and
// first_screen help to tell the stages apart.
std::vector<FailureCase> failure_cases() {
    // What "Caller *10" becomes: the token gives way to the tenth drop file item with a blank on
    // each side, hence two blanks after "Caller" and one before the line end.
    const std::string expanded = "Caller  LINE10 \r\n";
    return {
        {"no configuration file",
         53,
         [](Node& node) {
             fs::remove(node.directory / "KE-VORTA.CFG");
             return template_argument(node);
         },
         {},
         {},
         old_final_text,
         false},
        {"empty configuration file",
         62,
         [](Node& node) {
             // A file that exists but holds too little gives 62, unlike the missing file above,
             // which gives 53.
             node.write("KE-VORTA.CFG", "");
             return template_argument(node);
         },
         {},
         {},
         old_final_text,
         false},
        {"configuration file with one line",
         62,
         [](Node& node) {
             node.write("KE-VORTA.CFG", "C:\\SBPRO\\SBTALKER\r\n");
             return template_argument(node);
         },
         {},
         {},
         old_final_text,
         false},
        {"configuration file without its last line end",
         62,
         [](Node& node) {
             // Both lines are there, but the second lacks its CR LF and so does not count as a
             // complete item.
             node.write("KE-VORTA.CFG", "C:\\SBPRO\\SBTALKER\r\nC:\\RA\\NODE1");
             return template_argument(node);
         },
         {},
         {},
         old_final_text,
         false},
        {"no DOOR.SYS",
         53,
         [](Node& node) {
             fs::remove(node.directory / "DOOR.SYS");
             return template_argument(node);
         },
         {},
         {},
         old_final_text,
         true},
        {"DOOR.SYS of 51 lines",
         62,
         [](Node& node) {
             std::string lines;
             // Stops one short of the 52 items a run needs, so this is the nearest failing length.
             for (int line = 1; line <= 51; ++line) {
                 lines += "LINE" + std::to_string(line) + "\r\n";
             }
             node.write("DOOR.SYS", lines);
             return template_argument(node);
         },
         {},
         {},
         old_final_text,
         true},
        {"empty DOOR.SYS",
         62,
         [](Node& node) {
             node.write("DOOR.SYS", "");
             return template_argument(node);
         },
         {},
         {},
         old_final_text,
         true},
        {"DOOR.SYS whose 52nd item has no line end",
         62,
         [](Node& node) {
             std::string lines;
             for (int line = 1; line <= 52; ++line) {
                 // All 52 items are present and just the last lacks its CR LF, which is enough to
                 // make the read fail.
                 lines += "LINE" + std::to_string(line) + (line < 52 ? "\r\n" : "");
             }
             node.write("DOOR.SYS", lines);
             return template_argument(node);
         },
         {},
         {},
         old_final_text,
         true},
        {"DOOR.SYS with a Ctrl-Z before its 52nd item",
         62,
         [](Node& node) {
             std::string lines;
             for (int line = 1; line <= 60; ++line) {
                 // The Ctrl-Z stands right before LINE30, so 29 items precede it. The file goes on
                 // to 60 lines, more than enough by count, which proves that reading ends at the
                 // Ctrl-Z and not at the physical end.
                 lines += (line == 30 ? "\x1a" : "") + ("LINE" + std::to_string(line)) + "\r\n";
             }
             node.write("DOOR.SYS", lines);
             return template_argument(node);
         },
         {},
         {},
         old_final_text,
         true},
        {"no argument",
         64,
         [](Node&) { return std::vector<std::string>{}; },
         {},
         {},
         old_final_text,
         true},
        {"no template of that name",
         53,
         [](Node&) { return std::vector<std::string>{"NOSUCH.TXT"}; },
         {},
         {},
         old_final_text,
         true},
        {"template in a missing directory",
         76,
         [](Node&) { return std::vector<std::string>{"NODIR\\T.TXT"}; },
         {},
         {},
         old_final_text,
         true},
        {"template without a final line end",
         62,
         [](Node& node) {
             // The first line is complete and reaches FINAL.TXT; "Bye" is cut off by the end of
             // the file and must leave nothing there.
             node.write("T.TXT", "Caller *10\r\nBye");
             return template_argument(node);
         },
         {},
         {},
         expanded,
         true},
        {"template with a Ctrl-Z inside an item",
         62,
         [](Node& node) {
             // The literal is split because a hex escape takes in every hex digit that follows:
             // written in one piece, the "e" of "Bye" would become part of the escape.
             node.write("T.TXT",
                        "Caller *10\r\nBy\x1a"
                        "e\r\n");
             return template_argument(node);
         },
         {},
         {},
         expanded,
         true},
        {"template with only blanks after its last line end",
         62,
         [](Node& node) {
             // Trailing blanks still begin an item, so the run fails with 62 instead of taking the
             // file as finished.
             node.write("T.TXT", "Caller *10\r\n   ");
             return template_argument(node);
         },
         {},
         {},
         expanded,
         true},
        {"FINAL.TXT cannot be made: a directory of that name",
         75,
         [](Node& node) {
             // The old file must go first, since a directory cannot be created under a name that a
             // file already holds.
             fs::remove(node.directory / "FINAL.TXT");
             fs::create_directory(node.directory / "FINAL.TXT");
             return template_argument(node);
         },
         {},
         {},
         std::nullopt,
         true},
        {"the template is FINAL.TXT itself",
         75,
         [](Node&) { return std::vector<std::string>{"final.txt"}; },
         {},
         {},
         old_final_text,
         true},
        {"a token past 16 bits",
         6,
         [](Node& node) {
             // 40000 is above 32767, the largest signed 16-bit value. The expected text ends after
             // the first line, so neither the words before the token, "This is", nor the line
             // after it may be written.
             node.write("T.TXT", "Caller *10\r\nThis is *40000 here\r\nNever\r\n");
             return template_argument(node);
         },
         {},
         {},
         expanded,
         true},
        {"a token that single precision rounds past 16 bits",
         6,
         [](Node& node) {
             // Near 32767 single precision moves in steps of 1/512, so 32767.4999 is stored as
             // 32767.5 and then rounds to 32768, one too many. Kept in double precision it would
             // round to 32767 and fit.
             node.write("T.TXT", "Caller *10\r\n*32767.4999\r\n");
             return template_argument(node);
         },
         {},
         {},
         expanded,
         true},
        {"a token past single precision",
         6,
         [](Node& node) {
             // The largest single precision value is about 3.4E38, so this one overflows before
             // any conversion to an integer.
             node.write("T.TXT", "Caller *10\r\n*1E39\r\n");
             return template_argument(node);
         },
         {},
         {},
         expanded,
         true},
        {"no COMSPEC", 5, template_argument, {}, {"COMSPEC"}, expanded, true},
        {"COMSPEC names no file",
         53,
         template_argument,
         {{"COMSPEC", "NOSUCH.COM"}},
         {},
         expanded,
         true},
        {"COMSPEC in a missing directory",
         76,
         [](Node& node) {
             // The file exists in the node's own directory, so the failure can come just from the
             // directory named in COMSPEC.
             node.write("COMMAND.COM", "");
             return template_argument(node);
         },
         {{"COMSPEC", "NOSUCHDIR\\COMMAND.COM"}},
         {},
         expanded,
         true},
        {"COMSPEC names a directory",
         75,
         template_argument,
         {{"COMSPEC", "/"}},
         {},
         expanded,
         true},
        {"COMSPEC names a file that may not be run",
         75,
         [](Node& node) {
             node.write("COMMAND.COM", "#!/bin/sh\n");
             // Replaces all permissions with read alone. The content is a valid script start, so
             // the missing execute permission is what stops it.
             fs::permissions(node.directory / "COMMAND.COM", fs::perms::owner_read);
             return template_argument(node);
         },
         {{"COMSPEC", "COMMAND.COM"}},
         {},
         expanded,
         true},
        {"COMSPEC names a file that is no program",
         51,
         [](Node& node) {
             // The length is given because the text contains a zero byte: 2 + 7 + 1 + 1 = 11
             // bytes, where a plain C string would end after 9.
             node.write("COMMAND.COM", std::string("\x01\x02garbage\x00\xff", 11));
             // Execute permission is granted so that the content is what fails, giving 51 and not
             // the 75 of the case above.
             fs::permissions(node.directory / "COMMAND.COM",
                             fs::perms::owner_read | fs::perms::owner_exec);
             return template_argument(node);
         },
         {{"COMSPEC", "COMMAND.COM"}},
         {},
         expanded,
         true},
    };
}

TEST(DoorFailures, EachStopsWithItsNumberOnScreenAndAsExitStatus) {
    for (const FailureCase& test : failure_cases()) {
        SCOPED_TRACE(test.name);
        // A fresh node for each case keeps one case's files, screen dump and shell log from
        // reaching the next.
        Node node;
        node.configure_own_paths();
        node.write_drop_file();
        node.write("T.TXT", "Caller *10\r\n");
        node.write("FINAL.TXT", old_final_text);
        // Must come after the common set-up, because the cases work by removing or overwriting
        // those files.
        const std::vector<std::string> arguments = test.prepare(node);

        const ProgramResult result = node.run_door(arguments, test.environment, test.removed);

        EXPECT_EQ(result.exit_status, test.error);
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(result.standard_error, "");
        // For the case that puts a directory in place of FINAL.TXT: it must still be there with
        // nothing put into it.
        if (fs::is_directory(node.directory / "FINAL.TXT")) {
            EXPECT_TRUE(fs::is_empty(node.directory / "FINAL.TXT"));
        } else {
            EXPECT_EQ(node.read("FINAL.TXT"), test.final_text);
        }
        const std::optional<ScreenDump> screen = try_read_screen_dump(node.dump);
        // The checks below dereference the screen, so a missing dump ends the whole test here,
        // along with the cases still to come.
        ASSERT_TRUE(screen.has_value());
        // Ends before the value that follows "pgm-ctr:", which is left unchecked.
        const std::string report = "Error " + std::to_string(test.error) + "  at pgm-ctr: ";
        int report_row = 0;
        for (int row = 1; row <= screen->rows; ++row) {
            // A match at position 0 means that the row starts with the report; text before it on
            // the row would not pass.
            if (screen->row_text(row).rfind(report, 0) == 0) {
                report_row = row;
            }
        }
        EXPECT_NE(report_row, 0) << "no report line";
        // Compares two truth values, so a first screen that appears when it should not fails as
        // well as one that is missing.
        EXPECT_EQ(screen->row_text(1) == "Ke-Vorta Version 2:", test.first_screen);
        if (test.first_screen) {
            // The first screen takes rows 1 to 8, the last of them empty, so the report lands on
            // row 9.
            EXPECT_EQ(report_row, 9) << "the report follows the first screen";
        }
        EXPECT_TRUE(read_shell_log(node.log).empty()) << "a command ran";
    }
}

TEST(DoorScreen, FirstScreenHasItsTextsColoursAndEmptyRows) {
    // DOOR.SYS missing: the run stops right after the first screen.
    Node node;
    node.configure_own_paths();
    node.write("T.TXT", "Hello\r\n");
    const ProgramResult result = node.run_door({"T.TXT"});
    ASSERT_EQ(result.exit_status, 53);
    const std::optional<ScreenDump> screen = try_read_screen_dump(node.dump);
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(screen->row_text(1), "Ke-Vorta Version 2:");
    EXPECT_EQ(screen->row_text(2), " Annoncing Logon to Sysop....");
    EXPECT_EQ(screen->row_text(3), "");
    EXPECT_EQ(screen->row_text(4), "");
    for (int row = 5; row <= 7; ++row) {
        // Checks just that the row has text, so the wording of the notice may change without
        // breaking the test.
        EXPECT_NE(screen->row_text(row), "") << "author notice row " << row;
    }
    EXPECT_EQ(screen->row_text(8), "");
    struct Run {
        int row;
        int length;
        std::uint8_t attribute;
    };
    // The lengths are those of the two texts above, 19 and 29 characters, counting the leading
    // blank of the second.
    for (const Run& run : {Run{1, 19, 0x0E}, Run{2, 29, 0x8D}}) {
        for (int column = 1; column <= screen->columns; ++column) {
            // Going on to the last column shows that the colour stops with the text: in row 1,
            // column 19 has 0x0E and column 20 is back to 0x07.
            EXPECT_EQ(screen->attribute(run.row, column),
                      column <= run.length ? run.attribute : 0x07)
                << "row " << run.row << " column " << column;
        }
    }
    for (int row = 5; row <= 7; ++row) {
        for (int column = 1; column <= screen->columns; ++column) {
            EXPECT_EQ(screen->attribute(row, column), 0x07)
                << "row " << row << " column " << column;
        }
    }
}

}  // namespace
}  // namespace kevorta::testing
