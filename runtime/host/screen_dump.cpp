/*
 * Turns a screen model into text and writes it to a file without allocating on that path.
 * Formatting goes through a bounded writer into a caller's buffer, and the file writer uses one
 * static buffer, so its calls must not overlap. The string variant shares the same formatter but
 * allocates its own room.
 */
#include "runtime/host/screen_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/host/glyphs.h"

namespace kevorta::host {
namespace {

class BufferWriter {
  public:
    BufferWriter(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    void text(std::string_view bytes) {
        for (const char byte : bytes) {
            put(byte);
        }
    }
    // Digits come out lowest first and are then emitted backwards: 80 is stored as '0', '8' and
    // put as "80". The do loop makes zero print one digit.
    void number(unsigned value) {
        char digits[12];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) {
            put(digits[--count]);
        }
    }
    void hex_byte(unsigned value) {
        constexpr char digits[] = "0123456789abcdef";
        put(digits[(value >> 4) & 0x0F]);
        put(digits[value & 0x0F]);
    }
    // Counts the byte even when it does not fit but stores nothing past the capacity. One lost
    // byte makes result() give 0, so a cut-off dump has no length.
    void put(char byte) {
        if (length_ < capacity_) {
            buffer_[length_] = byte;
        } else {
            overflow_ = true;
        }
        ++length_;
    }
    std::size_t result() const { return overflow_ ? 0 : length_; }

  private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool overflow_ = false;
};

// One buffer for the signal path, where nothing may be allocated.
char dump_buffer[screen_dump_capacity];

}  // namespace

std::size_t format_screen_dump(const ScreenModel& model, char* buffer, std::size_t capacity) {
    BufferWriter out(buffer, capacity);
    const int columns = model.state.columns;
    out.text("screen ");
    out.number(static_cast<unsigned>(columns));
    out.put(' ');
    out.number(model.state.rows);
    out.text("\ncursor ");
    out.number(model.state.cursor_row);
    out.put(' ');
    out.number(model.state.cursor_column);
    out.put('\n');
    // Walks all screen_rows rows whatever state.rows says, while state.columns sets the width and
    // must not exceed screen_max_columns.
    for (int row = 0; row < screen_rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            out.text(cp437_utf8(model.cells[row][column].character));
        }
        out.put('\n');
    }
    for (int row = 0; row < screen_rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            out.hex_byte(model.cells[row][column].attribute);
        }
        out.put('\n');
    }
    return out.result();
}

std::string screen_dump_text(const ScreenModel& model) {
    std::string text(screen_dump_capacity, '\0');
    // Cuts the full-size string to the length used; a result of 0 leaves it empty.
    text.resize(format_screen_dump(model, text.data(), text.size()));
    return text;
}

bool write_screen_dump(const char* path, const ScreenModel& model) {
    const std::size_t length = format_screen_dump(model, dump_buffer, sizeof dump_buffer);
    // The rules of every output file: never through a symbolic link (another
    // user who can write in the directory would aim it at a file of ours),
    // never blocking on a FIFO, the screen holds the caller's name: 0600.
    // Emptied only once it is known to be our own regular file.
    const int fd =
        ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    int refused = 0;
    if (::fstat(fd, &status) != 0) {
        refused = errno;
    } else if (!S_ISREG(status.st_mode)) {
        refused = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    } else if (status.st_uid != ::geteuid()) {
        refused = EPERM;
    } else if (status.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        refused = errno;
    }
    if (refused != 0) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = refused;
        return false;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t written = ::write(fd, dump_buffer + done, length - done);
        // A write may take only part of the data, so `done` moves on by what was taken; an
        // interrupted one is retried from the same offset.
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    return ::close(fd) == 0;
}

}  // namespace kevorta::host
