#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "speech/driver/output_setting.h"
#include "speech/driver/protocol.h"
#include "speech/driver/runtime_directory.h"
#include "tests/speech/speech_harness.h"

namespace kevorta::speech {
namespace {

TEST(DriverSettings, OptionsAndEnvironmentTable) {
    testing::TemporaryDirectory wav;
    struct Row {
        const char* rule;
        std::vector<std::string_view> arguments;
        const char* speech;
        const char* voice;
        bool valid;
        OutputKind output;
        std::string alsa_device;
        std::string chosen_voice;
    };
    const std::string wav_setting = "wav:" + wav.path();
    const Row rows[] = {
        {"no settings: default device, slt",
         {},
         nullptr,
         nullptr,
         true,
         OutputKind::device,
         "",
         "slt"},
        {"/DBLASTER is the default device",
         {"/DBLASTER"},
         "device",
         "",
         true,
         OutputKind::device,
         "",
         "slt"},
        {"the tail as one argument, blanks around it",
         {" /DBLASTER "},
         nullptr,
         nullptr,
         true,
         OutputKind::device,
         "",
         "slt"},
        {"option letters in any case",
         {"/dblaster"},
         nullptr,
         nullptr,
         true,
         OutputKind::device,
         "",
         "slt"},
        {"another /D name is an ALSA device",
         {"/Dplughw:1,0"},
         nullptr,
         nullptr,
         true,
         OutputKind::device,
         "plughw:1,0",
         "slt"},
        {"a WAV directory",
         {"/DBLASTER"},
         wav_setting.c_str(),
         "kal16",
         true,
         OutputKind::wav,
         "",
         "kal16"},
        {"voice names in any case", {}, nullptr, "AWB", true, OutputKind::device, "", "awb"},
        {"/D without a name", {"/D"}, nullptr, nullptr, false, OutputKind::device, "", ""},
        {"an unknown option", {"/X"}, nullptr, nullptr, false, OutputKind::device, "", ""},
        {"an unknown output", {}, "speakers", nullptr, false, OutputKind::device, "", ""},
        {"a WAV directory that does not exist",
         {},
         "wav:/nonexistent/kevorta",
         nullptr,
         false,
         OutputKind::wav,
         "",
         ""},
        {"an unknown voice", {}, nullptr, "espeak", false, OutputKind::device, "", ""},
    };
    for (const Row& row : rows) {
        const SettingsResult result = read_settings(row.arguments, row.speech, row.voice);
        ASSERT_EQ(result.settings.has_value(), row.valid) << row.rule << ": " << result.problem;
        if (!row.valid) {
            EXPECT_FALSE(result.problem.empty()) << row.rule;
            continue;
        }
        EXPECT_EQ(result.settings->output, row.output) << row.rule;
        EXPECT_EQ(result.settings->alsa_device, row.alsa_device) << row.rule;
        EXPECT_EQ(result.settings->voice, row.chosen_voice) << row.rule;
    }
}

TEST(DriverSettings, RelativeWavDirectoryIsMadeAbsolute) {
    testing::TemporaryDirectory base;
    ASSERT_EQ(::mkdir((base.path() + "/out").c_str(), 0700), 0);
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(base.path().c_str()), 0);
    const SettingsResult result = read_settings({}, "wav:out", nullptr);
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_TRUE(result.settings) << result.problem;
    char resolved[4096];
    ASSERT_NE(::realpath((base.path() + "/out").c_str(), resolved), nullptr);
    EXPECT_EQ(result.settings->wav_directory, resolved);
}

TEST(RuntimePaths, XdgRuntimeDirElseTmpPerUser) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_value = saved == nullptr ? "" : saved;
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(runtime_paths().socket, "/run/user/1234/ke-vorta/driver.sock");
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);  // not usable: ignored
    EXPECT_EQ(runtime_paths().directory, "/tmp/ke-vorta-" + std::to_string(::geteuid()));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(runtime_paths().lock,
              "/tmp/ke-vorta-" + std::to_string(::geteuid()) + "/driver.lock");
    if (saved != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    }
}

TEST(RuntimeDirectory, OnlyAPrivateDirectoryOfOurOwnIsTrusted) {
    testing::TemporaryDirectory base;
    const std::string fresh = base.path() + "/fresh";
    DirectoryCheck check = check_runtime_directory(fresh, true);
    EXPECT_TRUE(check.safe) << check.problem;
    struct stat status {};
    ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    EXPECT_FALSE(check_runtime_directory(base.path() + "/missing", false).exists);

    const std::string open_directory = base.path() + "/open";
    ASSERT_EQ(::mkdir(open_directory.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open_directory.c_str(), 0755), 0);
    check = check_runtime_directory(open_directory, true);
    EXPECT_FALSE(check.safe);
    EXPECT_NE(check.problem.find("open to other users"), std::string::npos) << check.problem;

    const std::string link = base.path() + "/link";
    ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
    check = check_runtime_directory(link, true);
    EXPECT_FALSE(check.safe);
    EXPECT_NE(check.problem.find("symbolic link"), std::string::npos) << check.problem;

    const std::string file = base.path() + "/file";
    testing::write_file(file, "x");
    EXPECT_FALSE(check_runtime_directory(file, true).safe);

    if (::geteuid() == 0) {
        const std::string foreign = base.path() + "/foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        check = check_runtime_directory(foreign, true);
        EXPECT_FALSE(check.safe);
        EXPECT_NE(check.problem.find("another user"), std::string::npos) << check.problem;
    }
}

TEST(Protocol, RequestHeadersTable) {
    struct Row {
        const char* line;
        bool valid;
        const char* verb;
        std::size_t length;
    };
    const Row rows[] = {
        {"SPEAK 12", true, "SPEAK", 12},
        {"HELLO 0", true, "HELLO", 0},
        {"SPEAK 1048576", true, "SPEAK", max_request_body},
        {"SPEAK 1048577", false, "", 0},  // beyond the bound: refused before reading
        {"SPEAK -1", false, "", 0},
        {"SPEAK 12x", false, "", 0},
        {"SPEAK", false, "", 0},
        {" 5", false, "", 0},
        {"SPEAK 99999999999999999999", false, "", 0},
    };
    for (const Row& row : rows) {
        const auto header = parse_request_header(row.line);
        ASSERT_EQ(header.has_value(), row.valid) << row.line;
        if (row.valid) {
            EXPECT_EQ(header->verb, row.verb);
            EXPECT_EQ(header->length, row.length);
        }
    }
    EXPECT_EQ(reply_line(ReplyKind::fail, "two\nlines"), "FAIL two lines\n");
    const auto reply = parse_reply("NOTE some text");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, ReplyKind::note);
    EXPECT_EQ(reply->text, "some text");
    EXPECT_FALSE(parse_reply("MAYBE"));
    const auto keepalive = parse_reply(reply_line(ReplyKind::wait, "").substr(0, 5));
    ASSERT_TRUE(keepalive);
    EXPECT_EQ(keepalive->kind, ReplyKind::wait);
}

}  // namespace
}  // namespace kevorta::speech
