/*
 * Checks how the speech settings, the runtime directory and the request protocol are read. Most
 * tests run a table of inputs and expected results through one loop, so a new case is usually a
 * new row. Settings are tested from three sides: options with output and voice values, the state
 * of the process itself, and the fields a request carries. Several tests change the working
 * directory, the environment or the umask, which belong to the whole process, and they put the old
 * value back so that later tests do not see the change.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/host/runtime_directory.h"
#include "speech/driver/node_key.h"
#include "speech/driver/output_setting.h"
#include "speech/driver/protocol.h"
#include "speech/driver/request_checks.h"
#include "tests/speech/speech_harness.h"

namespace kevorta::speech {
namespace {

TEST(DriverSettings, OptionsAndEnvironmentTable) {
    testing::TemporaryDirectory wav;
    // A null speech or voice stands for a setting that is not given. The last three columns are
    // compared only where valid is true, so their values in a refused row have no effect.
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
    // A row keeps a pointer into this string, so it has to be made before the table and stay
    // unchanged while the rows are in use.
    const std::string wav_setting = "wav:" + wav.string();
    const Row rows[] = {
        {"no settings: default device, the default voice",
         {},
         nullptr,
         nullptr,
         true,
         OutputKind::device,
         "",
         "kal16"},
        {"/DBLASTER is the default device",
         {"/DBLASTER"},
         "device",
         "",
         true,
         OutputKind::device,
         "",
         "kal16"},
        {"the tail as one argument, blanks around it",
         {" /DBLASTER "},
         nullptr,
         nullptr,
         true,
         OutputKind::device,
         "",
         "kal16"},
        {"option letters in any case",
         {"/dblaster"},
         nullptr,
         nullptr,
         true,
         OutputKind::device,
         "",
         "kal16"},
        {"another /D name is an ALSA device",
         {"/Dplughw:1,0"},
         nullptr,
         nullptr,
         true,
         OutputKind::device,
         "plughw:1,0",
         "kal16"},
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
        // ASSERT leaves the whole test, not just this row, because the checks below read
        // result.settings and need a value in it.
        ASSERT_EQ(result.settings.has_value(), row.valid) << row.rule << ": " << result.problem;
        if (!row.valid) {
            // A refused row has no settings to compare; it only has to come with some text that
            // says why.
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
    // The directory has to exist before the settings are read, since a WAV directory that is
    // missing is refused.
    ASSERT_EQ(::mkdir((base.string() + "/out").c_str(), 0700), 0);
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(base.path().c_str()), 0);
    const SettingsResult result = read_settings({}, "wav:out", nullptr);
    // Back to the old directory before the result is checked: a failed ASSERT returns at once and
    // would leave the process inside the temporary directory.
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_TRUE(result.settings) << result.problem;
    char resolved[4096];
    // realpath resolves links on the way to the temporary directory, so the two paths can be equal
    // even where that directory is reached through a link.
    ASSERT_NE(::realpath((base.string() + "/out").c_str(), resolved), nullptr);
    EXPECT_EQ(result.settings->wav_directory, resolved);
}

// KEVORTA_RUNTIME_DIR set for one scope, put back afterwards.
class RuntimeDirectorySetting {
  public:
    // A null value removes the variable for the scope, which is a different case from setting it
    // to an empty string.
    explicit RuntimeDirectorySetting(const char* value) {
        // The value is copied, because the pointer from getenv may no longer hold the old text
        // once setenv or unsetenv has run.
        if (const char* saved = std::getenv(host::runtime_directory_variable)) {
            saved_ = saved;
        }
        if (value == nullptr) {
            ::unsetenv(host::runtime_directory_variable);
        } else {
            ::setenv(host::runtime_directory_variable, value, 1);
        }
    }
    ~RuntimeDirectorySetting() {
        if (saved_) {
            ::setenv(host::runtime_directory_variable, saved_->c_str(), 1);
        } else {
            ::unsetenv(host::runtime_directory_variable);
        }
    }

  private:
    // Empty when the variable was not set before, so the destructor knows to remove it rather than
    // leave an empty value.
    std::optional<std::string> saved_;
};

// Each block holds its own RuntimeDirectorySetting, whose destructor puts the variable back before
// the next block sets it. With no usable setting the name ends in the effective user id, so user
// 1000 gets /tmp/ke-vorta-1000.
TEST(RuntimeDirectory, ChosenByUidAndNotByXdgRuntimeDir) {
    const std::string per_user = "/tmp/ke-vorta-" + std::to_string(::geteuid());
    {
        const RuntimeDirectorySetting unset(nullptr);
        EXPECT_EQ(host::runtime_directory_name(), per_user);
        const char* xdg = std::getenv("XDG_RUNTIME_DIR");
        // Copied before the variable is overwritten below; the null test on xdg later still tells
        // unset from empty.
        const std::string xdg_saved = xdg == nullptr ? "" : xdg;
        ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
        EXPECT_EQ(host::runtime_directory_name(), per_user);  // a service and a shell agree
        if (xdg == nullptr) {
            ::unsetenv("XDG_RUNTIME_DIR");
        } else {
            ::setenv("XDG_RUNTIME_DIR", xdg_saved.c_str(), 1);
        }
    }
    {
        // Slashes at the end are dropped, so two spellings of one directory give the same name.
        const RuntimeDirectorySetting set("/srv/run/kv//");
        EXPECT_EQ(host::runtime_directory_name(), "/srv/run/kv");
    }
    {
        const RuntimeDirectorySetting relative("relative/dir");  // not usable: ignored
        EXPECT_EQ(host::runtime_directory_name(), per_user);
    }
}

TEST(RuntimeDirectory, MadePrivateWhateverTheUmaskAndOnlyOursIsUsed) {
    testing::TemporaryDirectory base;
    struct Row {
        const char* rule;
        std::string name;
        mode_t umask_value;
        bool usable;
        // A part of the expected message. The empty string is found in any text, so a usable row
        // puts no condition on the message.
        const char* problem;
    };
    const std::string fresh = base.string() + "/fresh";
    const std::string odd = base.string() + "/odd";
    const std::string owner_bits_missing = base.string() + "/owner-bits-missing";
    const std::string open_directory = base.string() + "/open";
    const std::string link = base.string() + "/link";
    const std::string file = base.string() + "/file";
    ASSERT_EQ(::mkdir(owner_bits_missing.c_str(), 0700), 0);
    // The mode is set by chmod because mkdir takes the umask away from the mode it is given: under
    // umask 022, a mkdir with 0733 would make 0711 and the row for an open directory would test
    // something else.
    ASSERT_EQ(::chmod(owner_bits_missing.c_str(), 0500), 0);
    ASSERT_EQ(::mkdir(open_directory.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open_directory.c_str(), 0733), 0);
    // The link leads to a directory that exists, so a refusal can only be about the link itself
    // and not about a missing target.
    ASSERT_EQ(::symlink(base.path().c_str(), link.c_str()), 0);
    testing::write_file(file, "x");
    // The first two names do not exist yet and have to be made. Umask 0277 would turn a plain
    // mkdir of 0700 into 0500, without the owner's write bit, so the mode has to come out right in
    // spite of it.
    const Row rows[] = {
        {"made 0700", fresh, 022, true, ""},
        {"made 0700 under umask 0277 too", odd, 0277, true, ""},
        {"owner bits added", owner_bits_missing, 022, true, ""},
        {"others may write: may hold plantings", open_directory, 022, false,
         "others may have put files"},
        {"a link is refused", link, 022, false, "symbolic link"},
        {"a file is refused", file, 022, false, "not a directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        const RuntimeDirectorySetting setting(row.name.c_str());
        // The umask holds for the whole process, so it is changed for the one call only and put
        // back before anything is checked.
        const mode_t previous = ::umask(row.umask_value);
        const host::RuntimeDirectory found = host::find_runtime_directory(true);
        ::umask(previous);
        EXPECT_EQ(!found.path.empty(), row.usable) << found.problem;
        EXPECT_NE(found.problem.find(row.problem), std::string::npos) << found.problem;
        if (row.usable) {
            struct stat status {};
            ASSERT_EQ(::stat(row.name.c_str(), &status), 0);
            // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly
            // 0700 with none of them on.
            EXPECT_EQ(status.st_mode & 07777, 0700u);
        }
    }
    const RuntimeDirectorySetting missing((base.string() + "/missing").c_str());
    // With false the directory is looked up but not made; its absence is told by the missing flag
    // and an empty path.
    const host::RuntimeDirectory looked_up = host::find_runtime_directory(false);
    EXPECT_TRUE(looked_up.missing);
    EXPECT_TRUE(looked_up.path.empty());
}

TEST(Protocol, RequestHeadersTable) {
    struct Row {
        const char* line;
        bool valid;
        const char* verb;
        std::size_t length;
    };
    // The bound itself, 1048576, is accepted and one more is refused. The last row has twenty
    // digits, more than 64 bits can hold, and must be refused rather than wrapped round to a small
    // length.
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
    // A reply is a single line, so a line break inside its text becomes a blank; otherwise the
    // rest would look like a second reply.
    EXPECT_EQ(reply_line(ReplyKind::fail, "two\nlines"), "FAIL two lines\n");
    // parse_reply gets the line without its newline and splits it at the first blank: the kind,
    // then the text with its own blanks kept.
    const auto reply = parse_reply("NOTE some text");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, ReplyKind::note);
    EXPECT_EQ(reply->text, "some text");
    EXPECT_FALSE(parse_reply("MAYBE"));
    // A wait reply without text must still be known from its first five characters alone.
    const auto keepalive = parse_reply(reply_line(ReplyKind::wait, "").substr(0, 5));
    ASSERT_TRUE(keepalive);
    EXPECT_EQ(keepalive->kind, ReplyKind::wait);
}

TEST(Protocol, FieldBlocksTable) {
    struct Row {
        const char* rule;
        std::string body;
        bool valid;
        std::size_t fields;
        std::string rest;
    };
    // In the first row the second = belongs to the value, so node=a:b=c is one field and voice=slt
    // the other. The empty line ends the block, and what follows it is handed back untouched as
    // the rest.
    const Row rows[] = {
        {"fields, then the text", "node=a:b=c\nvoice=slt\n\nHello\n", true, 2, "Hello\n"},
        {"no fields", "\ntext", true, 0, "text"},
        {"a value may be empty", "device=\n\n", true, 1, ""},
        {"no end of the block", "node=a\n", false, 0, ""},
        {"a line without =", "node\n\n", false, 0, ""},
        {"a name may not be empty", "=x\n\n", false, 0, ""},
        {"nothing at all", "", false, 0, ""},
    };
    for (const Row& row : rows) {
        std::string_view rest;
        const auto fields = decode_fields(row.body, rest);
        ASSERT_EQ(fields.has_value(), row.valid) << row.rule;
        if (row.valid) {
            EXPECT_EQ(fields->size(), row.fields) << row.rule;
            EXPECT_EQ(rest, row.rest) << row.rule;
        }
    }
    const std::map<std::string, std::string> round_trip = {{"node", "1.2:/srv/a b"},
                                                           {"speech", "wav:/x"}};
    std::string_view rest;
    EXPECT_EQ(decode_fields(encode_fields(round_trip) + "text", rest), round_trip);
    EXPECT_EQ(rest, "text");
}

TEST(Protocol, AnchorsAndTheSettingsTheDriverTakesTable) {
    // An anchor is a process id, a dot and the start time of that process. Both parts must be
    // whole numbers and the id must be above zero, which is why 0.5 and -1.5 are among the refused
    // ones.
    EXPECT_EQ(parse_anchor("123.456")->process, 123);
    EXPECT_EQ(parse_anchor("123.456")->start, 456u);
    for (const char* bad : {"", "123", "0.5", "-1.5", "12.x", "x.12", "1.2.3"}) {
        EXPECT_FALSE(parse_anchor(bad)) << bad;
    }
    const std::optional<ProcessAnchor> ours = anchor_of(::getpid());
    ASSERT_TRUE(ours);
    EXPECT_EQ(anchor_of(::getpid())->start, ours->start) << "stable while we live";

    struct Row {
        const char* rule;
        std::map<std::string, std::string> fields;
        bool valid;
    };
    // These are the fields as the driver gets them from a READ. Paths have to be absolute here,
    // because a relative one has a meaning only in the directory where that READ was started.
    const Row rows[] = {
        {"the defaults", {}, true},
        {"an absolute WAV directory", {{"speech", "wav:/srv/wav"}}, true},
        {"a relative WAV directory is READ's to resolve", {{"speech", "wav:wav"}}, false},
        {"an unknown output", {{"speech", "speaker"}}, false},
        {"an unknown voice", {{"voice", "robot"}}, false},
        {"a relative lexicon", {{"lexicon", "LEXICON.TXT"}}, false},
        {"a READ that waits for its sound", {{"read", "spoken"}}, true},
        {"a READ that ends once its text is queued", {{"read", "queued"}}, true},
        {"a READ that ends at another time", {{"read", "later"}}, false},
        {"a sound server and a lexicon",
         {{"pulse_server", "unix:/run/p"}, {"lexicon", "/srv/speech/LEXICON.TXT"}},
         true},
    };
    for (const Row& row : rows) {
        const SettingsResult result = settings_from_fields(row.fields);
        EXPECT_EQ(result.settings.has_value(), row.valid) << row.rule << ": " << result.problem;
    }
    const SettingsResult carried = settings_from_fields(
        {{"pulse_server", "unix:/run/p"}, {"lexicon", "/srv/speech/LEXICON.TXT"}});
    EXPECT_EQ(carried.settings->pulse_server, "unix:/run/p");
    // A sound server alone does not bring a sound runtime directory with it: a field that was not
    // sent stays unset.
    EXPECT_FALSE(carried.settings->sound_runtime_directory);
    EXPECT_EQ(carried.settings->lexicon_path, "/srv/speech/LEXICON.TXT");
    EXPECT_EQ(carried.settings->read_end, ReadEnd::spoken) << "an older READ waits";
    EXPECT_EQ(settings_from_fields({{"read", "queued"}}).settings->read_end, ReadEnd::queued);
    // Two functions judge the same word, the check of a request's fields and the reading of the
    // value, and they must agree on which words are known.
    for (const char* value : {"spoken", "queued", "soon"}) {
        const bool known = std::string(value) != "soon";
        EXPECT_EQ(!fields_problem(verb_speak, {{"read", value}}), known) << value;
        EXPECT_EQ(read_end_of(value).has_value(), known) << value;
    }
    // Null and empty both mean that no choice was made, and give the same end as a request without
    // the field.
    EXPECT_EQ(read_end_of(nullptr), ReadEnd::spoken);
    EXPECT_EQ(read_end_of(""), ReadEnd::spoken);
    EXPECT_EQ(settings_fields(DriverSettings{}).at("read"), "spoken");
}

TEST(DriverSettings, EachReadCarriesTheLexiconOfItsDirectoryOrTheSetting) {
    testing::TemporaryDirectory base;
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(base.path().c_str()), 0);
    // The directory is asked for again after the change, since getcwd gives a path without links
    // and base may have been named through one.
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    const char* saved = std::getenv("KEVORTA_LEXICON");
    // A copy, since the calls to setenv below may overwrite the text that saved points to.
    const std::optional<std::string> saved_value =
        saved == nullptr ? std::nullopt : std::optional<std::string>(saved);
    ::unsetenv("KEVORTA_LEXICON");
    // The three results are collected first and checked only after the environment and the
    // directory are back, so a failed check cannot leave either of them changed.
    const SettingsResult unset = settings_of_this_process();
    ::setenv("KEVORTA_LEXICON", "words/MINE.TXT", 1);
    const SettingsResult relative = settings_of_this_process();
    ::setenv("KEVORTA_LEXICON", "/srv/LEX.TXT", 1);
    const SettingsResult absolute = settings_of_this_process();
    if (saved_value) {
        ::setenv("KEVORTA_LEXICON", saved_value->c_str(), 1);
    } else {
        ::unsetenv("KEVORTA_LEXICON");
    }
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_TRUE(unset.settings && relative.settings && absolute.settings);
    // The test makes no lexicon file: the path is worked out from the setting and the current
    // directory, whether or not a file is there.
    EXPECT_EQ(unset.settings->lexicon_path, std::string(here) + "/LEXICON.TXT");
    EXPECT_EQ(relative.settings->lexicon_path, std::string(here) + "/words/MINE.TXT");
    EXPECT_EQ(absolute.settings->lexicon_path, "/srv/LEX.TXT");
    EXPECT_EQ(settings_fields(*unset.settings).at("lexicon"), unset.settings->lexicon_path);
}

}  // namespace
}  // namespace kevorta::speech
