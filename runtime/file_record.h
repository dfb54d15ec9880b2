// The open-file list's records, shared by the file operations and the item
// reader. Not for programs: they name files by number only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/host/file_io.h"

namespace kevorta::detail {

enum class FileKind { disk, keyboard, screen, null_device, printer, communications };

inline constexpr std::size_t block_size = 128;
inline constexpr unsigned char end_of_file_mark = 0x1A;

struct FileRecord {
    std::int16_t number = 0;
    FileKind kind = FileKind::disk;
    char mode = 'I';             // A, B, I, O or R
    std::uint32_t position = 0;  // bytes moved between the file and the program
    std::uint32_t size = 0;      // length when opened
    host::UniqueFd handle;       // disk files only
    // A file written under `temporary_path` that takes the place of
    // `replaced_path` when it is closed; both empty for every other file.
    std::string replaced_path;
    std::string temporary_path;
    // An input file whose bytes are held in memory rather than read from the
    // host (open_memory_input); `memory_read` counts what was taken so far.
    bool from_memory = false;
    std::string_view memory;
    std::size_t memory_read = 0;
    // An output file held in memory (use_memory_files): what is written is
    // appended here.
    std::string* memory_output = nullptr;

    // Input files: the block read last, with an end mark after a short
    // block. It always holds the next unread byte, so looking at the next
    // byte never reads.
    std::array<unsigned char, block_size + 1> buffer{};
    std::uint16_t buffer_length = 0;
    std::uint16_t read_index = 0;

    unsigned char next_byte() const { return buffer[read_index]; }
    bool at_logical_end() const { return next_byte() == end_of_file_mark; }

    // Reads the next block into the buffer (an end mark after a short one).
    void read_next_block(const CallSite& site);
    // Moves past the next byte, which must not be the logical end.
    void advance(const CallSite& site) {
        ++read_index;
        ++position;
        if (read_index == buffer_length) {
            read_next_block(site);
        }
    }
};

// The record of an open file number, or nullptr.
FileRecord* find_open_file(std::int16_t number);

// Files held in memory by name, in upper case as open_file takes names
// ("FINAL.TXT"), so a whole step that opens its files by name runs without
// the host's files: for fuzz targets and tests only. While `files` is set,
// every disk file is opened there: input from an entry (53 when there is
// none), output into one (mode O empties it, A and the others add to it; 75
// for an entry open for input). nullptr goes back to the host's files.
using MemoryFiles = std::map<std::string, std::string>;
void use_memory_files(MemoryFiles* files);

// Opens `number` for input over `bytes` as if a disk file held them, so the
// item reader and the end test run without the host's files: for fuzz
// targets and tests only, the programs always open files by name. The
// bytes must outlive the open file. Error 55 when the number is open.
void open_memory_input(std::int16_t number, std::string_view bytes,
                       const CallSite& site = CallSite::current());

}  // namespace kevorta::detail
