// Opening, writing, the end-of-file test and closing of sequential files,
// the devices, and host failures as run-time errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/file_record.h"
#include "runtime/files.h"
#include "tests/runtime/file_fixtures.h"

namespace kevorta {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes_or_empty;
using testing::FileTest;
using testing::write_file;

// Drives the runtime's sequential file calls against real files in a fresh directory and compares
// the bytes on disk, the items read back and the error numbers raised. A file number is the state
// that links the calls: open_file claims it, the reads and writes act on it, and close_file or
// close_all_files frees it for another open. The device and memory fixtures also switch
// runtime-wide settings, which their TearDown sets back. Tests that need process limits run in
// child processes, and the last test plays one script on disk and in memory and compares the
// outcomes.
class OpenFileTest : public FileTest {};

TEST_F(OpenFileTest, ChecksModeThenNameThenNumberInThatOrder) {
    write_file("THERE.TXT", "x\r\n");
    // Keeps number 1 busy for the whole table, so the rows that use it have a number error waiting
    // behind the mode and name checks.
    open_file(1, Text("THERE.TXT"), Text("I"));
    struct Case {
        std::int16_t number;
        const char* name;
        const char* mode;
        int error;
        const char* rule;
    };
    // Rows with two faults show which check comes first: number 1 with an empty name could give 64
    // or 55 and gives 64; number 1 with a missing file could give 55 or 53 and gives 55.
    const Case cases[] = {
        {2, "THERE.TXT", "", 54, "an empty mode string"},
        {2, "THERE.TXT", "X", 54, "a letter other than A, B, I, O, R"},
        {2, "THERE.TXT", " I", 54, "only the first character counts"},
        {2, "", "I", 64, "an empty name"},
        {2, "", "X", 54, "the mode is checked before the name"},
        {1, "", "I", 64, "the name is checked before the number"},
        {1, "OTHER.TXT", "O", 55, "a number already open, even for another name"},
        {1, "MISSING.TXT", "I", 55, "the number is checked before the file is looked for"},
        {1, "NULL:", "O", 55, "the number is checked for devices too"},
        {2, "MISSING.TXT", "I", 53, "a missing file for input"},
        {2, "NO-DIR\\NEW.TXT", "O", 76, "a missing directory on the way"},
        {2, "NO-DIR\\OLD.TXT", "I", 76, "a missing directory on the way, for input"},
        {2, "THERE.TXT\\X.TXT", "I", 76, "a file used as a directory"},
        {2, ".", "I", 75, "a directory opened as a file"},
        {2, ".", "O", 75, "a directory opened for output"},
        {2, "Q:\\X.TXT", "I", 53, "an unmapped drive"},
    };
    // Number 2 is not closed between rows. A refused open that kept it would turn the later 53, 75
    // and 76 results into 55.
    for (const auto& row : cases) {
        EXPECT_RUNTIME_ERROR(open_file(row.number, Text(row.name), Text(row.mode)), row.error)
            << row.rule;
    }
    // Nothing was changed for file 1, nothing was made for the failed ones.
    EXPECT_EQ(read_item(1).bytes(), "x");
    EXPECT_FALSE(fs::exists("OTHER.TXT"));
    // Error 52 means that number 2 is not open, so the refused opens left nothing behind in the
    // runtime.
    EXPECT_RUNTIME_ERROR(at_end_of_file(2), 52);
}

TEST_F(OpenFileTest, ModeLettersInEitherCase) {
    write_file("IN.TXT", "a\r\n");
    // The whole word works because its first character is a valid mode letter and the rest does
    // not count.
    const char* input_modes[] = {"i", "I", "input"};
    for (const char* mode : input_modes) {
        open_file(1, Text("IN.TXT"), Text(mode));
        EXPECT_EQ(read_item(1).bytes(), "a") << mode;
        // Without the close, the next round would open a busy number and get 55.
        close_file(1);
    }
    open_file(1, Text("OUT.TXT"), Text("o"));
    write_text(1, Text("b"));
    close_file(1);
    EXPECT_EQ(file_bytes_or_empty("OUT.TXT"), "b");
}

TEST_F(OpenFileTest, NamesAreUpperCasedCutAt255BytesAndFoundIgnoringCase) {
    open_file(1, Text("new file.txt"), Text("O"));
    close_file(1);
    EXPECT_TRUE(fs::exists("NEW FILE.TXT"));
    // This check needs a host file system that tells upper from lower case.
    EXPECT_FALSE(fs::exists("new file.txt"));

    // 300 bytes of name: only the first 255 are used.
    open_file(1, Text(std::string(300, 'n')), Text("O"));
    close_file(1);
    // 255 bytes is also the longest name that common Linux file systems take, so the uncut 300
    // bytes could not have made a file.
    EXPECT_TRUE(fs::exists(std::string(255, 'N')));

    // Bytes other than a to z pass unchanged.
    open_file(1, Text("\xE9t\xE9.txt"), Text("O"));
    close_file(1);
    EXPECT_TRUE(fs::exists("\xE9T\xE9.TXT"));

    // The stored names differ from their upper-cased form, so an exact match would miss them on a
    // host that tells case apart. The lookup has to ignore case, and the item read tells which of
    // the two files was found.
    write_file("door.sys", "lower\r\n");
    write_file("Tpl.Txt", "mixed\r\n");
    const std::pair<const char*, const char*> lookups[] = {
        {"DOOR.SYS", "lower"},
        {"Door.Sys", "lower"},
        {"tpl.txt", "mixed"},
        {"TPL.TXT  ", "mixed"},  // trailing blanks are ignored, as DOS does
    };
    for (const auto& [name, item] : lookups) {
        open_file(1, Text(name), Text("I"));
        EXPECT_EQ(read_item(1).bytes(), item) << name;
        close_file(1);
    }
}

std::string file_name_for(std::int16_t number) {
    char name[16];
    std::snprintf(name, sizeof name, "F%d.TXT", number + 40000);
    return name;
}

// The numbers are the ends of the 16-bit range and the edges of a byte. They are all open at once,
// so a runtime that kept only the low 8 bits would see 0 and 256, or -1 and 255, as the same
// number and raise 55.
TEST_F(OpenFileTest, AnyWholeNumberNamesAFile) {
    const std::int16_t numbers[] = {-32768, -1, 0, 1, 255, 256, 32767};
    for (const std::int16_t number : numbers) {
        open_file(number, Text(file_name_for(number)), Text("O"));
    }
    // Writing starts after the last open, and each file gets its own number as text, so a write
    // that went to the wrong file shows up in the comparison below.
    for (const std::int16_t number : numbers) {
        write_text(number, Text(std::to_string(number)));
        end_line(number);
    }
    close_all_files();
    for (const std::int16_t number : numbers) {
        EXPECT_EQ(file_bytes_or_empty(file_name_for(number)), std::to_string(number) + "\r\n");
    }
}

TEST_F(OpenFileTest, OutputTruncatesAndAppendKeeps) {
    write_file("OLD.TXT", "old contents\r\n");
    open_file(1, Text("OLD.TXT"), Text("O"));
    EXPECT_EQ(file_bytes_or_empty("OLD.TXT"), "");  // truncated before anything is written
    close_file(1);
    EXPECT_EQ(file_bytes_or_empty("OLD.TXT"), "");

    write_file("LOG.TXT", "one\r\n");
    // Appending starts at the end of the old contents: the 5 bytes of the first line stay and the
    // 5 new ones follow.
    open_file(1, Text("LOG.TXT"), Text("A"));
    write_text(1, Text("two"));
    end_line(1);
    close_file(1);
    EXPECT_EQ(file_bytes_or_empty("LOG.TXT"), "one\r\ntwo\r\n");

    open_file(1, Text("FRESH.TXT"), Text("a"));  // A makes a missing file
    end_line(1);
    close_file(1);
    EXPECT_EQ(file_bytes_or_empty("FRESH.TXT"), "\r\n");

    // O makes a missing file (and has nothing to truncate in it), then a
    // second O of the same file empties what the first wrote.
    open_file(1, Text("MADE.TXT"), Text("O"));
    write_text(1, Text("first"));
    close_file(1);
    EXPECT_EQ(file_bytes_or_empty("MADE.TXT"), "first");
    open_file(1, Text("MADE.TXT"), Text("O"));
    write_text(1, Text("2nd"));
    close_file(1);
    EXPECT_EQ(file_bytes_or_empty("MADE.TXT"), "2nd");
}

TEST_F(OpenFileTest, ALowerCaseNameForOutputReplacesTheFileItMatches) {
    write_file("final.txt", "stale\r\n");
    open_file(1, Text("FINAL.TXT"), Text("O"));
    write_text(1, Text("new"));
    close_file(1);
    EXPECT_EQ(file_bytes_or_empty("final.txt"), "new");
    // On a host that tells case apart, no second file may appear beside final.txt. On one that
    // does not, both names reach the same file and equivalent lets that pass; it is asked only
    // once FINAL.TXT is known to exist.
    EXPECT_FALSE(fs::exists("FINAL.TXT") && !fs::equivalent("FINAL.TXT", "final.txt"));
}

TEST_F(OpenFileTest, AFileOpenForInputIsNotOpenedForOutputAsWell) {
    // Emptying the file under its reader would lose it, and a reader that
    // meets its own output again never ends.
    const std::string template_bytes = "Hello *10\r\n";
    write_file("final.txt", template_bytes);
    fs::create_directory("OTHER");
    write_file("OTHER/FINAL.TXT", "elsewhere\r\n");
    // A hard link is a second name for the same file, so comparing names would miss it; the open
    // has to recognise the file itself. The file of the same name in OTHER is the opposite case,
    // which must not be refused.
    fs::create_hard_link("final.txt", "LINKED.TXT");
    struct Case {
        const char* name;
        const char* mode;
        const char* rule;
    };
    const Case cases[] = {
        {"Final.txt", "O", "the same name in another case"},
        {"LINKED.TXT", "O", "another name of the same file"},
        {"final.txt", "A", "appending would be read back too"},
    };
    open_file(1, Text("FINAL.TXT"), Text("I"));
    for (const Case& row : cases) {
        EXPECT_RUNTIME_ERROR(open_file(2, Text(row.name), Text(row.mode)), 75) << row.rule;
        EXPECT_EQ(file_bytes_or_empty("final.txt"), template_bytes) << row.rule;
        // This open would raise 55 if the refused one had kept number 2.
        open_file(2, Text("SPARE.TXT"), Text("O"));  // number 2 was left free
        close_file(2);
    }
    // The first read from number 1 comes after the three refusals, so it shows that they moved
    // neither its position nor its contents.
    EXPECT_EQ(read_item(1).bytes(), "Hello *10");

    // Another file of that name, and the same file once it is closed, open as ever.
    open_file(2, Text("OTHER\\FINAL.TXT"), Text("O"));
    close_file(2);
    // The backslash in the opened name stands for the host's slash, and mode O emptied the file it
    // led to.
    EXPECT_EQ(file_bytes_or_empty("OTHER/FINAL.TXT"), "");
    close_file(1);
    // The refusal lasts only while the reader is open: the same open gave 75 above and now empties
    // the file.
    open_file(2, Text("FINAL.TXT"), Text("O"));
    close_file(2);
    EXPECT_EQ(file_bytes_or_empty("final.txt"), "");
}

class WriteTest : public FileTest {};

TEST_F(WriteTest, EachWriteIsOnDiskAtOnceAndCloseAddsNothing) {
    open_file(1, Text("OUT.TXT"), Text("O"));
    write_text(1, Text("A,B"));
    // The file is read through the host while number 1 is still open. Bytes held back in a buffer
    // until the close would be missing here.
    EXPECT_EQ(file_bytes_or_empty("OUT.TXT"), "A,B");
    end_line(1);
    EXPECT_EQ(file_bytes_or_empty("OUT.TXT"), "A,B\r\n");
    // An empty text adds no bytes, so the end_line after it leaves a blank line: the second CR LF
    // in the expected bytes.
    write_text(1, Text(""));
    end_line(1);
    EXPECT_EQ(file_bytes_or_empty("OUT.TXT"), "A,B\r\n\r\n");
    // The length is given because the first byte is zero, which would otherwise end the string at
    // once. Zero, 1Ah and FFh must go out unchanged, although 1Ah ends a file when it is read.
    write_text(1, Text(std::string("\0\x1A\xFF", 3)));
    close_file(1);
    // The 10 bytes are 3 of text, two line ends of 2 each, and the 3 raw bytes.
    EXPECT_EQ(file_bytes_or_empty("OUT.TXT"), std::string("A,B\r\n\r\n\0\x1A\xFF", 10));
}

TEST_F(WriteTest, ALineReadsBackAsItWasWrittenOnlyWhenItHoldsNoItemSyntax) {
    struct Case {
        std::string written;
        std::vector<std::string> read;
        const char* rule;
    };
    const std::vector<Case> cases = {
        {"Hello, caller", {"Hello", "caller"}, "a comma splits the line"},
        {"plain text", {"plain text"}, "no comma, CR, LF or 1Ah: the same text"},
        {"  indented", {"indented"}, "leading spaces are lost"},
        {"trailing  ", {"trailing  "}, "trailing spaces stay"},
        {"\"quoted\"", {"quoted"}, "quotes at the start are taken away"},
        {"a\"b", {"a\"b"}, "a quote inside stays"},
        {"", {""}, "an empty line is an empty item"},
        {std::string(255, 'z'), {std::string(255, 'z'), ""}, "255 bytes, then the line end alone"},
        {std::string(254, 'z'), {std::string(254, 'z')}, "254 bytes come back whole"},
    };
    // Each row goes out as one line and comes back as however many items the reader finds in it.
    // For \"Hello, caller\" the comma ends the first item and the space after it is skipped, so
    // two items return. Mode O empties LINE.TXT, so no row sees the bytes of the one before.
    for (const auto& row : cases) {
        open_file(1, Text("LINE.TXT"), Text("O"));
        write_text(1, Text(row.written));
        end_line(1);
        close_file(1);
        open_file(1, Text("LINE.TXT"), Text("I"));
        std::vector<std::string> items;
        // The end is tested before each read, since a read at the end raises 62. After 255 bytes
        // the line end is still unread, so the test gives 0 once more and an empty item follows.
        while (at_end_of_file(1) == 0) {
            items.push_back(read_item(1).bytes());
        }
        close_file(1);
        EXPECT_EQ(items, row.read) << row.rule;
    }
}

TEST_F(WriteTest, OperationsRefuseTheWrongModeAndNumbersThatAreNotOpen) {
    write_file("IN.TXT", "a\r\n");
    open_file(1, Text("IN.TXT"), Text("I"));
    open_file(2, Text("OUT.TXT"), Text("O"));
    open_file(3, Text("RANDOM.DAT"), Text("R"));
    open_file(4, Text("BYTES.DAT"), Text("B"));
    open_file(5, Text("LOG.TXT"), Text("A"));
    struct Case {
        const char* operation;
        // A lambda without captures converts to a plain function pointer, so the rows name the
        // file numbers as literals: 1 to 5 are opened above and 6 is left closed.
        void (*run)();
        int error;
    };
    const Case cases[] = {
        {"write_text on input", [] { write_text(1, Text("x")); }, 54},
        {"end_line on input", [] { end_line(1); }, 54},
        {"read_item on output", [] { read_item(2); }, 54},
        {"at_end_of_file on output", [] { at_end_of_file(2); }, 54},
        {"read_item on append", [] { read_item(5); }, 54},
        {"at_end_of_file on append", [] { at_end_of_file(5); }, 54},
        {"read_item on R", [] { read_item(3); }, 54},
        {"write_text on R", [] { write_text(3, Text("x")); }, 54},
        {"at_end_of_file on B", [] { at_end_of_file(4); }, 54},
        {"end_line on B", [] { end_line(4); }, 54},
        {"read_item on a number not open", [] { read_item(6); }, 52},
        {"at_end_of_file on a number not open", [] { at_end_of_file(6); }, 52},
        {"write_text on a number not open", [] { write_text(6, Text("x")); }, 52},
        {"end_line on a number not open", [] { end_line(6); }, 52},
    };
    for (const auto& row : cases) {
        EXPECT_RUNTIME_ERROR(row.run(), row.error) << row.operation;
    }
    // The refused reads and end tests on number 2 left the output file empty as well.
    EXPECT_EQ(file_bytes_or_empty("OUT.TXT"), "");
    EXPECT_EQ(read_item(1).bytes(), "a");  // the refused write moved nothing
}

TEST_F(WriteTest, ADeviceNamedByItsHostPathIsNoFileToWrite) {
    // Only the runtime's own device names stand for devices; the disk-full
    // error itself is shown by the short write below.
    EXPECT_RUNTIME_ERROR(open_file(1, Text("/dev/full"), Text("O")), 75);
}

class CloseTest : public FileTest {};

TEST_F(CloseTest, ClosingFreesTheNumberAndANumberNotOpenIsNoError) {
    close_file(7);  // never opened: nothing happens
    open_file(7, Text("A.TXT"), Text("O"));
    close_file(7);
    close_file(7);
    // Error 52 shows that the close made the runtime forget the number; the text does not reach
    // A.TXT.
    EXPECT_RUNTIME_ERROR(write_text(7, Text("x")), 52);
    open_file(7, Text("B.TXT"), Text("O"));  // the number is free again
    write_text(7, Text("b"));
    close_file(7);
    EXPECT_EQ(file_bytes_or_empty("B.TXT"), "b");
}

TEST_F(CloseTest, CloseAllFilesClosesEveryNumber) {
    write_file("IN.TXT", "a\r\n");
    open_file(1, Text("IN.TXT"), Text("I"));
    open_file(2, Text("OUT.TXT"), Text("O"));
    close_all_files();
    EXPECT_RUNTIME_ERROR(read_item(1), 52);
    EXPECT_RUNTIME_ERROR(end_line(2), 52);
    // Both numbers open again without error 55, so close_all_files freed them and did not merely
    // block their use.
    open_file(1, Text("IN.TXT"), Text("I"));
    open_file(2, Text("OUT.TXT"), Text("O"));
}

class DeviceTest : public FileTest {
  protected:
    // The writer is a runtime-wide setting, so it would outlive the test and go on filling
    // screen_bytes. Clearing it here also covers a test that ends early.
    void TearDown() override {
        set_screen_device_writer(nullptr);
        FileTest::TearDown();
    }
};

// record_screen is a plain function with no object to hold state, so it collects into this global.
// A test has to clear it before it starts.
std::string screen_bytes;
void record_screen(std::string_view bytes) {
    screen_bytes += bytes;
}

TEST_F(DeviceTest, NullIsEmptyForInputAndSwallowsOutput) {
    open_file(1, Text("NULL:"), Text("I"));
    // The end test gives -1 at the end and 0 before it. The null device is at its end as soon as
    // it is opened.
    EXPECT_EQ(at_end_of_file(1), -1);
    EXPECT_RUNTIME_ERROR(read_item(1), 62);
    open_file(2, Text("null:anything"), Text("O"));
    write_text(2, Text("gone"));
    end_line(2);
    close_all_files();
    EXPECT_TRUE(fs::is_empty(directory_.path())) << "a device made a file";
}

TEST_F(DeviceTest, ScreenWritesThroughTheRegisteredWriter) {
    screen_bytes.clear();
    open_file(1, Text("SCRN:"), Text("O"));
    write_text(1, Text("before"));  // no console yet: discarded
    // The number was opened before a writer existed, and the later writes still reach it, so the
    // writer is looked up when writing and not when opening. The discarded text is not delivered
    // afterwards either.
    set_screen_device_writer(record_screen);
    write_text(1, Text("Hi"));
    end_line(1);
    EXPECT_EQ(screen_bytes, "Hi\r\n");
    open_file(2, Text("scrn:"), Text("I"));
    // The screen opens for input without complaint; the error comes with the first read.
    EXPECT_RUNTIME_ERROR(read_item(2), 57);
    EXPECT_TRUE(fs::is_empty(directory_.path())) << "a device made a file";
}

TEST_F(DeviceTest, TheOtherDevicesRefuseUseWith57) {
    const char* names[] = {"KYBD:", "LPT1:", "LPT2:", "LPT3:", "COM1:", "COM2:", "com1:9600"};
    for (const char* name : names) {
        // Opening these devices succeeds in both modes. The 57 comes from each use, and the number
        // stays open after it, which is why close_file has to free it before the next open.
        open_file(1, Text(name), Text("O"));
        EXPECT_RUNTIME_ERROR(write_text(1, Text("x")), 57) << name;
        EXPECT_RUNTIME_ERROR(end_line(1), 57) << name;
        close_file(1);
        open_file(1, Text(name), Text("I"));
        EXPECT_RUNTIME_ERROR(read_item(1), 57) << name;
        EXPECT_RUNTIME_ERROR(at_end_of_file(1), 57) << name;
        close_file(1);
    }
    // Only the first five characters name a device.
    open_file(1, Text("COM3:"), Text("O"));
    close_file(1);
    // COM3: looks like a device name but is not one of the runtime's, so a host file is made with
    // the colon in its name.
    EXPECT_TRUE(fs::exists("COM3:"));
}

// What stands under a file's name, and what opening it does. Nothing here
// may wait: a FIFO with nobody at its other end is refused at once.
class HostFileKindTest : public FileTest {};

// An ASSERT macro needs a function that returns void. When it fails it marks the test as failed
// and leaves this helper, but the test itself goes on.
void make_fifo(const char* name) {
    ASSERT_EQ(::mkfifo(name, 0600), 0);
}

// Binding a local socket to a path is what makes the socket file. The name is relative to the
// test's directory, which keeps it within the short fixed size of sun_path.
void make_socket(const char* name) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(listener);  // the socket file stays
}

TEST_F(HostFileKindTest, InputMustBeARegularFileOrALinkToOne) {
    write_file("REAL.TXT", "x\r\n");
    fs::create_symlink("REAL.TXT", "LINK.TXT");
    fs::create_directory("DIR.TXT");
    // A plain blocking open of a FIFO for reading waits for a writer. With none here, a runtime
    // that opened it that way would hang the test rather than fail it.
    make_fifo("FIFO.TXT");
    fs::create_symlink("FIFO.TXT", "TOFIFO.TXT");
    make_socket("SOCKET.TXT");
    fs::create_symlink("/dev/zero", "ZERO.TXT");
    struct Case {
        const char* name;
        int error;  // 0: opens and reads "x"
        const char* rule;
    };
    const Case cases[] = {
        {"REAL.TXT", 0, "a regular file"},
        {"LINK.TXT", 0, "a symlink to a regular file is followed"},
        {"DIR.TXT", 75, "a directory"},
        {"FIFO.TXT", 75, "a FIFO nobody writes: refused, not waited on"},
        {"TOFIFO.TXT", 75, "a symlink to a FIFO"},
        {"SOCKET.TXT", 75, "a socket"},
        {"ZERO.TXT", 75, "a device: /dev/zero would never end"},
        {"/dev/zero", 75, "a device by its host path"},
        {"NULL:", 0, "the runtime's own null device stays a device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        if (c.error != 0) {
            EXPECT_RUNTIME_ERROR(open_file(1, Text(c.name), Text("I")), c.error);
            continue;
        }
        open_file(1, Text(c.name), Text("I"));
        // The null device has no item to read, so only the regular files are checked for \"x\".
        // After that both kinds must be at their end. Comparing as string_view compares the
        // characters, not the pointers.
        if (std::string_view(c.name) != "NULL:") {
            EXPECT_EQ(read_item(1).bytes(), "x");
        }
        EXPECT_EQ(at_end_of_file(1), -1);
        close_file(1);
    }
}

TEST_F(HostFileKindTest, OutputIsNeverWrittenThroughALinkOrIntoASpecialFile) {
    write_file("TARGET.TXT", "keep\r\n");
    fs::create_symlink("TARGET.TXT", "LINK.TXT");
    // Creating a file through a dangling link would make the link's target, so the absence of
    // MISSING.TXT below proves that the link was not followed.
    fs::create_symlink("MISSING.TXT", "DANGLING.TXT");
    make_fifo("FIFO.TXT");
    const char* names[] = {"LINK.TXT", "DANGLING.TXT", "FIFO.TXT"};
    for (const char* mode : {"O", "A"}) {
        for (const char* name : names) {
            SCOPED_TRACE(std::string(name) + " mode " + mode);
            EXPECT_RUNTIME_ERROR(open_file(2, Text(name), Text(mode)), 75);
        }
    }
    EXPECT_EQ(file_bytes_or_empty("TARGET.TXT"), "keep\r\n");
    EXPECT_FALSE(fs::exists("MISSING.TXT"));
    // The link must also survive as a link, and not be swapped for a regular file of the same
    // name.
    EXPECT_TRUE(fs::is_symlink("LINK.TXT"));
}

// The host lets root write a file whatever its permission bits say, so waiting for the host's open
// to fail would not be enough. The refusal has to come from looking at the bits.
TEST_F(HostFileKindTest, AReadOnlyFileIsRefusedEvenToRoot) {
    write_file("FINAL.TXT", "stale\r\n");
    fs::permissions("FINAL.TXT",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (const char* mode : {"O", "A", "R"}) {
        SCOPED_TRACE(mode);
        EXPECT_RUNTIME_ERROR(open_file(2, Text("Final.txt"), Text(mode)), 75);
    }
    EXPECT_EQ(file_bytes_or_empty("FINAL.TXT"), "stale\r\n");
}

TEST_F(HostFileKindTest, NewFilesAre0600AndOwnerWritableWhateverTheUmask) {
    // With mask 0 nothing is taken away, so the runtime must itself ask for no more than 0600.
    // With 0277 a request for 0600 would leave 0400, and with 0777 it would leave 0, so the mode
    // cannot depend on the creating open alone.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        // The mask belongs to the whole process, so it is put back right after the open and covers
        // only the creation of the file.
        const mode_t previous = ::umask(mask);
        open_file(2, Text("FINAL.TXT"), Text("O"));
        ::umask(previous);
        write_text(2, Text("caller"));
        close_file(2);
        struct stat status {};
        ASSERT_EQ(::stat("FINAL.TXT", &status), 0);
        // The caller's data lies in a shared directory for a while: only
        // its owner reads it, and the next run may write it again.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        // A second open for output shows that the owner's write bit is really there: a file left
        // at 0400 would be refused with 75.
        open_file(2, Text("FINAL.TXT"), Text("O"));
        close_file(2);
        // An existing file keeps its mode when it is emptied, so the next mask needs the file gone
        // to test a new one.
        fs::remove("FINAL.TXT");
    }
}

// The errors below need a limit of the process, so each runs in a child
// that ends through the default handler with the error number as its status.
class HostLimitDeathTest : public FileTest {};

// Sets the soft and the hard limit together. An unprivileged process cannot raise a hard limit
// again, so this belongs in a child process. A failure aborts, which ends the child by a signal
// and so cannot pass for an expected exit status.
void limit_resource(int resource, rlim_t value) {
    const rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) {
        std::abort();
    }
}

TEST_F(HostLimitDeathTest, AShortWriteIsError61AndKeepsWhatWasWritten) {
    // The limit leaves room for 10 of the 16 bytes. SIGXFSZ is ignored because its default action
    // would kill the child before the runtime could report the failed write.
    EXPECT_EXIT(
        {
            testing::use_default_error_handler();
            std::signal(SIGXFSZ, SIG_IGN);
            limit_resource(RLIMIT_FSIZE, 10);
            open_file(1, Text("BIG.TXT"), Text("O"));
            write_text(1, Text("0123456789ABCDEF"));
        },
        ::testing::ExitedWithCode(61), "");
    // The child worked in the same directory, so the parent can check the bytes that got out
    // before the error.
    EXPECT_EQ(file_bytes_or_empty("BIG.TXT"), "0123456789");
}

TEST_F(HostLimitDeathTest, RunningOutOfHandlesIsError67) {
    // With 16 descriptors, some of them taken by the standard streams, the 32 opens cannot all
    // succeed. NULL.TXT is an ordinary file, as its fifth character is a dot and not a colon, so
    // each open needs a descriptor of its own.
    EXPECT_EXIT(
        {
            testing::use_default_error_handler();
            limit_resource(RLIMIT_NOFILE, 16);
            for (std::int16_t number = 1; number <= 32; ++number) {
                open_file(number, Text("NULL.TXT"), Text("A"));
            }
        },
        ::testing::ExitedWithCode(67), "");
}

TEST_F(HostLimitDeathTest, AMissingFileEndsTheProgramWith53) {
    // The default handler ends the child inside open_file. Should the call return instead, the
    // block would run to its end and EXPECT_EXIT would fail.
    EXPECT_EXIT(
        {
            testing::use_default_error_handler();
            open_file(1, Text("KE-VORTA.CFG"), Text("I"));
        },
        ::testing::ExitedWithCode(53), "");
}

class MemoryFilesTest : public FileTest {
  protected:
    // The runtime is given a pointer to a table that is local to the test. Detaching it here keeps
    // that pointer from outliving the table when the test is left early.
    void TearDown() override {
        detail::use_memory_files(nullptr);
        FileTest::TearDown();
    }
};

// The same steps on the host's files and on files in memory: every step
// ends the same way (its error number, or what it read), and the files hold
// the same bytes afterwards.
std::vector<std::string> run_file_steps() {
    std::vector<std::string> outcomes;
    // Turns an action into one line of the result: the text it returns or its error number. The
    // cleanup after an error matters: when the fifth step fails with 75, number 1 is still open,
    // and the sixth step opens it again.
    auto step = [&outcomes](auto&& action) {
        try {
            outcomes.push_back(action());
        } catch (const testing::RaisedError& raised) {
            close_all_files_after_error();
            outcomes.push_back("error " + std::to_string(raised.number));
        }
    };
    step([] {
        open_file(1, Text("one.txt"), Text("O"));
        write_text(1, Text("A,B"));
        end_line(1);
        close_file(1);
        return std::string("written");
    });
    step([] {
        open_file(1, Text("ONE.TXT"), Text("A"));
        write_text(1, Text("\"C\""));
        close_file(1);
        return std::string("appended");
    });
    // The file now holds A,B and a line end, then a quoted C with no line end. The closing quote
    // ends the last item, so the loop gives [A][B][C] and no error 62.
    step([] {
        open_file(1, Text("One.Txt"), Text("I"));
        std::string items;
        while (at_end_of_file(1) == 0) {
            items += "[" + read_item(1).bytes() + "]";
        }
        close_file(1);
        return items;
    });
    step([] {
        open_file(1, Text("MISSING.TXT"), Text("I"));
        return std::string("opened a missing file");
    });
    step([] {
        open_file(1, Text("ONE.TXT"), Text("I"));
        open_file(2, Text("one.txt"), Text("O"));
        return std::string("emptied a file being read");
    });
    step([] {
        open_file_replacing(3, Text("TWO.TXT"));
        write_text(3, Text("new"));
        close_file(3);
        open_file(1, Text("TWO.TXT"), Text("O"));
        close_file(1);
        return std::string("replaced, then emptied");
    });
    return outcomes;
}

TEST_F(MemoryFilesTest, OpenReadWriteAndFailAsTheHostsFilesDo) {
    const std::vector<std::string> on_disk = run_file_steps();
    EXPECT_EQ(on_disk, (std::vector<std::string>{"written", "appended", "[A][B][C]", "error 53",
                                                 "error 75", "replaced, then emptied"}));
    // The table starts empty, just as the directory did before the first run. The host's files
    // from that run stay on disk for the comparison below.
    detail::MemoryFiles files;
    detail::use_memory_files(&files);
    const std::vector<std::string> in_memory = run_file_steps();
    detail::use_memory_files(nullptr);
    EXPECT_EQ(in_memory, on_disk);
    // The two entries are ONE.TXT and TWO.TXT. The failed open of MISSING.TXT must not add a
    // third.
    ASSERT_EQ(files.size(), 2u);
    for (const auto& [name, contents] : files) {
        EXPECT_EQ(contents, file_bytes_or_empty(name)) << name;
    }
    EXPECT_FALSE(fs::exists("MISSING.TXT"));
}

}  // namespace
}  // namespace kevorta
