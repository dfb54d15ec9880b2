/*
 * Turns a stream of 16-bit samples into a finished mono WAV file. An output is used in the order
 * open(), write() as often as needed, finish(): the first puts down a header with zero length, the
 * second appends samples and counts their bytes, the last rewrites the header from that count and
 * gives the file its number. Until then the sound sits under a temporary name, and created_
 * records whether the destructor still has to remove it. The free functions at the end build and
 * recognise such temporary names.
 */
#include "speech/output/wav_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/errors.h"
#include "runtime/host/descriptor_io.h"
#include "runtime/host/directory_listing.h"
#include "runtime/host/unique_fd.h"

namespace kevorta::speech {
namespace {

constexpr std::size_t header_size = 44;
constexpr std::string_view temporary_prefix = ".speech-";
constexpr std::string_view temporary_suffix = ".part";

// Stores the value lowest byte first, as WAV wants it, whatever the byte order of the host: 44100
// (0xAC44) becomes 44 AC 00 00.
void put_u32(std::array<unsigned char, header_size>& header, std::size_t at, std::uint32_t value) {
    for (int index = 0; index < 4; ++index) {
        header[at + static_cast<std::size_t>(index)] =
            static_cast<unsigned char>(value >> (8 * index));
    }
}

void put_u16(std::array<unsigned char, header_size>& header, std::size_t at, std::uint16_t value) {
    header[at] = static_cast<unsigned char>(value);
    header[at + 1] = static_cast<unsigned char>(value >> 8);
}

std::array<unsigned char, header_size> wav_header(int rate, std::uint32_t data_bytes) {
    std::array<unsigned char, header_size> header{};
    const auto text = [&](std::size_t at, const char* four) {
        for (std::size_t index = 0; index < 4; ++index) {
            header[at + index] = static_cast<unsigned char>(four[index]);
        }
    };
    text(0, "RIFF");
    // The RIFF size leaves out its own first 8 bytes, so it is the remaining 36 of the header plus
    // the sound: 1000 bytes of samples give 1036.
    put_u32(header, 4, 36 + data_bytes);
    text(8, "WAVE");
    text(12, "fmt ");
    put_u32(header, 16, 16);                                    // format chunk size
    put_u16(header, 20, 1);                                     // PCM
    put_u16(header, 22, 1);                                     // mono
    put_u32(header, 24, static_cast<std::uint32_t>(rate));      // sample rate
    put_u32(header, 28, static_cast<std::uint32_t>(rate) * 2);  // bytes per second
    put_u16(header, 32, 2);                                     // bytes per frame
    put_u16(header, 34, 16);                                    // bits per sample
    text(36, "data");
    put_u32(header, 40, data_bytes);
    return header;
}

// The highest NNNN of the speech-NNNN.wav files already in `directory`.
unsigned highest_number(const std::string& directory) {
    unsigned highest = 0;
    // An unreadable directory counts as one without such files.
    (void)host::list_directory(directory, [&highest](std::string_view name) {
        // Twelve is the prefix of 7, one digit and the suffix of 4; checking it first keeps the
        // length below from wrapping. For speech-0012.wav, 15 characters long, the 4 from position
        // 7 are taken, which gives 12.
        if (name.size() < 12 || name.substr(0, 7) != "speech-" ||
            name.substr(name.size() - 4) != ".wav") {
            return false;
        }
        const std::string digits(name.substr(7, name.size() - 11));
        // Nine digits at most keep the value, and the number after it, within 32 bits, so neither
        // stoul nor the cast can overflow. Names with longer numbers are passed over.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.size() > 9) {
            return false;
        }
        highest = std::max(highest, static_cast<unsigned>(std::stoul(digits)));
        return false;  // only the number is wanted, not the names
    });
    return highest;
}

std::string numbered_name(const std::string& directory, unsigned number) {
    char name[32];
    // Four digits are a minimum, not a limit: 7 gives speech-0007.wav and 12345 gives
    // speech-12345.wav, which highest_number reads back as well.
    std::snprintf(name, sizeof name, "speech-%04u.wav", number);
    return directory + "/" + name;
}

class WavOutput final : public SoundOutput {
  public:
    WavOutput(std::string directory, std::string temporary)
        : directory_(std::move(directory)), temporary_(std::move(temporary)) {}

    ~WavOutput() override {
        if (created_) {
            ::unlink(temporary_.c_str());
        }
    }

    void open(int rate) override {
        rate_ = rate;
        if (temporary_.empty()) {
            std::string pattern = directory_ + "/" + std::string(temporary_prefix) + "XXXXXX" +
                                  std::string(temporary_suffix);
            // mkostemps writes the chosen name over the X characters, so it needs a writable,
            // terminated copy. The suffix length tells it where the X characters end.
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            file_.reset(
                ::mkostemps(name.data(), static_cast<int>(temporary_suffix.size()), O_CLOEXEC));
            temporary_ = name.data();
        } else {
            // O_EXCL makes an existing file an error instead of opening it. created_ is then still
            // false, so the destructor leaves that file alone.
            file_.reset(::open(temporary_.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        }
        if (!file_.valid()) {
            throw SoundError("Cannot write a WAV file in " + directory_ + ": " + error_text(errno));
        }
        created_ = true;
        // The length is not known yet; this header holds the first 44 bytes so that the samples
        // land behind it.
        const auto header = wav_header(rate_, 0);
        check(host::write_all(file_.get(), header.data(), header.size()));
    }

    void write(const std::int16_t* samples, std::size_t count) override {
        std::vector<unsigned char> bytes(count * 2);
        for (std::size_t index = 0; index < count; ++index) {
            // Going through the unsigned type makes the shift well defined for negative samples:
            // -2 becomes 0xFFFE and is stored as FE FF.
            const auto value = static_cast<std::uint16_t>(samples[index]);
            bytes[2 * index] = static_cast<unsigned char>(value);
            bytes[2 * index + 1] = static_cast<unsigned char>(value >> 8);
        }
        check(host::write_all(file_.get(), bytes.data(), bytes.size()));
        data_bytes_ += bytes.size();
        // A file takes what it is given: written is played.
        tell_played(static_cast<std::int64_t>(data_bytes_ / 2) * 1'000'000 /
                    (rate_ > 0 ? rate_ : 1));
    }

    std::string route() const override { return "WAV files in " + directory_; }

    std::string finish() override {
        // The RIFF size, 36 more than the sound, must fit in 32 bits too, hence the lower limit.
        if (data_bytes_ > 0xFFFFFFFFu - 36) {
            throw SoundError("WAV file too long");
        }
        const auto header = wav_header(rate_, static_cast<std::uint32_t>(data_bytes_));
        // Written at offset 0, over the placeholder of the same size, so the samples stay where
        // they are.
        check(::pwrite(file_.get(), header.data(), header.size(), 0) ==
              static_cast<ssize_t>(header.size()));
        // The contents are flushed before the rename, so that the final name is not given to data
        // still waiting to be written.
        check(::fsync(file_.get()) == 0);
        file_.reset();
        // Counting starts after the highest number, so gaps stay open: with 0001 and 0007 present
        // the first try is 0008.
        for (unsigned number = highest_number(directory_) + 1;; ++number) {
            const std::string final_name = numbered_name(directory_, number);
            if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, final_name.c_str(),
                            RENAME_NOREPLACE) == 0) {
                // The temporary name is gone; without this the destructor would try to unlink it.
                created_ = false;
                return final_name;
            }
            if (errno == EEXIST) {
                continue;  // someone else took the number meanwhile
            }
            if (errno == EINVAL || errno == ENOSYS) {
                // A file system without RENAME_NOREPLACE: a hard link never replaces either.
                if (::link(temporary_.c_str(), final_name.c_str()) == 0) {
                    ::unlink(temporary_.c_str());
                    created_ = false;
                    return final_name;
                }
                if (errno == EEXIST) {
                    continue;
                }
            }
            throw SoundError("Cannot name the WAV file " + final_name + ": " + error_text(errno));
        }
    }

  private:
    void check(bool succeeded) const {
        if (!succeeded) {
            throw SoundError("Cannot write the WAV file " + temporary_ + ": " + error_text(errno));
        }
    }

    std::string directory_;
    std::string temporary_;
    bool created_ = false;  // the temporary file exists and is ours
    host::UniqueFd file_;
    int rate_ = 0;
    // Sound bytes only, without the header.
    std::size_t data_bytes_ = 0;
};

}  // namespace

std::unique_ptr<SoundOutput> make_wav_output(std::string directory, std::string temporary_path) {
    return std::make_unique<WavOutput>(std::move(directory), std::move(temporary_path));
}

std::string wav_temporary_path(const std::string& directory, unsigned long owner,
                               unsigned long serial) {
    return directory + "/" + std::string(temporary_prefix) + std::to_string(owner) + "-" +
           std::to_string(serial) + std::string(temporary_suffix);
}

bool is_wav_temporary_name(const std::string& file_name) {
    // Something must stand between prefix and suffix: .speech-12-3.part passes, .speech-.part does
    // not. The size test also keeps the subtraction below from wrapping.
    return file_name.size() > temporary_prefix.size() + temporary_suffix.size() &&
           file_name.compare(0, temporary_prefix.size(), temporary_prefix) == 0 &&
           file_name.compare(file_name.size() - temporary_suffix.size(), temporary_suffix.size(),
                             temporary_suffix) == 0;
}

}  // namespace kevorta::speech
