// The door with the bundled command processor and stand-in speech programs:
// the seven commands do what the door relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/door/door_run.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

void write_program(const fs::path& path, const std::string& script) {
    write_file(path, "#!/bin/sh\n" + script);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(DoorWithKvcommand, FinalTextIsSpokenInTheSpeechDirectoryAndCleanedUp) {
    Node node;
    node.configure_own_paths();
    node.write_drop_file({{10, "JOHN DOE"}});
    node.write("WELCOME.TXT", "Caller *10 on line\r\n");
    // Found by kvcommand in its current directory, the speech directory.
    write_program(node.speech / "SBTALKER", "printf '%s' \"$*\" > LOADED\n");
    write_program(node.speech / "READ", "cat > SPOKEN.TXT\n");
    write_program(node.speech / "REMOVE", ": > REMOVED\n");

    const ProgramResult result =
        node.run_door({"WELCOME.TXT"},
                      {{"COMSPEC", (fs::path(KEVORTA_BINARY_DIR) / "bin" / "kvcommand").string()}});

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(node.speech / "LOADED").value_or("<not run>"), "/DBLASTER");
    EXPECT_EQ(read_file(node.speech / "SPOKEN.TXT").value_or("<not run>"),
              "Caller  JOHN DOE  on line\r\n");
    EXPECT_TRUE(fs::exists(node.speech / "REMOVED"));
    EXPECT_FALSE(fs::exists(node.speech / "FINAL.TXT"));
    EXPECT_FALSE(fs::exists(node.directory / "FINAL.TXT"));
    const std::optional<ScreenDump> screen = try_read_screen_dump(node.dump);
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(screen->row_text(1), " Returning to BBS....");
}

}  // namespace
}  // namespace kevorta::testing
