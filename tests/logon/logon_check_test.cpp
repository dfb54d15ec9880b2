// ke-vorta-logon --check: the dry run on a good node, and on each mistake it
// names. The real kvcommand and speech package, speech kept as WAV files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "runtime/host/process_anchor.h"
#include "tests/logon/logon_fixture.h"

namespace kevorta::testing {
namespace {

// A good node: the ENiGMA drop file, the sample template, a speech directory.
fs::path good_node(const LogonScratch& scratch, const std::string& name) {
    // Node and speech directory are both rebuilt from nothing, so a loop can reuse one name and no
    // row sees what the row before it broke.
    const fs::path node = scratch.path() / name;
    fs::remove_all(node);
    fs::remove_all(node.string() + "-speech");
    fs::create_directories(node);
    fs::create_directories(node.string() + "-speech");
    // The mode is set outright because create_directories goes through the umask, and a directory
    // left writable to others is one of the mistakes the check reports.
    fs::permissions(node.string() + "-speech", static_cast<fs::perms>(0755));
    write_file(node / "DOOR.SYS", example("drop-files/enigma-crlf.DOOR.SYS"));
    write_file(node / "WELCOME.TXT", example("WELCOME.TXT"));
    // The order counts: the speech directory is the first line, the door directory the second.
    write_file(node / "KE-VORTA.CFG", node.string() + "-speech\r\n" + node.string() + "\r\n");
    return node;
}

// The real command processor: no recorder.
ProgramResult check(const LogonScratch& scratch, std::vector<std::string> arguments,
                    EnvironmentEntries environment = {}) {
    arguments.insert(arguments.begin(), "--check");
    // LogonScratch::options puts the recorder under COMSPEC and lets a later entry of the same
    // name replace it. Added last, this entry also wins over a COMSPEC from the caller.
    environment.emplace_back("COMSPEC", "");
    return scratch.run(arguments, environment);
}

// With multiline, ^ matches at the start of each line and not just at the start of the report. The
// pattern is a regular expression, so a dot in a path put into it matches any character.
bool has_line(const std::string& report, const std::string& pattern) {
    return std::regex_search(report, std::regex(pattern, std::regex::multiline));
}

TEST(LogonCheck, AGoodNodePassesAndNothingChanges) {
    const LogonScratch scratch;
    const fs::path node = good_node(scratch, "good");
    // Taken before the run and compared after it. A snapshot holds times and modes besides the
    // contents, so even a file rewritten with the same bytes would show.
    const std::string before = snapshot(node);
    const ProgramResult result = check(scratch, {node.string(), "WELCOME.TXT"});
    const std::string& report = result.standard_output;
    EXPECT_EQ(result.exit_status, 0) << report << result.standard_error;
    EXPECT_TRUE(
        has_line(report, "^would say: .*JOHN DOE.*from.*Austin, texas.*is logging on to node one"))
        << report;
    EXPECT_EQ(line_of(report, std::count(report.begin(), report.end(), '\n')),
              "ok: a logon would be announced");
    EXPECT_FALSE(has_line(report, "^problem:")) << report;
    EXPECT_TRUE(fs::is_empty(scratch.wav())) << "the check speaks nothing";
    EXPECT_EQ(snapshot(node), before);
    EXPECT_TRUE(fs::is_empty(node.string() + "-speech"));
    EXPECT_EQ(scratch.leftovers(), std::vector<std::string>());
}

// A log with a wrong mode costs a warning, not the logon: the exit status stays 0. The second run
// changes nothing but the mode, which shows that the mode alone brought the warning.
TEST(LogonCheck, ALogTheProgramsRefuseIsWarnedAbout) {
    const LogonScratch scratch;
    const fs::path node = good_node(scratch, "good");
    const fs::path log = scratch.path() / "open.log";
    write_file(log, "");
    fs::permissions(log, static_cast<fs::perms>(0644));
    ProgramResult result =
        check(scratch, {node.string(), "WELCOME.TXT"}, {{"KEVORTA_LOG", log.string()}});
    EXPECT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_NE(result.standard_output.find("warning: " + log.string() +
                                          ": KEVORTA_LOG is not used: others may open it (mode "
                                          "0644); chmod 600 it\n"),
              std::string::npos)
        << result.standard_output;
    // The fallback "?" keeps a log that cannot be read from passing as an empty one.
    EXPECT_EQ(read_file(log).value_or("?"), "") << "written into a log open to others";
    fs::permissions(log, static_cast<fs::perms>(0600));
    result = check(scratch, {node.string(), "WELCOME.TXT"}, {{"KEVORTA_LOG", log.string()}});
    EXPECT_EQ(result.standard_output.find("KEVORTA_LOG"), std::string::npos)
        << result.standard_output;
}

// With --say the check really speaks, so WAV files must appear, where the plain check leaves that
// directory empty. The second run repeats this with READ set to queued.
TEST(LogonCheck, SayAnnouncesAndWaitsForTheSound) {
    const LogonScratch scratch;
    const fs::path node = good_node(scratch, "good");
    ProgramResult result = check(scratch, {"--say", node.string(), "WELCOME.TXT"});
    EXPECT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_FALSE(fs::is_empty(scratch.wav()));
    // Under KEVORTA_READ=queued too, the run's READ ends only once its text
    // has been spoken (READ logs which it was).
    const fs::path log = scratch.path() / "say.log";
    write_file(log, "");
    // The log is made beforehand with mode 0600, because a log that others may open is not written
    // to and the assertions below would find nothing in it.
    fs::permissions(log, static_cast<fs::perms>(0600));
    result = check(scratch, {"--say", node.string(), "WELCOME.TXT"},
                   {{"KEVORTA_READ", "queued"}, {"KEVORTA_LOG", log.string()}});
    EXPECT_EQ(result.exit_status, 0) << result.standard_output;
    const std::string logged = read_file(log).value_or("");
    // Both sides are tested: READ logged that the text was spoken, and the message for text merely
    // handed to the driver is absent.
    EXPECT_TRUE(has_line(logged, "^[^ ]* READ\\[[0-9]*\\] .*text spoken: ")) << logged;
    EXPECT_EQ(logged.find("text accepted by the speech driver"), std::string::npos);
    EXPECT_EQ(scratch.leftovers(), std::vector<std::string>());
}

// A bad value for READ is a problem and not a warning, so the exit status is 1 although the node
// itself is good.
TEST(LogonCheck, AnUnknownReadSettingFails) {
    const LogonScratch scratch;
    const fs::path node = good_node(scratch, "good");
    const ProgramResult result =
        check(scratch, {node.string(), "WELCOME.TXT"}, {{"KEVORTA_READ", "later"}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.standard_output.find("problem: KEVORTA_READ: must be spoken or queued, not "
                                          "later: READ would fail at every logon\n"),
              std::string::npos);
}

// Each mistake: how it is made, the file the problem line names, and a word
// of what it says. The check then exits 1.
struct Mistake {
    const char* description;
    // Breaks a fresh good node, either in its files or through the environment of the run that
    // follows.
    std::function<void(const fs::path& node, EnvironmentEntries& environment)> make;
    // A function and not a string, because the path depends on the node, which is made only inside
    // the loop.
    std::function<std::string(const fs::path& node)> file;
    // Has to stand in the same problem line as the file; two lines that hold one each do not
    // count.
    const char* words;
};

// Passed by name as the file of the rows whose mistake lies in the configuration or in a path it
// gives.
std::string configuration(const fs::path& node) {
    return (node / "KE-VORTA.CFG").string();
}

TEST(LogonCheck, EachMistakeIsNamedWithItsFix) {
    const LogonScratch scratch;
    // Has to build the same name as good_node, which puts the speech directory beside the node and
    // not in it.
    const auto speech = [](const fs::path& node) { return node.string() + "-speech"; };
    // Replaces the whole file, so a row that spoils one path must pass the other one in good form.
    const auto write_configuration = [](const fs::path& node, const std::string& first,
                                        const std::string& second) {
        write_file(node / "KE-VORTA.CFG", first + "\r\n" + second + "\r\n");
    };
    // Each row spoils one thing and leaves the rest of the node good, so the problem line can be
    // put down to that mistake. The lambdas that capture by reference use the two helpers above,
    // which live until the test ends.
    const Mistake mistakes[] = {
        {"no configuration", [](auto& n, auto&) { fs::remove(n / "KE-VORTA.CFG"); }, configuration,
         "run ke-vorta-setup"},
        {"one line of configuration",
         [](auto& n, auto&) { write_file(n / "KE-VORTA.CFG", "/tmp\r\n"); }, configuration,
         "needs two paths"},
        {"no speech directory", [&](auto& n, auto&) { fs::remove(speech(n)); }, configuration,
         "does not exist"},
        {"a blank in the speech directory",
         [&](auto& n, auto&) {
             // The directory is really made, so that the blank is what is wrong with it and not
             // that it is missing.
             fs::create_directories(n.string() + "-sp eech");
             write_configuration(n, n.string() + "-sp eech", n.string());
         },
         configuration, "holds a blank"},
        {"a relative speech directory",
         [&](auto& n, auto&) { write_configuration(n, "SPEECH", n.string()); }, configuration,
         "not a full path"},
        {"a comma in the door directory",
         [&](auto& n, auto&) { write_configuration(n, speech(n), n.string() + ",x"); },
         configuration, "holds a comma"},
        {"no door directory",
         [&](auto& n, auto&) { write_configuration(n, speech(n), n.string() + "-gone"); },
         configuration, "door directory"},
        {"a speech directory others can write",
         [&](auto& n, auto&) { fs::permissions(speech(n), static_cast<fs::perms>(0777)); }, speech,
         "chmod go-w"},
        {"a program planted in the speech directory",
         [&](auto& n, auto&) { write_file(fs::path(speech(n)) / "read.exe", ""); },
         [&](auto& n) { return speech(n) + "/read.exe"; }, "remove it"},
        {"a speech directory in the package's own install directory",
         [&](auto& n, auto&) {
             // The configuration gets the path as built, while the row expects the canonical one:
             // the report has to name the directory with its links resolved.
             write_configuration(n, built_program("speech").string(), n.string());
         },
         [](auto&) { return fs::canonical(built_program("speech")).string(); },
         "make a directory of your own"},
        {"no template", [](auto& n, auto&) { fs::remove(n / "WELCOME.TXT"); },
         [](auto&) { return std::string("WELCOME.TXT"); }, "no such template"},
        {"a template without a last line break",
         [](auto& n, auto&) { write_file(n / "WELCOME.TXT", "Hello *10"); },
         [](auto& n) { return (n / "WELCOME.TXT").string(); }, "no line break"},
        {"no drop file", [](auto& n, auto&) { fs::remove(n / "DOOR.SYS"); },
         [](auto& n) { return n.string(); }, "no drop file"},
        {"a voice the driver does not have",
         [](auto&, auto& environment) { environment.emplace_back("KEVORTA_VOICE", "nosuch"); },
         [](auto&) { return std::string("SBTALKER"); }, "does not load"},
        {"an output directory that is missing",
         [](auto& n, auto& environment) {
             // Takes the place of the wav: entry from LogonScratch::options. Nothing makes the
             // directory, so the driver has nowhere to write and its load fails.
             environment.emplace_back("KEVORTA_SPEECH", "wav:" + n.string() + "/none");
         },
         [](auto&) { return std::string("SBTALKER"); }, "does not load"},
    };
    for (const Mistake& mistake : mistakes) {
        // The same name for each row: good_node removes the last row's damage, such as a mode of
        // 0777 or a planted program, before the next mistake is made.
        const fs::path node = good_node(scratch, "bad");
        EnvironmentEntries environment;
        mistake.make(node, environment);
        const ProgramResult result = check(scratch, {node.string(), "WELCOME.TXT"}, environment);
        const std::string& report = result.standard_output;
        EXPECT_EQ(result.exit_status, 1) << mistake.description << "\n" << report;
        bool named = false;
        // Asked for after make has run, though the path is built from the node's name and holds
        // even where the file itself was removed.
        const std::string file = mistake.file(node);
        // line_of gives an empty string past the end, which ends the loop. An empty line inside
        // the report would end it too, so problem lines have to come before any such line.
        for (std::size_t line = 1; !line_of(report, line).empty(); ++line) {
            const std::string text = line_of(report, line);
            named =
                named || (text.rfind("problem: ", 0) == 0 && text.find(file) != std::string::npos &&
                          text.find(mistake.words) != std::string::npos);
        }
        EXPECT_TRUE(named) << mistake.description << ": no problem line names " << file
                           << " with \"" << mistake.words << "\"\n"
                           << report;
        // Besides naming the mistake, the report has to give the verdict, and a failed check must
        // clear its working directories away just as a good one does.
        EXPECT_TRUE(has_line(report, "^not ready: ")) << mistake.description;
        EXPECT_EQ(scratch.leftovers(), std::vector<std::string>()) << mistake.description;
    }
}

// Under --as-is the drop file is used without being rewritten, so a comma splits an item and LF
// line ends are a problem. The steps share one node and change its drop file or template in turn;
// their order matters.
TEST(LogonCheck, AsIsUsesTheDoorsOwnItemRules) {
    const LogonScratch scratch;
    const fs::path node = good_node(scratch, "as-is");
    ProgramResult result = check(scratch, {"--as-is", node.string(), "WELCOME.TXT"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(has_line(result.standard_output,
                         "^problem: " + node.string() + "/DOOR.SYS: line 11 holds a comma"))
        << result.standard_output;
    // The town line reads "Austin, texas" in the good run. Split at the comma, the item is only
    // "Austin", and the sentence goes straight on with "is".
    EXPECT_NE(result.standard_output.find("from Austin is"), std::string::npos)
        << "what would be said shows the split";

    write_file(node / "DOOR.SYS", example("drop-files/wwiv-lf.door.sys"));
    result = check(scratch, {"--as-is", node.string(), "WELCOME.TXT"});
    EXPECT_TRUE(
        has_line(result.standard_output, "^problem: " + node.string() + "/DOOR.SYS: LF line ends"))
        << result.standard_output;

    // A comma after the last line the template uses moves nothing it says;
    // the token rule is the door's: *10E selects nothing.
    write_file(node / "DOOR.SYS", example("DOOR.SYS"));
    write_file(node / "SHORT.TXT", "*10 is on node *4 . *10E\r\n");
    result = check(scratch, {"--as-is", node.string(), "SHORT.TXT"});
    EXPECT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_TRUE(has_line(result.standard_output,
                         "^warning: " + node.string() + "/DOOR.SYS: line 11 holds a comma"))
        << result.standard_output;

    // What the real --as-is run refuses, the check refuses.
    const fs::path temporary = scratch.path() / "bbs-temp";
    fs::create_directories(temporary);
    // The same bytes as in the run that just passed, now outside the node: the place of the file
    // alone makes the check fail.
    write_file(temporary / "door.sys", example("DOOR.SYS"));
    result = check(scratch, {"--as-is", "--node", node.string(), (temporary / "door.sys").string(),
                             "SHORT.TXT"});
    EXPECT_EQ(result.exit_status, 1) << result.standard_output;
    EXPECT_TRUE(has_line(result.standard_output, "^problem: .*--as-is reads DOOR.SYS in the node"))
        << result.standard_output;
}

// A template name the door opens as a device, not a host file.
TEST(LogonCheck, ADeviceAsTheTemplateIsNoMissingFile) {
    // Only the missing-file message is tested, not the exit status. The second run names a file
    // that does not exist and shows that the message does come when it should.
    const LogonScratch scratch;
    const fs::path node = good_node(scratch, "device");
    const ProgramResult result = check(scratch, {node.string(), "NULL:"});
    EXPECT_EQ(result.standard_output.find("no such template"), std::string::npos)
        << result.standard_output;
    const ProgramResult missing = check(scratch, {node.string(), "C:\\NO\\SUCH.TXT"});
    EXPECT_NE(missing.standard_output.find("problem: C:\\NO\\SUCH.TXT: no such template"),
              std::string::npos)
        << missing.standard_output;
}

TEST(LogonCheck, APasswordTokenIsWarnedAbout) {
    const LogonScratch scratch;
    const fs::path node = good_node(scratch, "password");
    // Item 14 is the password here. Speaking it is allowed, so the check warns and still exits 0.
    write_file(node / "WELCOME.TXT", "Your password is *14 .\r\n");
    const ProgramResult result = check(scratch, {node.string(), "WELCOME.TXT"});
    EXPECT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_TRUE(has_line(result.standard_output,
                         "^warning: " + node.string() + "/WELCOME.TXT: .*password"));
}

// Drop files of other formats are named, as a warning.
TEST(LogonCheck, OtherDropFileFormatsAreNamed) {
    // The two door.sys rows show that the name does not decide: a file of that name starting with
    // 1 and 12 is reported as DOOR32.SYS, and one with a plain text first line as not being
    // DOOR.SYS.
    const LogonScratch scratch;
    struct Row {
        const char* name;
        std::string first_lines;
        const char* warning;  // what follows "warning: <file>: "
    };
    const Row rows[] = {
        {"DOOR32.SYS", "2\r\n5\r\n", "this is a DOOR32.SYS drop file, not DOOR.SYS"},
        {"dorinfo1.def", "SYNCHRONET BBS\r\nSYSOP\r\n",
         "this is a DORINFO1.DEF drop file, not DOOR.SYS"},
        {"CHAIN.TXT", "1\r\nJOHN\r\n", "this is a CHAIN.TXT drop file, not DOOR.SYS"},
        {"door.sys", "1\r\n12\r\n", "this is a DOOR32.SYS drop file, not DOOR.SYS"},
        {"door.sys", "Synchronet BBS\r\nx\r\n", "line 1 is not COM<n> (or COM<n>:) as in DOOR.SYS"},
    };
    for (const Row& row : rows) {
        const fs::path node = good_node(scratch, "other");
        // good_node has put a proper DOOR.SYS there; without it the row's file is the only drop
        // file in the node.
        fs::remove(node / "DOOR.SYS");
        write_file(node / row.name, row.first_lines);
        const ProgramResult result = check(scratch, {(node / row.name).string(), "WELCOME.TXT"});
        // The line break put in front lets the first line of the report match as well. A plain
        // find is used because the parentheses in one warning would be a group in a regular
        // expression.
        EXPECT_NE(("\n" + result.standard_output)
                      .find("\nwarning: " + (node / row.name).string() + ": " + row.warning),
                  std::string::npos)
            << row.name << "\n"
            << result.standard_output;
        EXPECT_FALSE(has_line(result.standard_output, "^problem: " + (node / row.name).string()))
            << row.name << ": a warning, never a refusal";
    }
    // COM<n> with or without the colon is DOOR.SYS.
    for (const char* first : {"COM1:", "COM0", "com2:"}) {
        const fs::path node = good_node(scratch, "door-sys");
        // Two lines are far fewer than a full drop file has, but only the warning about the format
        // is looked for, so other findings do not matter.
        write_file(node / "DOOR.SYS", std::string(first) + "\r\n" + "19200\r\n");
        const ProgramResult result = check(scratch, {node.string(), "WELCOME.TXT"});
        EXPECT_EQ(result.standard_output.find("this is a"), std::string::npos)
            << first << "\n"
            << result.standard_output;
    }
}

// The check does not touch a driver another node has loaded: its own load
// comes and goes, the other stays. The other node is a process of its own,
// named as the door names itself.
TEST(LogonCheck, ADriverAnotherNodeLoadedStays) {
    const LogonScratch scratch;
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    // The child does nothing but stay alive, so that its process can stand for a node. _exit keeps
    // it from returning into the test runner and running the tests a second time.
    if (other == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto anchor = host::anchor_of(other);
    ASSERT_TRUE(anchor);
    // Runs a program of the speech package as the other node would. The options come from the same
    // scratch, so it shares the runtime directory with the check; KEVORTA_NODE, made of the
    // child's anchor and a directory, sets it apart.
    const auto talker = [&](const char* program) {
        ProgramOptions options = scratch.options({});
        options.arguments = {built_program(std::string("speech/") + program).string(), "/DBLASTER"};
        options.environment.emplace_back(
            "KEVORTA_NODE", anchor->text() + ":" + (scratch.path() / "other").string());
        options.working_directory = scratch.path();
        return run_program(options).exit_status;
    };
    // The order is the test: the other node loads, the check loads and unloads its own, and then
    // REMOVE must still find the first load.
    EXPECT_EQ(talker("SBTALKER"), 0);
    const fs::path node = good_node(scratch, "loaded");
    EXPECT_EQ(check(scratch, {node.string(), "WELCOME.TXT"}).exit_status, 0);
    EXPECT_EQ(talker("REMOVE"), 0) << "the other node's load did not survive the check";
    (void)::kill(other, SIGKILL);
    (void)::waitpid(other, nullptr, 0);
}

}  // namespace
}  // namespace kevorta::testing
