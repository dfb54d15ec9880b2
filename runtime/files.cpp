// Sequential text files: the open-file list, opening, the end-of-file test,
// unbuffered line output and closing. Items are read in item_reader.cpp.
#include "runtime/files.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <string>

#include "runtime/ascii_case.h"
#include "runtime/file_record.h"
#include "runtime/host/dos_path.h"

namespace kevorta {
namespace {

using detail::FileKind;
using detail::FileRecord;

constexpr std::size_t max_name_length = 255;

// Ordered by number, so closing all files goes the same way every time.
std::map<std::int16_t, FileRecord>& open_files() {
    // A map keeps its elements in place when others are added or removed, so a record pointer from
    // `find_open_file` stays valid until that number is closed. Being local, the map is built at
    // its first use, whatever the order of static initialization.
    static std::map<std::int16_t, FileRecord> files;
    return files;
}

// While this is null, output to the screen device is dropped without an error.
ScreenDeviceWriter screen_device_writer = nullptr;
// Not owned. It is looked up when a file is opened; records already open keep their own pointers
// into the map, which must outlive them.
detail::MemoryFiles* memory_files = nullptr;

// The temporaries of replacing files still open, kept where a signal handler
// may read them without allocating.
constexpr std::size_t replacement_slots = 4;
// Includes the ending zero, so the longest path that fits has 4095 bytes.
constexpr std::size_t replacement_path_size = 4096;
char unfinished_replacements[replacement_slots][replacement_path_size];
volatile std::sig_atomic_t replacement_in_use[replacement_slots];

void note_unfinished_replacement(const std::string& temporary) {
    if (temporary.size() >= replacement_path_size) {
        return;  // cannot happen for a path the host accepted; the error path still removes it
    }
    // The path is copied before the flag is set, because the signal function takes a set flag to
    // mean a complete path. When all four slots are in use the path is not noted; `close_record`
    // still deals with that file, as it works from the record and not from the slots.
    for (std::size_t slot = 0; slot < replacement_slots; ++slot) {
        if (replacement_in_use[slot] == 0) {
            std::memcpy(unfinished_replacements[slot], temporary.c_str(), temporary.size() + 1);
            replacement_in_use[slot] = 1;
            return;
        }
    }
}

void forget_unfinished_replacement(const std::string& temporary) {
    for (std::size_t slot = 0; slot < replacement_slots; ++slot) {
        if (replacement_in_use[slot] != 0 && temporary == unfinished_replacements[slot]) {
            replacement_in_use[slot] = 0;
        }
    }
}

// Closes a file record's handle: a replacing file is put in place (or its
// temporary removed when `complete` is false). 0 or an errno value.
int close_record(detail::FileRecord& file, bool complete) {
    // An empty `temporary_path` is what marks an ordinary file, so there is nothing to move or
    // remove.
    if (file.temporary_path.empty()) {
        return file.handle.close();
    }
    int failure = 0;
    if (complete) {
        failure = host::finish_replacement(file.handle, file.temporary_path, file.replaced_path);
    } else {
        (void)file.handle.close();
        (void)host::remove_host_file(file.temporary_path.c_str());
    }
    // The slot is freed after the temporary has been dealt with, not before. A signal that arrives
    // in between still finds the path noted.
    forget_unfinished_replacement(file.temporary_path);
    return failure;
}

struct DeviceName {
    std::string_view name;
    FileKind kind;
};

constexpr DeviceName device_names[] = {
    {"KYBD:", FileKind::keyboard},       {"SCRN:", FileKind::screen},
    {"NULL:", FileKind::null_device},    {"LPT1:", FileKind::printer},
    {"LPT2:", FileKind::printer},        {"LPT3:", FileKind::printer},
    {"COM1:", FileKind::communications}, {"COM2:", FileKind::communications},
};

bool names_device(std::string_view name, FileKind& kind) {
    for (const auto& device : device_names) {
        // Only the beginning is compared, so "SCRN:X" names the screen as well. The table is in
        // upper case and so must `name` be, which `file_name_of` sees to. Without a match `kind`
        // is left alone, and callers therefore set it to `disk` beforehand.
        if (name.substr(0, device.name.size()) == device.name) {
            kind = device.kind;
            return true;
        }
    }
    return false;
}

[[noreturn]] void raise_host_error(int errno_value, host::PathUse use, const CallSite& site) {
    raise_error(host::runtime_error_for_errno(errno_value, use), site);
}

// A file that is open for input here is not opened for output as well (75,
// access denied): emptying it would lose what is still to be read, and a
// reader that meets its own output again never comes to the end.
void refuse_output_to_a_file_being_read(const std::string& host_path, const CallSite& site) {
    host::FileIdentity target;
    if (host::host_path_identity(host_path, target) != 0) {
        return;  // no such file yet, so nothing reads it
    }
    for (const auto& [number, open] : open_files()) {
        if (open.kind != FileKind::disk || open.mode != 'I') {
            continue;
        }
        host::FileIdentity identity;
        // Identities are compared rather than path text, so a second path to the same file is
        // caught too. An open file whose identity cannot be read is passed over.
        if (host::host_file_identity(open.handle, identity) == 0 && identity == target) {
            raise_error(error::path_access_error, site);
        }
    }
}

void open_disk_file(FileRecord& file, const std::string& name, const CallSite& site) {
    // Input needs a file that is there already; the other modes may name a new one, and the path
    // is resolved accordingly.
    const host::PathUse use = file.mode == 'I' ? host::PathUse::existing : host::PathUse::create;
    const host::ResolvedPath resolved = host::resolve_dos_path(name, use);
    if (resolved.dos_error != 0) {
        raise_error(host::runtime_error_for_dos_error(resolved.dos_error), site);
    }
    // `open_file` has already refused letters outside A, B, I, O and R, so reading is what remains
    // for mode I.
    host::FileAccess access = host::FileAccess::read;
    switch (file.mode) {
        case 'O':
            access = host::FileAccess::write_truncate;
            break;
        case 'A':
            access = host::FileAccess::write_append;
            break;
        case 'R':
        case 'B':
            access = host::FileAccess::read_write;
            break;
        default:
            break;
    }
    // This has to come before the open, because opening with `write_truncate` would already have
    // emptied the file. Modes B and R do not truncate and are not checked.
    if (access == host::FileAccess::write_truncate || access == host::FileAccess::write_append) {
        refuse_output_to_a_file_being_read(resolved.host_path, site);
    }
    std::uint64_t size = 0;
    if (const int failure = host::open_host_file(resolved.host_path, access, file.handle, size)) {
        raise_host_error(failure, use, site);
    }
    file.size = static_cast<std::uint32_t>(size);
    // The end test looks at the buffer and never reads. Without this first block an empty file
    // would show the buffer's initial 0 byte instead of the end mark.
    if (file.mode == 'I') {
        file.read_next_block(site);
    }
}

void open_memory_file(FileRecord& file, const std::string& name, const CallSite& site) {
    const auto found = memory_files->find(name);
    if (file.mode == 'I') {
        if (found == memory_files->end()) {
            raise_error(error::file_not_found, site);
        }
        file.from_memory = true;
        // A view of the map's string, not a copy: the entry must neither change nor go away while
        // the file is open. The loop below keeps output away from it.
        file.memory = found->second;
        file.size = static_cast<std::uint32_t>(file.memory.size());
        file.read_next_block(site);
        return;
    }
    // Creates an empty entry when the name is new. The address stays good as further entries are
    // added, so the record can hold a pointer to it.
    std::string& contents = (*memory_files)[name];
    for (const auto& [number, open] : open_files()) {
        // Equal data pointers mean that the reader looks at this very string. The test stands
        // before `clear`, which would pull the bytes away from under that reader.
        if (open.from_memory && open.mode == 'I' && open.memory.data() == contents.data()) {
            raise_error(error::path_access_error, site);
        }
    }
    if (file.mode == 'O') {
        contents.clear();
    }
    file.memory_output = &contents;
    // Taken after the clearing: 0 in mode O, the existing length in mode A. `position` starts at 0
    // either way, as it counts the bytes moved since opening.
    file.size = static_cast<std::uint32_t>(contents.size());
}

// Checks shared by the operations on an open number.
FileRecord& open_file_record(std::int16_t number, const CallSite& site) {
    FileRecord* file = detail::find_open_file(number);
    if (file == nullptr) {
        raise_error(error::bad_file_number, site);
    }
    return *file;
}

void write_bytes(std::int16_t number, std::string_view bytes, const CallSite& site) {
    FileRecord& file = open_file_record(number, site);
    // The mode is tested before the kind, so writing to a printer opened for input is error 54 and
    // not 57. Modes B and R are refused here as well.
    if (file.mode != 'O' && file.mode != 'A') {
        raise_error(error::bad_file_mode, site);
    }
    switch (file.kind) {
        case FileKind::disk:
            if (file.memory_output != nullptr) {
                file.memory_output->append(bytes);
                file.position += static_cast<std::uint32_t>(bytes.size());
                return;
            }
            break;
        // The bytes count as written, but `position` does not move. The same holds for the screen
        // below.
        case FileKind::null_device:
            return;
        case FileKind::screen:
            if (screen_device_writer != nullptr && !bytes.empty()) {
                screen_device_writer(bytes);
            }
            return;
        default:
            raise_error(error::device_io_error, site);
    }
    // The bytes go out in a single write, and a short count is taken as a full disk. If 60 of 100
    // bytes are accepted, `position` grows by 60 and then error 61 is raised, so the position
    // agrees with what the file took.
    const host::IoResult written = host::write_once(file.handle, bytes.data(), bytes.size());
    if (written.error != 0) {
        raise_host_error(written.error, host::PathUse::existing, site);
    }
    file.position += static_cast<std::uint32_t>(written.count);
    if (written.count < bytes.size()) {
        raise_error(error::disk_full, site);
    }
}

}  // namespace

namespace detail {

FileRecord* find_open_file(std::int16_t number) {
    auto& files = open_files();
    const auto found = files.find(number);
    return found == files.end() ? nullptr : &found->second;
}

void FileRecord::read_next_block(const CallSite& site) {
    // Both are reset before anything can fail. A 300-byte file arrives as 128, 128 and 44 bytes;
    // the last block gets its mark at index 44 and a length of 45. A 256-byte file needs a third
    // read, which yields 0 bytes and a block holding just the mark.
    read_index = 0;
    buffer_length = 0;
    std::size_t got = 0;
    if (from_memory) {
        // Nothing left gives 0 rather than an error, and the code below then stores the end mark.
        got = std::min(block_size, memory.size() - memory_read);
        if (got > 0) {
            std::memcpy(buffer.data(), memory.data() + memory_read, got);
        }
        memory_read += got;
    } else if (kind == FileKind::disk) {
        const host::IoResult result = host::read_block(handle, buffer.data(), block_size);
        if (result.error != 0) {
            // The end mark keeps the record usable for closing.
            buffer[0] = end_of_file_mark;
            buffer_length = 1;
            raise_host_error(result.error, host::PathUse::existing, site);
        }
        got = result.count;
    }
    buffer_length = static_cast<std::uint16_t>(got);
    // A full block gets no mark. `advance` asks for the next block as soon as the last byte is
    // passed, so `next_byte` does not look beyond the bytes just read. Devices skip both branches
    // above, leave `got` at 0 and so stand at their end from the start.
    if (got < block_size) {
        buffer[got] = end_of_file_mark;
        ++buffer_length;
    }
}

void use_memory_files(MemoryFiles* files) {
    memory_files = files;
}

void open_memory_input(std::int16_t number, std::string_view bytes, const CallSite& site) {
    if (find_open_file(number) != nullptr) {
        raise_error(error::file_already_open, site);
    }
    // `kind` stays at its default, `disk`, which `at_end_of_file` accepts. The first block is read
    // before the record joins the list, as in the other opening functions.
    FileRecord file;
    file.number = number;
    file.mode = 'I';
    file.from_memory = true;
    file.memory = bytes;
    file.size = static_cast<std::uint32_t>(bytes.size());
    file.read_next_block(site);
    open_files().emplace(number, std::move(file));
}

}  // namespace detail

void set_screen_device_writer(ScreenDeviceWriter writer) {
    screen_device_writer = writer;
}

namespace {

// The name a file is opened by: upper case, cut to the longest name the
// run-time takes; an empty one is error 64.
std::string file_name_of(const Text& name, const CallSite& site) {
    // Cut before the upper-casing, and without an error: a name of 300 bytes is opened by its
    // first 255.
    const std::string host_name = upper_ascii(name.view().substr(0, max_name_length));
    if (host_name.empty()) {
        raise_error(error::bad_file_name, site);
    }
    return host_name;
}

}  // namespace

void open_file(std::int16_t number, const Text& name, const Text& mode, const CallSite& site) {
    // Tested first because `mode[0]` needs at least one byte. Only that byte counts: "output"
    // opens in mode O. The checks run in a fixed order, bad mode (54), bad name (64), number in
    // use (55), before the host is asked for anything, so a call with several mistakes reports the
    // first of these.
    if (mode.empty()) {
        raise_error(error::bad_file_mode, site);
    }
    const char mode_letter = static_cast<char>(upper_ascii(mode[0]));
    if (std::string_view("ABIOR").find(mode_letter) == std::string_view::npos) {
        raise_error(error::bad_file_mode, site);
    }
    const std::string host_name = file_name_of(name, site);
    FileKind kind = FileKind::disk;
    const bool device = names_device(host_name, kind);
    if (detail::find_open_file(number) != nullptr) {
        raise_error(error::file_already_open, site);
    }
    // Built outside the list and added at the very end. If opening raises an error, the number
    // stays free.
    FileRecord file;
    file.number = number;
    file.kind = kind;
    file.mode = mode_letter;
    if (device) {
        if (mode_letter == 'I') {
            file.read_next_block(site);  // devices give no bytes: the end at once
        }
    } else if (memory_files != nullptr) {
        open_memory_file(file, host_name, site);
    } else {
        open_disk_file(file, host_name, site);
    }
    // `emplace` would leave an existing entry as it is and drop the new record, hence the check
    // for an open number above.
    open_files().emplace(number, std::move(file));
}

void open_file_replacing(std::int16_t number, const Text& name, const CallSite& site) {
    const std::string host_name = file_name_of(name, site);
    FileKind kind = FileKind::disk;
    if (names_device(host_name, kind) || memory_files != nullptr) {
        open_file(number, name, Text("O", site), site);  // nothing on a disk to replace
        return;
    }
    if (detail::find_open_file(number) != nullptr) {
        raise_error(error::file_already_open, site);
    }
    const host::ResolvedPath resolved = host::resolve_dos_path(host_name, host::PathUse::create);
    if (resolved.dos_error != 0) {
        raise_error(host::runtime_error_for_dos_error(resolved.dos_error), site);
    }
    FileRecord file;
    file.number = number;
    file.kind = kind;
    file.mode = 'O';
    std::string temporary;
    // Output goes to the temporary until `close_record` puts it in place. The old file is not
    // emptied here, so there is no check for readers as in `open_disk_file`.
    const int failure = host::open_replacement_file(resolved.host_path, file.handle, temporary);
    if (failure != 0) {
        file.handle.close();
        // A failure can come after the temporary was named; a filled name means that there may be
        // a file to remove. The record is not in the list yet, so the closing functions would not
        // find it.
        if (!temporary.empty()) {
            (void)host::remove_host_file(temporary.c_str());
        }
        raise_host_error(failure, host::PathUse::create, site);
    }
    // These two paths make `close_record` treat the file as a replacement.
    file.replaced_path = resolved.host_path;
    file.temporary_path = temporary;
    note_unfinished_replacement(temporary);
    open_files().emplace(number, std::move(file));
}

void remove_unfinished_replacements_from_signal() {
    // Works from the fixed arrays alone. The signal may have interrupted a change to the open-file
    // map or to a string, so neither may be touched here.
    for (std::size_t slot = 0; slot < replacement_slots; ++slot) {
        if (replacement_in_use[slot] != 0) {
            (void)host::remove_host_file(unfinished_replacements[slot]);
        }
    }
}

void close_file(std::int16_t number, const CallSite& site) {
    auto& files = open_files();
    const auto found = files.find(number);
    // Closing a number that is not open does nothing and is no error.
    if (found == files.end()) {
        return;
    }
    // The record leaves the list before it is closed. If closing fails, the number is free again,
    // and an error handler that closes all files does not meet this record a second time.
    FileRecord file = std::move(found->second);
    files.erase(found);
    if (const int failure = close_record(file, true)) {
        raise_host_error(failure, host::PathUse::existing, site);
    }
}

void close_all_files(const CallSite& site) {
    int first_failure = 0;
    auto& files = open_files();
    while (!files.empty()) {
        FileRecord file = std::move(files.begin()->second);
        files.erase(files.begin());
        const int failure = close_record(file, true);
        // A failure does not stop the loop. If files 1, 2 and 3 are open and 2 fails, 3 is still
        // closed, and then the error of 2 is raised. Later failures are dropped.
        if (first_failure == 0) {
            first_failure = failure;
        }
    }
    if (first_failure != 0) {
        raise_host_error(first_failure, host::PathUse::existing, site);
    }
}

void close_all_files_after_error() {
    auto& files = open_files();
    while (!files.empty()) {
        // Nothing more can be reported: the error being raised keeps its
        // number. A replacing file is unfinished: the old file stays.
        static_cast<void>(close_record(files.begin()->second, false));
        files.erase(files.begin());
    }
}

std::int16_t at_end_of_file(std::int16_t number, const CallSite& site) {
    FileRecord& file = open_file_record(number, site);
    // The checks go from number (52) to mode (54) to device (57). The null device passes them and
    // is at its end at once; a keyboard, screen, printer or communications device opened for input
    // is refused.
    if (file.mode != 'I') {
        raise_error(error::bad_file_mode, site);
    }
    if (file.kind != FileKind::disk && file.kind != FileKind::null_device) {
        raise_error(error::device_io_error, site);
    }
    // -1 stands for true and 0 for false. An end mark byte inside the file's data counts as the
    // end too, since `at_logical_end` looks only at the byte's value.
    return file.at_logical_end() ? -1 : 0;
}

void write_text(std::int16_t number, const Text& text, const CallSite& site) {
    write_bytes(number, text.view(), site);
}

void end_line(std::int16_t number, const CallSite& site) {
    // CR and LF go out in one write, so on a disk file a line end adds 2 to `position`.
    write_bytes(number, "\r\n", site);
}

}  // namespace kevorta
