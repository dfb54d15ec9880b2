// The pieces the driver hands the engine for one READ of `text`.
#pragma once

#include <string>
#include <vector>

#include "speech/text/text_cleaning.h"

namespace kevorta::speech::testing {

inline std::vector<std::string> spoken_pieces(const std::string& text,
                                              const std::string& /*lexicon_path*/) {
    return clean_text(text).utterances;
}

}  // namespace kevorta::speech::testing
