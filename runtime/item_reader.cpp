// read_item: a text file read as items separated by commas and line breaks.
#include <array>

#include "runtime/file_record.h"
#include "runtime/files.h"

namespace kevorta {
namespace {

using detail::FileRecord;

constexpr std::size_t max_item_length = 255;
constexpr unsigned char space = 0x20;
constexpr unsigned char tab = 0x09;
constexpr unsigned char quote = 0x22;
constexpr unsigned char comma = 0x2C;
constexpr unsigned char carriage_return = 0x0D;
constexpr unsigned char line_feed = 0x0A;

bool is_line_end(unsigned char byte) {
    return byte == carriage_return || byte == line_feed;
}

// CR then any LFs; or LF, one more CR or LF, then any LFs. Meeting the end
// here is no error: the end mark is neither CR nor LF.
void consume_line_break(FileRecord& file, const CallSite& site) {
    const unsigned char first = file.next_byte();
    file.advance(site);
    if (first == line_feed && is_line_end(file.next_byte())) {
        file.advance(site);
    }
    while (file.next_byte() == line_feed) {
        file.advance(site);
    }
}

// After a closing quote: blanks, then a comma or a line break if one is there.
void consume_after_quote(FileRecord& file, const CallSite& site) {
    while (file.next_byte() == space || file.next_byte() == tab) {
        file.advance(site);
    }
    if (file.next_byte() == comma) {
        file.advance(site);
    } else if (is_line_end(file.next_byte())) {
        consume_line_break(file, site);
    }
}

// The item's bytes, collected in one scratch area for all reads.
std::array<char, max_item_length> scratch;

}  // namespace

Text read_item(std::int16_t number, const CallSite& site) {
    FileRecord* file = detail::find_open_file(number);
    if (file == nullptr) {
        raise_error(error::bad_file_number, site);
    }
    if (file->mode != 'I') {
        raise_error(error::bad_file_mode, site);
    }
    if (file->kind != detail::FileKind::disk && file->kind != detail::FileKind::null_device) {
        raise_error(error::device_io_error, site);
    }
    while (file->next_byte() == space) {
        file->advance(site);
    }
    if (file->at_logical_end()) {
        raise_error(error::input_past_end, site);
    }
    std::size_t length = 0;
    if (file->next_byte() == quote) {
        file->advance(site);
        while (true) {
            if (file->at_logical_end()) {
                raise_error(error::input_past_end, site);
            }
            const unsigned char byte = file->next_byte();
            file->advance(site);
            if (byte == quote) {
                consume_after_quote(*file, site);
                break;
            }
            scratch[length++] = static_cast<char>(byte);
            if (length == max_item_length) {
                break;  // the item ends at once; the rest is the next item
            }
        }
    } else {
        while (true) {
            if (file->at_logical_end()) {
                raise_error(error::input_past_end, site);
            }
            const unsigned char byte = file->next_byte();
            if (byte == comma) {
                file->advance(site);
                break;
            }
            if (is_line_end(byte)) {
                consume_line_break(*file, site);
                break;
            }
            scratch[length++] = static_cast<char>(byte);
            file->advance(site);
            if (length == max_item_length) {
                break;
            }
        }
    }
    return Text(std::string_view(scratch.data(), length), site);
}

}  // namespace kevorta
