// Both sides of the configuration file, called the way the two programs call
// them, in a private directory that stands in for the node directory.
#include "setup/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "tests/support/program_run.h"

namespace kevorta {
namespace {

namespace fs = std::filesystem;

using testing::file_bytes;
using testing::TemporaryDirectory;
using testing::write_file;

// Carries the error number out of the runtime as an exception, so that error_of can return it and
// an unexpected one is reported with its number.
struct RuntimeError : std::runtime_error {
    explicit RuntimeError(int error_number)
        : std::runtime_error("run-time error " + std::to_string(error_number)),
          number(error_number) {}
    int number;
};

// As the fatal error handler it must not return. Throwing leaves the failing operation without
// ending the test program.
[[noreturn]] void throw_runtime_error(int number, std::uint32_t /*position*/) {
    throw RuntimeError(number);
}

// Runs each test inside a fresh current directory, with run-time errors
// turned into exceptions and every file closed afterwards.
class ConfigurationTest : public ::testing::Test {
  protected:
    // The old directory is saved before the change. The change itself matters because the
    // configuration functions take no path and work in the current directory.
    void SetUp() override {
        previous_directory_ = std::filesystem::current_path();
        std::filesystem::current_path(node_.path());
        set_fatal_error_handler(throw_runtime_error);
    }
    // The current directory is moved back here, before node_ is destroyed together with the
    // fixture.
    void TearDown() override {
        close_all_files();
        set_fatal_error_handler(nullptr);
        std::filesystem::current_path(previous_directory_);
    }

    // The file as it lies in the node directory, whatever the case of its name.
    std::filesystem::path file() const { return node_.path() / "KE-VORTA.CFG"; }

    // Returns 0 when no run-time error was raised; other exceptions pass through. The parameter is
    // a plain function pointer, so a lambda given to it cannot capture anything.
    int error_of(void (*operation)()) {
        try {
            operation();
        } catch (const RuntimeError& error) {
            return error.number;
        }
        return 0;
    }

    TemporaryDirectory node_;
    std::filesystem::path previous_directory_;
};

// The bytes on disk and the values read back are separate fields because the two sides are not
// exact mirrors: the writer adds no quotes, and the reader treats a comma as the end of a value.
struct WrittenCase {
    const char* rule;
    std::string speech_package_path;
    std::string door_path;
    std::string file_bytes;
    // What the door reads back; a comma inside a written value splits it.
    std::string read_speech_package_path;
    std::string read_door_path;
};

TEST_F(ConfigurationTest, WritesValuesAsGivenAndTheDoorReadsThemBack) {
    // In the first row the paths are 17 and 11 bytes, and two line ends of 2 bytes each make 32.
    const WrittenCase cases[] = {
        {"both defaults make 32 bytes", "C:\\SBPRO\\SBTALKER", "C:\\RA\\NODE1",
         "C:\\SBPRO\\SBTALKER\r\nC:\\RA\\NODE1\r\n", "C:\\SBPRO\\SBTALKER", "C:\\RA\\NODE1"},
        {"trailing backslash and case kept", "d:\\Speech\\", "/srv/bbs/Node2",
         "d:\\Speech\\\r\n/srv/bbs/Node2\r\n", "d:\\Speech\\", "/srv/bbs/Node2"},
        {"blanks after a path are written and read back", "D:\\TALK  ", "C:\\RA\\NODE1 ",
         "D:\\TALK  \r\nC:\\RA\\NODE1 \r\n", "D:\\TALK  ", "C:\\RA\\NODE1 "},
        {"a comma splits the first value in two for the door", "D:\\A,B", "C:\\RA\\NODE1",
         "D:\\A,B\r\nC:\\RA\\NODE1\r\n", "D:\\A", "B"},
        // The reader cuts a value after 255 bytes without taking its
        // terminator, so the line end that follows reads as an empty value.
        {"a 255-byte value is written whole; its line end reads as the second value",
         std::string(255, 'x'), "N", std::string(255, 'x') + "\r\nN\r\n", std::string(255, 'x'),
         ""},
        {"a 254-byte value reads back with the line after it", std::string(254, 'x'), "N",
         std::string(254, 'x') + "\r\nN\r\n", std::string(254, 'x'), "N"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // Opening comes before writing in each round. The rounds share one file, so each also
        // tests replacing the file of the round before.
        open_configuration_for_writing();
        write_configuration(Text(c.speech_package_path), Text(c.door_path));
        EXPECT_EQ(file_bytes(file()), c.file_bytes);

        const Configuration read = read_configuration();
        EXPECT_EQ(read.speech_package_path.bytes(), c.read_speech_package_path);
        EXPECT_EQ(read.door_path.bytes(), c.read_door_path);
    }
    // The last row makes 259 bytes where the row before it made 260, so the exact size shows that
    // nothing of the longer file remained.
    EXPECT_EQ(file_bytes(file()).size(), 254u + 2 + 1 + 2);
}

TEST_F(ConfigurationTest, AnOldFileStaysUntilTheNewOneIsWholeAndKeepsItsPermissions) {
    // The old text is longer than the new one, so writing over it in place would leave a tail
    // behind.
    write_file(file(), "OLD\r\nVALUES\r\nAND MORE\r\n");
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    open_configuration_for_writing();
    // Opening must not touch the old file: a setup stopped between the two calls leaves the
    // previous configuration readable.
    EXPECT_EQ(file_bytes(file()), "OLD\r\nVALUES\r\nAND MORE\r\n");
    write_configuration(Text("A"), Text("B"));
    EXPECT_EQ(file_bytes(file()), "A\r\nB\r\n");
    // A replacement file would normally get default permissions, so the old file's, here 0640,
    // have to be carried over.
    EXPECT_EQ(fs::status(file()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A single entry means that the temporary file is gone; a default-built directory_iterator is
    // the end of the range.
    EXPECT_EQ(std::distance(fs::directory_iterator(node_.path()), fs::directory_iterator()), 1);
}

TEST_F(ConfigurationTest, WhatARenameWouldReplaceSilentlyIsRefusedAtTheOpening) {
    struct Case {
        const char* rule;
        // Makes the obstacle at the path it is given. It returns void because ASSERT_EQ, used for
        // the FIFO, leaves with a plain return.
        void (*prepare)(const fs::path& file);
    };
    const Case cases[] = {
        {"a symlink to another file",
         [](const fs::path& file) {
             write_file(file.parent_path() / "ELSEWHERE", "OTHER\r\n");
             // The target is relative and so is resolved from the link's own directory, where
             // ELSEWHERE was just written.
             fs::create_symlink("ELSEWHERE", file);
         }},
        {"a dangling symlink", [](const fs::path& file) { fs::create_symlink("NOWHERE", file); }},
        {"a read-only file, even to root",
         [](const fs::path& file) {
             write_file(file, "OLD\r\n");
             // Root may write to a file without write permission, so trying to open it would not
             // be enough; the refusal has to come from the mode bits.
             fs::permissions(file, fs::perms::owner_read);
         }},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a directory", [](const fs::path& file) { fs::create_directory(file); }},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // Each row gets a numbered directory of its own, so one row's obstacle cannot disturb the
        // next.
        const fs::path directory = node_.path() / std::to_string(++number);
        fs::create_directory(directory);
        fs::current_path(directory);
        c.prepare(directory / "KE-VORTA.CFG");
        const auto count_entries = [&directory] {
            return std::distance(fs::directory_iterator(directory), fs::directory_iterator());
        };
        // Counted after prepare, since the first row makes two entries and the others one.
        const auto entries = count_entries();
        EXPECT_EQ(error_of([] { open_configuration_for_writing(); }), 75);
        EXPECT_EQ(count_entries(), entries);  // no temporary made
        // Exists in the first row alone: the refusal must also leave the file behind the link
        // unchanged.
        if (fs::exists(directory / "ELSEWHERE")) {
            EXPECT_EQ(file_bytes(directory / "ELSEWHERE"), "OTHER\r\n");
        }
        fs::current_path(node_.path());
    }
}

TEST_F(ConfigurationTest, TheDoorFindsTheFileWhateverTheCaseOfItsName) {
    // On a file system that tells case apart, opening KE-VORTA.CFG by its exact name would fail
    // here, so the reader has to search the directory.
    write_file(node_.path() / "ke-vorta.cfg", "X:\\LOWER\r\nY:\\CASE\r\n");
    const Configuration read = read_configuration();
    EXPECT_EQ(read.speech_package_path.bytes(), "X:\\LOWER");
    EXPECT_EQ(read.door_path.bytes(), "Y:\\CASE");
}

struct ReadCase {
    const char* rule;
    std::string file_bytes;
    std::string speech_package_path;
    std::string door_path;
};

TEST_F(ConfigurationTest, ReadsHandEditedFiles) {
    // Values end at a comma or a line end, and the first two are taken: in "B,C,D" the second
    // value is B and the rest is ignored. Quotes protect a comma, so "D:\MY,DIR" stays one value.
    // An empty line counts as a value, which keeps the second path from moving into first place.
    const ReadCase cases[] = {
        {"LF-only line ends read like CR LF", "C:\\SB\nC:\\NODE\n", "C:\\SB", "C:\\NODE"},
        {"a third line is ignored", "A\r\nB\r\nC\r\n", "A", "B"},
        {"text after the second value is ignored", "A\r\nB,C,D\r\n", "A", "B"},
        {"blanks before a value are skipped", "   A\r\n  B\r\n", "A", "B"},
        {"an empty line gives an empty path", "\r\nB\r\n", "", "B"},
        {"a quoted value loses its quotes", "\"D:\\MY,DIR\"\r\nB\r\n", "D:\\MY,DIR", "B"},
        {"no defaults on the door's side", "\r\n\r\n", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        write_file(file(), c.file_bytes);
        const Configuration read = read_configuration();
        EXPECT_EQ(read.speech_package_path.bytes(), c.speech_package_path);
        EXPECT_EQ(read.door_path.bytes(), c.door_path);
    }
}

struct FailingReadCase {
    const char* rule;
    // A null pointer and "" are different cases: a missing file is file_not_found, an empty one
    // input_past_end.
    const char* file_bytes;  // nullptr: no file at all
    int error_number;
};

TEST_F(ConfigurationTest, FailsOnFilesTheDoorCannotRead) {
    // A value counts once its line end is there, so "A\r\nB" fails although B is present. The byte
    // 1Ah ends the text even with more bytes behind it. That string is written in two pieces
    // because B is a hex digit and would otherwise become part of the \x1a escape.
    const FailingReadCase cases[] = {
        {"no file in the node directory", nullptr, error::file_not_found},
        {"an empty file left by a stopped setup", "", error::input_past_end},
        {"only one line", "C:\\SBPRO\\SBTALKER\r\n", error::input_past_end},
        {"the last line without its line end", "A\r\nB", error::input_past_end},
        {"an end-of-file mark before the second value",
         "A\r\n\x1a"
         "B\r\n",
         error::input_past_end},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // Takes away the file of the row before, which the row without a file depends on. Removing
        // a file that is not there is no error.
        std::filesystem::remove(file());
        if (c.file_bytes != nullptr) {
            write_file(file(), c.file_bytes);
        }
        EXPECT_EQ(error_of([] { read_configuration(); }), c.error_number);
        // A read that fails leaves by an exception and may leave its file open; closing here gives
        // the next row a fresh start.
        close_all_files();
    }
}

}  // namespace
}  // namespace kevorta
