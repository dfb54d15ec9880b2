// Speech written as numbered WAV files, for hosts without a sound device.
#pragma once

#include <memory>
#include <string>

#include "speech/output/sound_output.h"

namespace kevorta::speech {

// Writes one text as `<directory>/speech-NNNN.wav` (16-bit PCM mono at the
// engine's rate), the next free number from 0001 on, never replacing a file.
// The sound goes to a hidden temporary file first and gets its final name
// only when complete, so a reader never sees half a file; an output that
// is dropped before finish() removes its temporary file. `temporary_path`
// names that file (it must not exist; see wav_temporary_path), so that
// whoever has to end a stuck writer knows what to remove; when empty, a
// fresh name is made.
std::unique_ptr<SoundOutput> make_wav_output(std::string directory,
                                             std::string temporary_path = {});

// A temporary file name in `directory` made of two numbers unique to the caller.
std::string wav_temporary_path(const std::string& directory, unsigned long owner,
                               unsigned long serial);

// True for a name a WAV output may leave behind while it works.
bool is_wav_temporary_name(const std::string& file_name);

}  // namespace kevorta::speech
