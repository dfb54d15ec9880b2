// Terminals send cursor and function keys as escape sequences (CSI "ESC [",
// SS3 "ESC O", the Linux console's "ESC [ ["); the PC keyboard gives them as
// a scan code with character 0. The key set the console needs is small, so a
// table here serves better than a terminal library that takes over the screen.
#include "runtime/host/keyboard.h"

#include <string_view>

namespace kevorta::host {
namespace {

// PC scan codes of the keys without a character.
constexpr std::uint8_t scan_up = 0x48, scan_down = 0x50, scan_right = 0x4D, scan_home = 0x47,
                       scan_end = 0x4F, scan_insert = 0x52, scan_delete = 0x53, scan_page_up = 0x49,
                       scan_page_down = 0x51, scan_f1 = 0x3B, scan_f11 = 0x85, scan_f12 = 0x86,
                       scan_keypad_5 = 0x4C;

// Cursor-key finals shared by CSI and SS3.
std::uint8_t cursor_final_scan(unsigned char final) {
    switch (final) {
        case 'A':
            return scan_up;
        case 'B':
            return scan_down;
        case 'C':
            return scan_right;
        case 'D':
            return scan_left_arrow;
        case 'E':
            return scan_keypad_5;
        case 'H':
            return scan_home;
        case 'F':
            return scan_end;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return static_cast<std::uint8_t>(scan_f1 + (final - 'P'));
        default:
            return 0;
    }
}

// "ESC [ n ~" keys (VT220 / xterm numbering).
std::uint8_t tilde_scan(int number) {
    switch (number) {
        case 1:
        case 7:
            return scan_home;
        case 2:
            return scan_insert;
        case 3:
            return scan_delete;
        case 4:
        case 8:
            return scan_end;
        case 5:
            return scan_page_up;
        case 6:
            return scan_page_down;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return static_cast<std::uint8_t>(scan_f1 + (number - 11));
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return static_cast<std::uint8_t>(scan_f1 + 5 + (number - 17));
        case 23:
            return scan_f11;
        case 24:
            return scan_f12;
        default:
            return 0;
    }
}

bool is_csi_final(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

}  // namespace

void KeyDecoder::feed(unsigned char byte, std::vector<Key>& keys) {
    if (sequence_.empty()) {
        if (byte == key_escape) {
            sequence_.push_back(static_cast<char>(byte));
            after_carriage_return_ = false;
            return;
        }
        // Enter is CR or LF; the LF of a CR LF pair is the same key press.
        if (byte == '\n' && after_carriage_return_) {
            after_carriage_return_ = false;
            return;
        }
        after_carriage_return_ = byte == '\r';
        if (byte == '\r' || byte == '\n') {
            keys.push_back(Key{key_enter, 0});
        } else if (byte == 0x7F || byte == 0x08) {
            keys.push_back(Key{key_backspace, 0});
        } else {
            keys.push_back(Key{byte, 0});
        }
        return;
    }

    if (sequence_.size() == 1) {
        if (byte == '[' || byte == 'O') {
            sequence_.push_back(static_cast<char>(byte));
            return;
        }
        // Esc followed at once by an ordinary key: two keys.
        sequence_.clear();
        keys.push_back(Key{key_escape, 0});
        feed(byte, keys);
        return;
    }

    if (sequence_[1] == 'O') {
        sequence_.clear();
        finish_ss3(byte, keys);
        return;
    }

    // CSI: parameters and intermediates, then a final byte. The Linux console
    // sends its F1-F5 as "ESC [ [ A".."E".
    if (sequence_ == "\x1b[[") {
        sequence_.clear();
        if (byte >= 'A' && byte <= 'E') {
            keys.push_back(Key{0, static_cast<std::uint8_t>(scan_f1 + (byte - 'A'))});
        }
        return;
    }
    if (sequence_ == "\x1b[" && byte == '[') {
        sequence_.push_back(static_cast<char>(byte));
        return;
    }
    if (byte >= 0x20 && byte <= 0x3F) {
        sequence_.push_back(static_cast<char>(byte));
        if (sequence_.size() > 32) {
            sequence_.clear();  // nothing we know is this long: drop it
        }
        return;
    }
    sequence_.push_back(static_cast<char>(byte));
    if (is_csi_final(byte)) {
        finish_csi(keys);
    } else {
        // A control byte inside a sequence ends it; the byte is a key.
        sequence_.clear();
        feed(byte, keys);
    }
}

void KeyDecoder::finish_csi(std::vector<Key>& keys) {
    std::string_view body(sequence_);
    body.remove_prefix(2);
    const unsigned char final = static_cast<unsigned char>(body.back());
    body.remove_suffix(1);
    std::uint8_t scan = 0;
    if (final == '~') {
        // "n" or "n;modifiers"
        int number = 0;
        std::size_t i = 0;
        for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) {
            number = number * 10 + (body[i] - '0');
            if (number > 1000) {
                break;
            }
        }
        if (i == body.size() || body[i] == ';') {
            scan = tilde_scan(number);
        }
    } else if (final != 'R') {
        // Cursor keys come plain or with "1;modifier"; a late cursor-position
        // report (final R with parameters) is no key, nor is anything with a
        // private-parameter leader such as "<" (mouse) or "?".
        bool plain = body.empty() || (body.size() >= 2 && body.substr(0, 2) == "1;");
        if (plain && body.find_first_of("<=>?") == std::string_view::npos) {
            scan = cursor_final_scan(final);
        }
    }
    sequence_.clear();
    if (scan != 0) {
        keys.push_back(Key{0, scan});
    }
}

void KeyDecoder::finish_ss3(unsigned char final, std::vector<Key>& keys) {
    if (std::uint8_t scan = cursor_final_scan(final); scan != 0) {
        keys.push_back(Key{0, scan});
        return;
    }
    if (final == 'M') {  // keypad Enter in application mode
        keys.push_back(Key{key_enter, 0});
        return;
    }
    // Not a key sequence after all: Esc, then "O" typed, then this byte.
    keys.push_back(Key{key_escape, 0});
    keys.push_back(Key{'O', 0});
    feed(final, keys);
}

void KeyDecoder::expire(std::vector<Key>& keys) {
    if (sequence_ == "\x1b") {
        keys.push_back(Key{key_escape, 0});
    } else if (sequence_ == "\x1b[" || sequence_ == "\x1bO") {
        // Esc followed by a typed "[" or "O" and nothing else.
        keys.push_back(Key{key_escape, 0});
        keys.push_back(Key{static_cast<unsigned char>(sequence_[1]), 0});
    }
    sequence_.clear();
}

}  // namespace kevorta::host
