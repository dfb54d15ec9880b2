// The pieces the driver hands the engine for one READ of `text`.
#pragma once

#include <string>
#include <vector>

#include "speech/text/announcement.h"

namespace kevorta::speech::testing {

inline std::vector<std::string> spoken_pieces(const std::string& text,
                                              const std::string& lexicon_path) {
    return prepare_for_speech(text, lexicon_path).utterances;
}

}  // namespace kevorta::speech::testing
