// The engine's voices: each loaded when first asked for, then kept; only the
// known names are ever loaded.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "speech/engine/flite_engine.h"

namespace kevorta::speech {
namespace {

TEST(FliteVoices, AVoiceIsLoadedOnFirstUseAndKept) {
    const FliteEngine engine("slt");
    EXPECT_EQ(engine.voice(), "slt");
    EXPECT_EQ(&engine.voice_for("slt"), &engine.voice_for("slt"));
    const FliteVoice& other = engine.voice_for("kal16");
    EXPECT_EQ(&engine.voice_for("kal16"), &other);
    EXPECT_EQ(other.name(), "kal16");

    // Two voices, two different lengths for the same words (the engine
    // draws noise, so samples differ from call to call); the engine's own
    // voice is unchanged by loading another.
    const std::string words = "Welcome to the board, sysop.";
    const Samples own = engine.synthesize(words);
    const Samples second = other.synthesize(words);
    ASSERT_GT(own.data.size(), 0u);
    ASSERT_GT(second.data.size(), 0u);
    EXPECT_NE(own.data.size(), second.data.size());
    EXPECT_EQ(engine.voice_for("slt").synthesize(words).data.size(), own.data.size());
}

TEST(FliteVoices, OnlyKnownNamesAreLoaded) {
    const FliteEngine engine("slt");
    for (const std::string name : {"robot", "../slt", "slt.so.1", "", "SLT"}) {
        try {
            engine.voice_for(name);
            ADD_FAILURE() << "loaded \"" << name << "\"";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "unknown voice " + name);
        }
    }
    EXPECT_THROW(FliteEngine("robot"), std::runtime_error);
}

}  // namespace
}  // namespace kevorta::speech
