// The keyboard line: a prompt, one edited line of at most 255 bytes, and the
// items taken from it.

#include <cerrno>

#include "runtime/console.h"
#include "runtime/console_screen.h"
#include "runtime/host/descriptor_io.h"

namespace kevorta {
namespace {

constexpr int line_limit = 255;

InputLine line;

void append(unsigned char byte) {
    if (line.length >= line_limit) {
        return;  // keys past the limit are dropped without a sound
    }
    line.buffer[static_cast<std::size_t>(line.length)] = byte;
    ++line.length;
    write_char(byte);
}

// Removes the last byte and erases it on the screen: left, blank, left.
void erase_last() {
    if (line.length == 0) {
        return;
    }
    --line.length;
    write_char(29);
    write_char(' ');
    write_char(29);
}

void read_from_keyboard(ConsoleDisplay& display) {
    ScreenModel& model = screen_model();
    for (;;) {
        const host::Key key = display.read_key(model);
        if (key.character == host::key_backspace ||
            (key.character == 0 && key.scan == host::scan_left_arrow)) {
            erase_last();
        } else if (key.character == host::key_escape) {
            while (line.length > 0) {
                erase_last();
            }
        } else if (key.character == host::key_enter) {
            return;
        } else {
            append(key.character);  // keys without a character give byte 0
        }
    }
}

// Without a terminal the line comes from standard input, so the setup can be
// driven by a script: bytes up to LF, CR dropped, the same limit and echo.
// The end of input ends the line too: the program never waits for nothing.
// A byte read ahead by standard_input_is_empty, given to the next line.
int byte_read_ahead = -1;

long read_standard_input_byte(unsigned char& byte) {
    if (byte_read_ahead >= 0) {
        byte = static_cast<unsigned char>(byte_read_ahead);
        byte_read_ahead = -1;
        return 1;
    }
    return host::read_some(0, &byte, 1);
}

void read_from_standard_input() {
    for (;;) {
        unsigned char byte = 0;
        const long count = read_standard_input_byte(byte);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0 || byte == '\n') {
            return;
        }
        if (byte != '\r') {
            append(byte);
        }
    }
}

bool is_item_blank(unsigned char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n';
}

}  // namespace

bool standard_input_is_empty() {
    if (byte_read_ahead >= 0) {
        return false;
    }
    for (;;) {
        unsigned char byte = 0;
        const long count = host::read_some(0, &byte, 1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 1) {
            byte_read_ahead = byte;
            return false;
        }
        return true;  // the end, or nothing that can be read
    }
}

const InputLine& input_line() {
    return line;
}

void input_prompted_line(const Text& prompt, int /*variables*/, bool no_question_mark,
                         bool no_line_end, const CallSite& /*site*/) {
    write_output_operation(prompt.view());
    if (!no_question_mark) {
        write_output_operation("? ");
    }
    line = InputLine{};
    ScreenModel& model = screen_model();
    if (ConsoleDisplay* display = console_display()) {
        model.state.cursor_visible = true;
        display->show(model);
        read_from_keyboard(*display);
        model.state.cursor_visible = false;
        display->show(model);
    } else {
        read_from_standard_input();
    }
    line.buffer[static_cast<std::size_t>(line.length)] = 0;
    line.item_position = 0;
    if (!no_line_end) {
        write_char(13);
    }
}

Text next_input_item(const CallSite& site) {
    const std::size_t length = static_cast<std::size_t>(line.length);
    std::size_t position = static_cast<std::size_t>(line.item_position);
    const auto byte = [](std::size_t index) { return line.buffer[index]; };
    while (position < length && is_item_blank(byte(position))) {
        ++position;
    }
    std::size_t start = position;
    std::size_t end = position;
    if (position < length && byte(position) == '"') {
        start = position + 1;
        end = start;
        while (end < length && byte(end) != '"') {
            ++end;
        }
        position = end;
        if (position < length) {
            ++position;  // the closing quote
            while (position < length && is_item_blank(byte(position))) {
                ++position;
            }
        }
    } else {
        while (end < length && byte(end) != ',') {
            ++end;
        }
        position = end;
    }
    if (position < length && byte(position) == ',') {
        ++position;
    }
    line.item_position = static_cast<std::int16_t>(position);
    const char* bytes = reinterpret_cast<const char*>(line.buffer.data());
    return Text(std::string_view(bytes + start, end - start), site);
}

}  // namespace kevorta
