// The sound libraries are not there until a device output is made, and
// making one starts loading its library at once, before it is opened (so
// that the load overlaps the synthesis of the first piece).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "speech/output/sound_output.h"

namespace kevorta::speech {
namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/" + library) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(SoundLibraries, ADeviceOutputStartsLoadingItsLibraryBeforeItIsOpened) {
    const struct {
        const char* library;
        std::unique_ptr<SoundOutput> (*make)();
    } cases[] = {
        {"libpulse.so", [] { return make_default_device_output(); }},
        {"libasound.so", [] { return make_alsa_output("default"); }},
    };
    for (const auto& [library, make] : cases) {
        if (mapped(library)) {
            GTEST_SKIP() << library << " was loaded by an earlier test in this process";
        }
        // Made and dropped unopened: the load it started is waited for.
        make().reset();
        EXPECT_TRUE(mapped(library)) << library;
    }
}

}  // namespace
}  // namespace kevorta::speech
