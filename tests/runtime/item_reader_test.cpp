// Reading a text file item by item, and the end-of-file test, over raw bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/file_record.h"
#include "runtime/files.h"
#include "tests/runtime/file_fixtures.h"

namespace kevorta {
namespace {

using testing::FileTest;
using testing::RaisedError;

// Every item up to the end of the file (tested before each read, as the
// door reads its template), or up to the first error.
struct Reading {
    // Items read before an error are kept, so a case can expect both: A, CR LF, B gives the item
    // \"A\" and error 62.
    std::vector<std::string> items;
    int error = 0;  // 0: the loop ended at the end of the file
};

// The bytes come from a file on disk, as the programs read them, or from
// memory, as the fuzz targets hand them over: both must read the same.
enum class Source { disk, memory };

// Uses file number 1 for both sources and closes it before returning, also after an error, so it
// can be called again and again. The caller must not have number 1 open.
Reading read_until_end(const std::string& bytes, Source source = Source::disk) {
    Reading reading;
    if (source == Source::disk) {
        testing::write_file("FIXTURE.TXT", bytes);
        open_file(1, Text("FIXTURE.TXT"), Text("I"));
    } else {
        detail::open_memory_input(1, bytes);
    }
    try {
        while (at_end_of_file(1) == 0) {
            reading.items.push_back(read_item(1).bytes());
        }
    } catch (const RaisedError& raised) {
        reading.error = raised.number;
        // The error does not move past the end.
        EXPECT_EQ(at_end_of_file(1), -1) << "after error " << raised.number;
    }
    close_file(1);
    return reading;
}

struct Case {
    std::string bytes;
    std::vector<std::string> items;
    int error;
    const char* rule;
};

// Runs each row from disk and from memory against the same expectation. EXPECT lets the remaining
// rows run after a mismatch, and the message names the rule and the source.
void expect_readings(const std::vector<Case>& cases) {
    for (const auto& row : cases) {
        for (const Source source : {Source::disk, Source::memory}) {
            const Reading reading = read_until_end(row.bytes, source);
            const char* from = source == Source::disk ? " (disk)" : " (memory)";
            EXPECT_EQ(reading.items, row.items) << row.rule << from;
            EXPECT_EQ(reading.error, row.error) << row.rule << from;
        }
    }
}

class ItemReaderTest : public FileTest {};

// In \"AB\" the end comes before a terminator, so the two bytes are dropped and the result is 62
// with no item. The literals with 1Ah are split in two because B is a hex digit and would
// otherwise be taken into the escape.
TEST_F(ItemReaderTest, TheSevenExampleByteSequences) {
    expect_readings({
        {"AB  , C\r\n",
         {"AB  ", "C"},
         0,
         "trailing spaces belong to the item, leading ones do not"},
        {"  \r\nD\r\n", {"", "D"}, 0, "a line of spaces is an empty item"},
        {"A\n\n\nB\n", {"A", "B"}, 0, "LF line ends swallow the blank lines"},
        {"\"A,B\" ,C\r\n",
         {"A,B", "C"},
         0,
         "a comma inside quotes; blanks then a comma after them"},
        {"\tA\r\n", {"\tA"}, 0, "a tab is not skipped"},
        {"AB", {}, 62, "the end of the file inside an item"},
        {"A\x1A"
         "B\r\n",
         {},
         62,
         "a 1Ah ends the file"},
    });
}

// A break that starts with LF takes one following CR or LF with it, and then any further LFs. In
// A, LF, CR, CR, LF, B the first LF CR is one break; the CR LF left over ends an empty item. A
// lone space after the last break is still a byte, so the end test gives 0 and the read then meets
// the end.
TEST_F(ItemReaderTest, LineBreaks) {
    expect_readings({
        {"A\r\n\r\nB\r\n", {"A", "", "B"}, 0, "CR LF: a blank line is an empty item"},
        {"A\rB\r", {"A", "B"}, 0, "CR alone ends a line"},
        {"A\n\rB\n", {"A", "B"}, 0, "LF CR ends one line"},
        {"A\n\r\r\nB\n", {"A", "", "B"}, 0, "LF CR, then CR LF is the next line"},
        {"A\r\r\nB\r\n", {"A", "", "B"}, 0, "CR, then CR LF: an empty item between"},
        {"A\r\n\n\n\nB\r\n", {"A", "B"}, 0, "after a CR every LF is consumed"},
        {"A\n\n\r\nB\n", {"A", "", "B"}, 0, "LF LF, then CR LF: one more line"},
        {"\r\n", {""}, 0, "a file of one blank line"},
        {"A,B,\r\n", {"A", "B", ""}, 0, "a comma before the line end leaves an empty item"},
        {"A,\r\n", {"A", ""}, 0, "a comma then the line end"},
        {"A\r\nB", {"A"}, 62, "the last line without a line break cannot be read"},
        {"A\r\n ", {"A"}, 62, "spaces after the last line break: not at the end"},
        {"A\r\n\x1A"
         "B\r\n",
         {"A"},
         0,
         "a 1Ah right after a line break is the end"},
    });
}

// The closing quote completes the item, and the blanks, then one comma or line break, are consumed
// with it. That is why trailing blanks after a quoted item leave the file at its end, while blanks
// after a line break lead to 62.
TEST_F(ItemReaderTest, QuotedItems) {
    expect_readings({
        {"\"A\r\nB\",C\r\n", {"A\r\nB", "C"}, 0, "a quoted item runs over the line end"},
        {"\"\"\r\n", {""}, 0, "an empty quoted item"},
        {"\"A\" \tB\r\n", {"A", "B"}, 0, "blanks and tabs after the closing quote are skipped"},
        {"\"A\"B,C\r\n", {"A", "B", "C"}, 0, "another byte after the quote starts the next item"},
        {"\"A\"\n\nB\n", {"A", "B"}, 0, "a line break after the quote is consumed as one"},
        {"\"A\"   ", {"A"}, 0, "the end while skipping blanks after the quote is no error"},
        {"\"A\"", {"A"}, 0, "the end right after the closing quote is no error"},
        {"\"A,B\r\n", {}, 62, "the end before the closing quote"},
        {"A\"B,C\r\n", {"A\"B", "C"}, 0, "a quote that is not first is an ordinary byte"},
        {"  \"A\"\r\n", {"A"}, 0, "leading spaces before the quote are skipped"},
        {"\t\"A\"\r\n", {"\t\"A\""}, 0, "a tab before the quote makes it an unquoted item"},
    });
}

// The cut comes before the reader looks at byte 256. After 255 quoted bytes the closing quote is
// therefore still unread: the next read takes it as an opening quote, collects the CR LF as text
// and meets the end, which gives 62.
TEST_F(ItemReaderTest, ItemsStopAt255BytesWithoutConsumingTheTerminator) {
    const std::string first(255, 'x');
    const std::string rest(45, 'y');
    expect_readings({
        {first + rest + "\r\n", {first, rest}, 0, "a 300-byte line: 255 bytes, then the other 45"},
        {first + "   " + rest + "\r\n", {first, rest}, 0, "the next item skips spaces again"},
        {first + "\r\n", {first, ""}, 0, "exactly 255: the line break then ends an empty item"},
        {first + ",A\r\n", {first, "", "A"}, 0, "exactly 255: the comma ends an empty item"},
        {"\"" + first + "\"\r\n",
         {first},
         62,
         "a quoted item stops too; its closing quote opens a new quoted item that meets the end"},
        {"\"" + first + "\"\",A\r\n",
         {first, "", "A"},
         0,
         "the quote after 255 quoted bytes opens the next, quoted item"},
        {std::string(254, 'x') + "\r\n", {std::string(254, 'x')}, 0, "254 bytes are one item"},
    });
}

TEST_F(ItemReaderTest, TheEndMarkAndTheBlocksOf128Bytes) {
    // A file is read in blocks of 128; items and the end must not depend on
    // where a block ends.
    const std::string line(126, 'a');  // with CR LF exactly one block
    // With 127 bytes of text the CR is the last byte of the first block and the LF the first of
    // the second, so the reader has to look into the next block before it can finish the break. A
    // file of exactly 128 bytes needs the same look ahead to be known as ended.
    expect_readings({
        {line + "\r\n", {line}, 0, "a file of exactly one block ends after its last item"},
        {line + "\r\n" + "B\r\n", {line, "B"}, 0, "an item in the second block"},
        {line + "\r\n\x1A"
                "B\r\n",
         {line},
         0,
         "a 1Ah first in the second block ends the file"},
        {std::string(127, 'a') + "\r\nB\r\n",
         {std::string(127, 'a'), "B"},
         0,
         "a CR LF split across two blocks is one break"},
        {std::string(127, 'a') + "\x1A", {}, 62, "a 1Ah as the last byte of a full block"},
        {std::string(200, 'q') + "\r\n", {std::string(200, 'q')}, 0, "an item across two blocks"},
        {"", {}, 0, "an empty file is at its end at once"},
        {"\x1A", {}, 0, "a 1Ah first is the end at once"},
    });
}

TEST_F(ItemReaderTest, ReadingAtTheEndIsError62AndStaysThere) {
    testing::write_file("EMPTY.TXT", "");
    open_file(1, Text("EMPTY.TXT"), Text("I"));
    EXPECT_EQ(at_end_of_file(1), -1);
    // The failed read leaves the number open, so a second one gives 62 again and not the 52 of a
    // closed number.
    EXPECT_RUNTIME_ERROR(read_item(1), 62);
    EXPECT_RUNTIME_ERROR(read_item(1), 62);
    EXPECT_EQ(at_end_of_file(1), -1);
}

TEST_F(ItemReaderTest, TheEndTestIsFalseWhileBytesRemainAndReadsNothing) {
    testing::write_file("TWO.TXT", "A\r\nB\r\n");
    open_file(1, Text("TWO.TXT"), Text("I"));
    EXPECT_EQ(at_end_of_file(1), 0);
    EXPECT_EQ(at_end_of_file(1), 0);  // asking twice changes nothing
    EXPECT_EQ(read_item(1).bytes(), "A");
    EXPECT_EQ(at_end_of_file(1), 0);
    EXPECT_EQ(read_item(1).bytes(), "B");
    EXPECT_EQ(at_end_of_file(1), -1);
}

TEST_F(ItemReaderTest, ADropFileLineWithACommaMovesEveryLaterItem) {
    // Items by count, as the door reads DOOR.SYS, without testing the end.
    testing::write_file("DOOR.SYS", "COM1:\r\n2400\r\nSMITH, JOHN\r\nBOSTON\r\n");
    open_file(1, Text("DOOR.SYS"), Text("I"));
    // Four lines give five items, because the comma splits the third. BOSTON is the fourth line
    // but arrives as the fifth item.
    const char* expected[] = {"COM1:", "2400", "SMITH", "JOHN", "BOSTON"};
    for (const char* item : expected) {
        EXPECT_EQ(read_item(1).bytes(), item);
    }
    EXPECT_RUNTIME_ERROR(read_item(1), 62);
}

// The reads alternate between the numbers, so each must keep its own position. Number 1 reaching
// its end must not affect the item still waiting on number 2.
TEST_F(ItemReaderTest, TwoFilesAreReadIndependently) {
    testing::write_file("ONE.TXT", "1a\r\n1b\r\n");
    testing::write_file("TWO.TXT", "2a,2b\r\n");
    open_file(1, Text("ONE.TXT"), Text("I"));
    open_file(2, Text("TWO.TXT"), Text("I"));
    EXPECT_EQ(read_item(1).bytes(), "1a");
    EXPECT_EQ(read_item(2).bytes(), "2a");
    EXPECT_EQ(read_item(1).bytes(), "1b");
    EXPECT_EQ(at_end_of_file(1), -1);
    EXPECT_EQ(at_end_of_file(2), 0);
    EXPECT_EQ(read_item(2).bytes(), "2b");
}

}  // namespace
}  // namespace kevorta

namespace kevorta {
namespace {

// The item rules over the whole file held in memory, with no blocks: what
// the block-wise reader must agree with wherever the blocks end.
class WholeFileModel {
  public:
    // Without a 1Ah, find gives the largest size_t, and min then picks the length of the file.
    // Members are initialised in declaration order, so bytes_ must stay declared before end_,
    // which is worked out from it.
    explicit WholeFileModel(std::string bytes)
        : bytes_(std::move(bytes)), end_(std::min(bytes_.find('\x1A'), bytes_.size())) {}

    // The loop condition plays the part of at_end_of_file. The model can fail in one way only, by
    // meeting the end inside an item, so the error is 62; the unfinished item is not added.
    Reading read_until_end() {
        Reading reading;
        while (position_ < end_) {
            std::string item;
            if (!read_item(item)) {
                reading.error = 62;
                return reading;
            }
            reading.items.push_back(item);
        }
        return reading;
    }

  private:
    // Looks at the next byte without moving, or gives -1 at the end. The cast to unsigned char
    // keeps a byte FFh at 255, so it cannot be mistaken for the end.
    int next() const {
        return position_ < end_ ? static_cast<unsigned char>(bytes_[position_]) : -1;
    }

    // Must be called with a CR or LF next. After an LF one CR or LF is taken as its partner, and
    // then the loop takes every LF that follows. LF LF CR LF thus loses its first two bytes here
    // and keeps CR LF for the next item.
    void line_break() {
        const int first = next();
        ++position_;
        if (first == '\n' && (next() == '\r' || next() == '\n')) {
            ++position_;
        }
        while (next() == '\n') {
            ++position_;
        }
    }

    // Returns false when the end comes before the item is complete; item may then hold part of the
    // text. Only spaces are skipped in front, so a tab becomes the first byte of an unquoted item.
    bool read_item(std::string& item) {
        while (next() == ' ') {
            ++position_;
        }
        if (next() < 0) {
            return false;
        }
        const bool quoted = next() == '"';
        if (quoted) {
            ++position_;
        }
        // The length is tested before the next byte is looked at, so a full item leaves its
        // terminator, or closing quote, for the next call.
        while (item.size() < 255) {
            const int byte = next();
            if (byte < 0) {
                return false;
            }
            if (quoted && byte == '"') {
                ++position_;
                // Another byte than a comma or line break after the blanks is left in place and
                // starts the next item. Reaching the end here is no error, as the item is already
                // complete.
                while (next() == ' ' || next() == '\t') {
                    ++position_;
                }
                if (next() == ',') {
                    ++position_;
                } else if (next() == '\r' || next() == '\n') {
                    line_break();
                }
                return true;
            }
            if (!quoted && byte == ',') {
                ++position_;
                return true;
            }
            if (!quoted && (byte == '\r' || byte == '\n')) {
                line_break();
                return true;
            }
            item += static_cast<char>(byte);
            ++position_;
        }
        return true;
    }

    std::string bytes_;
    std::size_t end_;
    std::size_t position_ = 0;
};

TEST_F(ItemReaderTest, AgreesWithTheWholeFileModelWhereverBlocksEnd) {
    // Files of the bytes that matter, long enough to cross several blocks,
    // from a fixed seed so a failure repeats.
    const char alphabet[] = {'A', 'A', 'A', 'A', ' ', '\t', ',', '"', '\r', '\n', '\x1A'};
    std::uint32_t seed = 12345;
    // A linear congruential generator whose unsigned arithmetic wraps at 32 bits by definition.
    // The upper 16 bits are used because the low bits of such a generator repeat quickly. The
    // bound must not be zero.
    auto random = [&seed](std::uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const std::uint32_t length = random(700);
        const bool rare_end_mark = random(2) == 0;
        while (bytes.size() < length) {
            char byte = alphabet[random(sizeof alphabet)];
            // In about half of the rounds 19 of 20 end marks are turned into A. Otherwise a mark
            // would often come early and few files would be read past their first block.
            if (byte == '\x1A' && rare_end_mark && random(20) != 0) {
                byte = 'A';
            }
            if (byte == 'A' && random(8) == 0) {
                // The run may be empty, in which case the loop just draws again, or may carry the
                // file beyond the chosen length.
                bytes.append(random(300), 'A');  // long items reach the 255-byte cut
            } else {
                bytes += byte;
            }
        }
        const Reading expected = WholeFileModel(bytes).read_until_end();
        const Reading actual = read_until_end(bytes);
        // ASSERT stops at the first round that differs. The fixed seed makes that round come out
        // the same in the next run.
        ASSERT_EQ(actual.items, expected.items) << "round " << round;
        ASSERT_EQ(actual.error, expected.error) << "round " << round;
        const Reading from_memory = read_until_end(bytes, Source::memory);
        ASSERT_EQ(from_memory.items, expected.items) << "round " << round << " (memory)";
        ASSERT_EQ(from_memory.error, expected.error) << "round " << round << " (memory)";
    }
}

TEST_F(ItemReaderTest, BytesInMemoryOpenLikeAFileAndCloseTheSameWay) {
    const std::string bytes = "A,B\r\n";
    detail::open_memory_input(2, bytes);
    // The failure line is reached only if the second open raises nothing. The handler checks that
    // the number is refused as busy, as it is for a file opened by name.
    try {
        detail::open_memory_input(2, bytes);
        ADD_FAILURE() << "a number opened twice";
    } catch (const RaisedError& raised) {
        EXPECT_EQ(raised.number, 55);
    }
    try {
        open_file(2, Text("OTHER.TXT"), Text("O"));
        ADD_FAILURE() << "a memory input's number opened again by name";
    } catch (const RaisedError& raised) {
        EXPECT_EQ(raised.number, 55);
    }
    // The first item is still there, so the two refused opens did not disturb the input that holds
    // the number.
    EXPECT_EQ(read_item(2).bytes(), "A");
    close_file(2);
    // After the close no record is found for the number, so an input from memory is released by
    // the same close_file as a file on disk.
    EXPECT_EQ(detail::find_open_file(2), nullptr);
}

}  // namespace
}  // namespace kevorta
