// Run-time errors: the report line, the error position, pending real errors
// and how an unhandled error ends the program.
#include "runtime/errors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "runtime/files.h"
#include "runtime/text.h"
#include "tests/support/expect_error.h"

namespace kevorta {
namespace {

using testing::raised_error_of;
using testing::RaisedError;
using testing::RuntimeTest;

// The numbers the build gave the tree's files, read from the table it wrote
// for scripts/error-position: an independent reference for the lookup.
std::map<std::string, std::uint32_t> build_source_numbers() {
    std::map<std::string, std::uint32_t> numbers;
    std::ifstream table(std::filesystem::path(KEVORTA_BINARY_DIR) / "error-positions.txt");
    std::uint32_t number = 0;
    std::string path;
    // Reads pairs of number and path separated by white space, so a path must not contain a blank.
    // If the table can't be opened the map stays empty, and the at() in expected_position throws
    // instead of comparing with a made-up number.
    while (table >> number >> path) {
        numbers[path] = number;
    }
    return numbers;
}

std::uint32_t expected_position(const std::string& path, unsigned line) {
    return build_source_numbers().at(path) * 65536u + (line & 0xFFFFu);
}

// Must be spelled as in the build's table, relative to the root of the tree; it has to change if
// this file moves.
constexpr const char* this_file = "tests/runtime/errors_test.cpp";

TEST(ErrorReport, IsTheLineByteForByte) {
    struct Case {
        int number;
        std::uint32_t position;
        const char* expected;
    };
    // The carriage return in front, the two blanks after the number and the blank at the end all
    // belong to the text, and no line end follows. The last row is the largest position, which
    // would print as -1 if it were treated as signed.
    const Case cases[] = {
        {53, 1234, "\rError 53  at pgm-ctr: 1234 "},
        {5, 0, "\rError 5  at pgm-ctr: 0 "},
        {62, 4294967295u, "\rError 62  at pgm-ctr: 4294967295 "},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(error_report_text(row.number, row.position), row.expected);
    }
}

class ErrorPositionTest : public RuntimeTest {};

TEST_F(ErrorPositionTest, NamesTheFileAndLineOfTheCallSite) {
    // Must stay directly above the raising line, since the expected line is counted from here.
    const unsigned line = __LINE__ + 1;
    const RaisedError raised = raised_error_of([] { raise_error(51); }, "raise_error(51)");
    EXPECT_EQ(raised.number, 51);
    EXPECT_EQ(raised.position, expected_position(this_file, line));
}

TEST_F(ErrorPositionTest, IsTheProgramsCallSiteThroughNestedRuntimeCalls) {
    // Each operation fails deep inside the runtime; the position must still
    // be the line here, not one in the runtime's own files.
    struct Case {
        // Taken by __LINE__ in the same row as the failing call, so rows can be added or moved
        // without touching numbers.
        unsigned line;
        RaisedError raised;
    };
    // Each row stays on one line: the line is what is checked.
    // clang-format off
    const Case cases[] = {
        {__LINE__, raised_error_of([] { substring(Text("abc"), 0, 1); }, "substring")},
        {__LINE__, raised_error_of([] { open_file(1, Text("NO-SUCH.TXT"), Text("I")); }, "open_file")},
        {__LINE__, raised_error_of([] { read_item(9); }, "read_item")},
        {__LINE__, raised_error_of([] { real_to_whole(1e9L); }, "real_to_whole")},
        {__LINE__, raised_error_of([] { concatenate(Text(std::string(32767, 'a')), Text("b")); }, "concatenate")},
    };
    // clang-format on
    for (const auto& row : cases) {
        // Only the position is compared; the error number is there to tell the rows apart in a
        // failure message.
        EXPECT_EQ(row.raised.position, expected_position(this_file, row.line))
            << "error " << row.raised.number << " from line " << row.line;
    }
}

// The two rounds run the same two source lines, so a position must depend on the place alone and
// not on how often or in what order errors were raised.
TEST_F(ErrorPositionTest, DiffersBetweenCallSitesAndRepeatsForTheSameOne) {
    std::uint32_t positions[2][2];
    for (int round = 0; round < 2; ++round) {
        positions[round][0] = raised_error_of([] { raise_error(5); }, "first").position;
        positions[round][1] = raised_error_of([] { raise_error(5); }, "second").position;
    }
    EXPECT_NE(positions[0][0], positions[0][1]);
    EXPECT_EQ(positions[0][0], positions[1][0]);
    EXPECT_EQ(positions[0][1], positions[1][1]);
}

TEST(SourceNumbers, TwoFilesOfTheSameNameGetDifferentPositionsThatMapBack) {
    // Whatever prefix the compiler put before the path.
    const CallSite door = CallSite::current("/some/build/../tree/door/main.cpp", "main", 17);
    // Same file name and same line as the door's call site, so only the file number can keep the
    // two positions apart.
    const CallSite command = CallSite::current("command/main.cpp", "main", 17);
    EXPECT_NE(error_position(door), error_position(command));
    EXPECT_NE(source_number(door.file_name()), 0u);
    EXPECT_NE(source_number(command.file_name()), 0u);
    EXPECT_EQ(source_place(door), "door/main.cpp:17");
    EXPECT_EQ(source_place(command), "command/main.cpp:17");
    EXPECT_EQ(error_position(door), expected_position("door/main.cpp", 17));
    EXPECT_EQ(error_position(command), expected_position("command/main.cpp", 17));
    // A name that only ends like a numbered file is not that file.
    EXPECT_EQ(source_number("/elsewhere/notdoor/main.cpp"), 0u);
}

TEST(SourceNumbers, EverySourceFileOfTheTreeHasANumberOfItsOwn) {
    namespace fs = std::filesystem;
    const fs::path root(KEVORTA_SOURCE_DIR);
    // Resolved so that the build directory is recognised in the walk even if it was configured
    // through a link or a relative path.
    const fs::path binary = fs::weakly_canonical(KEVORTA_BINARY_DIR);
    std::map<std::uint32_t, std::string> owners;
    std::size_t files = 0;
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::end(entry); ++entry) {
        const std::string name = entry->path().filename().string();
        // Hidden directories and build trees are left out, because they can hold generated or
        // copied sources that have no number. A build tree is known by its name, by its
        // CMakeCache.txt or by being the one in use.
        if (entry->is_directory() &&
            (name.front() == '.' || name.rfind("build", 0) == 0 || name == "out" ||
             fs::exists(entry->path() / "CMakeCache.txt") ||
             fs::weakly_canonical(entry->path()) == binary)) {
            // Has to come before the loop's increment, which is what would descend into the
            // directory.
            entry.disable_recursion_pending();
            continue;
        }
        const std::string extension = entry->path().extension().string();
        if (!entry->is_regular_file() || (extension != ".cpp" && extension != ".h" &&
                                          extension != ".cc" && extension != ".hpp")) {
            continue;
        }
        ++files;
        const std::string path = fs::relative(entry->path(), root).string();
        const std::uint32_t number = source_number(entry->path().string());
        EXPECT_NE(number, 0u) << path << " has no number: configure the build again";
        // When the number is already taken, emplace inserts nothing and owner points at the
        // earlier file, which the message then names.
        const auto [owner, fresh] = owners.emplace(number, path);
        // Zero is let through here because the check above has reported it; otherwise two
        // unnumbered files would also be blamed for sharing a number.
        EXPECT_TRUE(fresh || number == 0)
            << path << " shares number " << number << " with " << owner->second;
        // The round trip: an absolute path as the walk yields it must come back relative to the
        // root, with the line kept.
        EXPECT_EQ(source_place(CallSite::current(entry->path().c_str(), "", 5)), path + ":5");
    }
    // Guards against an empty walk, in which the checks in the loop would pass without having run.
    EXPECT_GT(files, 100u) << "the walk did not find the tree";
}

TEST_F(ErrorPositionTest, TheScriptMapsAPositionBackToFileAndLine) {
    const unsigned line = __LINE__ + 1;
    const RaisedError raised = raised_error_of([] { raise_error(62); }, "raise_error(62)");
    const std::string command = std::string(KEVORTA_SOURCE_DIR) +
                                "/scripts/error-position --table " + KEVORTA_BINARY_DIR +
                                "/error-positions.txt " + std::to_string(raised.position);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    // Read to the end before pclose, which waits for the script and yields its exit status. Longer
    // output arrives in pieces of at most 255 characters and is joined.
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        output += chunk;
    }
    ASSERT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, "tests/runtime/errors_test.cpp:" + std::to_string(line) + "\n");
}

class RealErrorTest : public RuntimeTest {};

// Volatile keeps the compiler from working out the results in advance: the operations must really
// run for the processor to signal the exceptions.
volatile float float_zero = 0.0f;
volatile float float_huge = FLT_MAX;
volatile float float_tiny = FLT_MIN;
volatile float float_minus_one = -1.0f;

TEST_F(RealErrorTest, HostExceptionsBecomeTheirErrorsAtTheCheck) {
    struct Case {
        const char* operation;
        void (*run)();
        int expected;
    };
    const Case cases[] = {
        {"1 / 0", [] { float_huge = 1.0f / float_zero; }, 11},
        {"overflow", [] { float_huge = float_huge * 10.0f; }, 6},
        {"square root of -1", [] { float_minus_one = std::sqrt(float_minus_one); }, 5},
    };
    for (const auto& row : cases) {
        // Removes anything pending, so that a row can't pass on an error left by earlier
        // arithmetic.
        clear_error_state();
        row.run();
        EXPECT_RUNTIME_ERROR(check_real_error(), row.expected) << row.operation;
        // The rows overwrite their operands. 1 / 0 leaves infinity in float_huge, and infinity
        // times 10 is an exact infinity that signals no overflow, so the second row would fail
        // without this reset.
        float_zero = 0.0f;
        float_huge = FLT_MAX;
        float_minus_one = -1.0f;
    }
}

TEST_F(RealErrorTest, UnderflowAndCleanArithmeticPassTheCheck) {
    // About 1.2e-38 divided by 1e10 is far below the smallest float, so the result is lost to
    // zero.
    float_tiny = float_tiny / 1e10f;  // underflow: not reported
    check_real_error();
    float_tiny = FLT_MIN;
    // Arithmetic is back to a plain value here; the test passes by getting through both checks
    // without a raised error.
    check_real_error();
    SUCCEED();
}

TEST_F(RealErrorTest, OnlyTheFirstPendingErrorIsKeptAndItReplacesTheRaisedNumber) {
    // 11 comes first and stays; the 6 after it is dropped. The pending 11 then takes the place of
    // the 53 being raised and is used up by that, so the second raise_error(53) reports its own
    // number.
    note_real_error(11);
    note_real_error(6);
    EXPECT_EQ(pending_real_error(), 11);
    EXPECT_RUNTIME_ERROR(raise_error(53), 11);
    EXPECT_EQ(pending_real_error(), 0);
    EXPECT_RUNTIME_ERROR(raise_error(53), 53);
}

TEST_F(RealErrorTest, ACheckRaisesANotedErrorOnceAndClearsIt) {
    note_real_error(6);
    EXPECT_RUNTIME_ERROR(check_real_error(), 6);
    check_real_error();  // nothing pending any more
}

class UnhandledErrorDeathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process number in the name keeps test processes running at the same time out of each
        // other's files.
        directory_ =
            std::filesystem::temp_directory_path() / ("kevorta-errors-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }
    std::filesystem::path directory_;
};

TEST_F(UnhandledErrorDeathTest, EndsWithTheErrorNumberAndTheLinesWrittenSoFar) {
    const std::filesystem::path out = directory_ / "OUT.TXT";
    // The block runs in a child process, which the error ends with status 54. The handler is set
    // inside it, so the parent's stays as it was, and the parent can look at the file afterwards.
    EXPECT_EXIT(
        {
            testing::use_default_error_handler();
            open_file(1, Text(out.string()), Text("O"));
            write_text(1, Text("first"));
            end_line(1);
            write_text(1, Text("half"));
            read_item(1);  // 54: an output file cannot be read
        },
        ::testing::ExitedWithCode(54), "");
    // Opened in binary so that the carriage return and line feed are compared as written.
    std::ifstream written(out, std::ios::binary);
    std::stringstream content;
    content << written.rdbuf();
    // "half" has no line end and the file was not closed by the program, so finding it here shows
    // that the ending still brings buffered output to the file.
    EXPECT_EQ(content.str(), "first\r\nhalf");
}

TEST_F(UnhandledErrorDeathTest, AHandlerThatReturnsDoesNotLetTheOperationGoOn) {
    // The handler returns normally, yet raise_error must not return to its caller: the process is
    // expected to abort instead of going on after a failed operation.
    EXPECT_EXIT(
        {
            set_fatal_error_handler([](int, std::uint32_t) {});
            raise_error(5);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
}  // namespace kevorta
