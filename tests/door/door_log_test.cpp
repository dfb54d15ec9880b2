// What a sysop learns after a logon from the exit status and the KEVORTA_LOG
// file alone: the door with kvcommand and the real speech programs (speaking
// into WAV files), for a normal logon and for the usual mistakes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/door/door_run.h"
#include "tests/support/throwaway_user.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

// Runs the door as a separate program in a temporary node and judges it afterwards by exit status,
// log text, WAV count and, for run-time errors, the saved screen. The usual path is to build a
// node, spoil one thing in its files or environment, run the door once, then search the log with
// patterns anchored to whole lines. Changes must be made before the run, since the log and WAV
// directory are read after the program has ended. Most tests build on a node whose commands really
// run; the node lock test takes the plain one, whose shell keeps a record of commands, to show
// that none ran. Tests that need root skip themselves otherwise.
fs::path bin(const std::string& name) {
    return fs::path(KEVORTA_BINARY_DIR) / "bin" / name;
}

// A node whose commands really run: kvcommand as COMSPEC, the speech
// package on PATH, speech into WAV files, the log in the test's directory.
struct SpeakingNode : Node {
    // Given to the speech programs as their output directory, so the number of files in it tells
    // whether anything was spoken.
    fs::path wav;
    fs::path events;

    // The base is built first, so root.path() is ready for both paths. The configuration, drop
    // file and template written here make a logon that succeeds; a test then spoils one of them
    // before it calls run().
    SpeakingNode() : wav(root.path() / "wav"), events(root.path() / "events.log") {
        fs::create_directory(wav);
        configure_own_paths();
        write_drop_file({{10, "JOHN DOE"}});
        write("WELCOME.TXT", "Caller *10 on line\r\n");
    }

    // Starts from the base node's environment and replaces or adds the names listed. Everything
    // written lies under the test's own root, so tests running side by side share neither a driver
    // nor a log.
    Environment speaking_environment() const {
        return changed_environment(environment(),
                                   {{"COMSPEC", bin("kvcommand").string()},
                                    {"PATH", bin("speech").string() + ":/usr/bin:/bin"},
                                    {"KEVORTA_SPEECH", "wav:" + wav.string()},
                                    {"KEVORTA_RUNTIME_DIR", (root.path() / "runtime").string()},
                                    // The speech driver's own directory, where it
                                    // looks for it: one driver per test, not per user.
                                    {"XDG_RUNTIME_DIR", root.path().string()},
                                    {"KEVORTA_LOG", events.string()}});
    }

    // The changes are applied on top of speaking_environment(), so a test can redirect a setting
    // made there, such as KEVORTA_LOG. The names in removed are handed on separately, because a
    // change can give a variable another value but cannot unset it.
    ProgramResult run(const Environment& changes = {}, const std::vector<std::string>& removed = {},
                      const std::string& template_name = "WELCOME.TXT") const {
        return run_door({template_name}, changed_environment(speaking_environment(), changes),
                        removed);
    }

    // A missing file yields a visible placeholder instead of an empty string, so a failure message
    // tells "nothing was logged" from "no file was made". This method hides the base node's member
    // log, which holds the path of the shell's record.
    std::string log() const { return read_file(events).value_or("<no log file>"); }

    // Counts by extension, so a file of another kind left in the directory does not pass for an
    // announcement.
    std::size_t wav_files() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(wav)) {
            count += entry.path().extension() == ".wav" ? 1 : 0;
        }
        return count;
    }
};

// Every line of the door's own in the file starts the same way: the time,
// the program and its process id, then the node.
const std::string door_program_part = R"(\d{4}-\d\d-\d\dT[0-9:.]+[+-]\d\d:\d\d ke-vorta\[\d+\] )";
// Accepts any text in the node's brackets, for tests that do not care which node is named. It is
// built from the constant above it, which must stay first: constants in one source file are
// initialised from top to bottom.
const std::string door_line = door_program_part + R"(\[[^\]]+\] )";

// Makes a path usable inside a pattern: each character special to a regex gets a backslash, and
// "$&" in the replacement puts the character itself back. For example "/tmp/a.b+c" becomes
// "/tmp/a\.b\+c"; without this the dot would match any character and the plus would mean
// repetition.
std::string escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Checks selected events of a good run, each as a complete line. The byte count follows from the
// template: "Caller *10 on line" with its CR and LF is 20 bytes, and the 3 bytes of "*10" become
// the 10 of " JOHN DOE ", a blank on each side, which gives 27.
TEST(DoorLog, ANormalLogonLogsTheSpokenTextAndEndsWithZero) {
    SpeakingNode node;
    const ProgramResult result = node.run();
    const std::string log = node.log();

    EXPECT_EQ(result.exit_status, 0) << log;
    EXPECT_EQ(node.wav_files(), 1u) << "the caller was not announced";
    // Spells out the node part in full, two numbers joined by a dot, a colon and then the
    // directory, where door_line would accept anything. The directory must be escaped because it
    // goes into a pattern.
    const std::string node_name = "\\[[0-9]+\\.[0-9]+:" + escaped(node.directory.string()) + "\\] ";
    for (const std::string& event : {
             std::string("started, template \"WELCOME\\.TXT\""),
             std::string("speaking 27 bytes: Caller  JOHN DOE  on line  "),
             "command 1 \"Move Final\\.txt " + escaped(node.speech.string()) + "\": exit status 0",
             std::string("command 4 \"READ<FINAL\\.TXT\": exit status 0"),
             std::string("command 7 \"CD [^\"]+\": exit status 0"),
             std::string("caller announced"),
             std::string("ended, exit status 0"),
         }) {
        // The leading "(^|\n)" and the closing "\n" tie the pattern to the start and end of a
        // line, so a longer message that merely contains the event does not count.
        EXPECT_TRUE(std::regex_search(
            log, std::regex("(^|\n)" + door_program_part + node_name + event + "\n")))
            << "no line \"" << event << "\" in\n"
            << log;
    }
    // kvcommand logs each command line it was given.
    EXPECT_NE(log.find("kvcommand["), std::string::npos) << log;
    // Shows the command line as kvcommand received it: the switch /C, then the command with its
    // own slash still attached.
    EXPECT_NE(log.find("] /C SBTALKER/DBLASTER\n"), std::string::npos) << log;
}

// One row of the table: how to spoil a working node, and what the door must then report.
struct Mistake {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; all they may
    // change comes in as a parameter. It is called after the node has been fully set up and before
    // the door starts.
    void (*prepare)(SpeakingNode& node, Environment& changes, std::string& template_name);
    // When command N fails the status is 100 + N, so a failing command 2 gives 102. An error in
    // the door itself ends with its error number, such as 53 for a missing file.
    int exit_status;
    // Each must match one line of the file (after the time, program and node).
    std::vector<std::string> events;
};

// Each row gets a new node, so one mistake cannot affect the next. The checks on status, WAV files
// and log lines do not stop the loop, so one run can report several failing rows.
TEST(DoorLog, EachMistakeEndsWithItsStatusAndALineSayingWhy) {
    const Mistake mistakes[] = {
        {"the speech directory is missing (MOVE makes FINAL.TXT a file of its name)",
         [](SpeakingNode& node, Environment&, std::string&) {
             // Rewrites the configuration with a speech directory that does not exist. Command 1
             // still succeeds, which is why the failure shows at command 2, when CD finds a file
             // where it needs a directory.
             node.configure((node.root.path() / "NOSUCH").string(), node.directory.string());
         },
         102,
         {R"(command 2 "CD [^"]*/NOSUCH": exit status 1, it wrote: Invalid directory)",
          "caller not announced: command 2 failed", "ended, exit status 102"}},
        {"the speech directory's path holds a blank",
         [](SpeakingNode& node, Environment&, std::string&) {
             // The directory is really created, so the blank in its name is the only trouble: the
             // command line splits there, and Move gets three parameters where it takes two.
             fs::create_directory(node.root.path() / "SP ACE");
             node.configure((node.root.path() / "SP ACE").string(), node.directory.string());
         },
         101,
         {R"(command 1 "Move Final\.txt [^"]*/SP ACE": exit status 1, it wrote: Too many parameters.*)",
          "caller not announced: command 1 failed", "ended, exit status 101"}},
        {"KEVORTA_VOICE is unknown",
         [](SpeakingNode&, Environment& changes, std::string&) {
             // The first two commands do not depend on the voice, so the run gets as far as
             // SBTALKER, command 3, before it fails.
             changes.emplace_back("KEVORTA_VOICE", "nosuch");
         },
         103,
         {R"(command 3 "SBTALKER/DBLASTER": exit status [1-9]\d*, it wrote: .*KEVORTA_VOICE.*)",
          "caller not announced: command 3 failed", "ended, exit status 103"}},
        {"the configuration file is missing",
         [](SpeakingNode& node, Environment&, std::string&) {
             // The missing template below ends with the same status 53. The log line tells the two
             // apart by the file it names and by the source position.
             fs::remove(node.directory / "KE-VORTA.CFG");
         },
         53,
         {R"(Error 53  at pgm-ctr: \d+ \(door/main\.cpp:\d+\): KE-VORTA\.CFG: no such file in .*/NODE1)",
          "ended, exit status 53"}},
        {"the drop file is short",
         [](SpeakingNode& node, Environment&, std::string&) { node.write("DOOR.SYS", "ONE\r\n"); },
         62,
         {R"(Error 62  at pgm-ctr: \d+ \(door/drop_file\.cpp:\d+\): DOOR\.SYS: ends before all its items were read in .*/NODE1)"}},
        {"the template is missing",
         [](SpeakingNode&, Environment&, std::string& template_name) {
             template_name = "NOSUCH.TXT";
         },
         53,
         {R"(Error 53  at pgm-ctr: \d+ \(door/template_expansion\.cpp:\d+\): NOSUCH\.TXT: no such file in .*/NODE1)"}},
        {"a template token's number is too large",
         [](SpeakingNode& node, Environment&, std::string&) {
             node.write("WELCOME.TXT", "Caller *40000 on line\r\n");
         },
         6,
         {R"(Error 6  at pgm-ctr: \d+ \(door/template_expansion\.cpp:\d+\): WELCOME\.TXT: a number out of range in .*/NODE1)"}},
        {"COMSPEC is not set",
         [](SpeakingNode&, Environment& changes, std::string&) {
             // A marker, not a value: prepare can only add to changes, so the loop below turns
             // this entry into a removal.
             changes.emplace_back("COMSPEC", "<removed>");
         },
         5,
         {R"(Error 5  at pgm-ctr: \d+ \(door/speech_commands\.cpp:\d+\): command 1 "Move Final\.txt [^"]*": illegal function call.*COMSPEC not set.*)"}},
    };
    for (const Mistake& mistake : mistakes) {
        SpeakingNode node;
        Environment changes;
        std::string template_name = "WELCOME.TXT";
        mistake.prepare(node, changes, template_name);
        std::vector<std::string> removed;
        // Moves the marked entries from changes to removed. erase() returns the entry after the
        // erased one, so the iterator is advanced by hand only when an entry is kept; advancing in
        // both cases would skip one. Left in place, the marker would reach the door as the text of
        // COMSPEC.
        for (auto entry = changes.begin(); entry != changes.end();) {
            if (entry->second == "<removed>") {
                removed.push_back(entry->first);
                entry = changes.erase(entry);
            } else {
                ++entry;
            }
        }
        const ProgramResult result = node.run(changes, removed, template_name);
        const std::string log = node.log();
        EXPECT_EQ(result.exit_status, mistake.exit_status) << mistake.what << "\n" << log;
        // In each row the run stops before READ has handed over a text, so even a single WAV file
        // means the door went on after the failure.
        EXPECT_EQ(node.wav_files(), 0u) << mistake.what << ": spoken after all?";
        for (const std::string& event : mistake.events) {
            EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)" + door_line + event + "\n")))
                << mistake.what << ": no line \"" << event << "\" in\n"
                << log;
        }
        // The console's report line stays as it was, with the same position.
        std::smatch position;
        // Rows where a command failed have no such line and skip this block. For the others the
        // two captures are the error number and the program position, and the log's source file in
        // brackets is left out of the comparison.
        if (std::regex_search(log, position, std::regex(R"(Error (\d+)  at pgm-ctr: (\d+) )"))) {
            const std::optional<ScreenDump> screen = try_read_screen_dump(node.dump);
            // This check ends the whole test when no screen was saved, because the lines below use
            // the screen's contents.
            ASSERT_TRUE(screen.has_value()) << mistake.what;
            bool shown = false;
            const std::string report =
                "Error " + position[1].str() + "  at pgm-ctr: " + position[2].str();
            // Screen rows count from 1. A row must equal the report as a whole, so extra text on
            // the same row makes the check fail.
            for (int row = 1; row <= screen->rows; ++row) {
                shown = shown || screen->row_text(row) == report;
            }
            EXPECT_TRUE(shown) << mistake.what << ": the console's report differs from the log";
        }
    }
}

// Root can write anywhere, so the unwritable speech directory needs a user
// of its own (ThrowawayUser).
TEST(DoorLog, ASpeechDirectoryTheDoorCannotWriteIsCommandOne) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the door as a throwaway user";
    }
    const ThrowawayUser user("log");
    if (!user.made()) {
        GTEST_SKIP() << "useradd could not make a throwaway user";
    }
    SpeakingNode node;
    // The user may pass through the test's directory and owns the node, the
    // WAV directory and the log; the speech directory stays root's 0755.
    fs::permissions(node.root.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Hands over both directories and the entries directly in them. The iterator does not go into
    // subdirectories, so a deeper file added to the setup would stay root's.
    for (const fs::path& path : {node.directory, node.wav}) {
        ASSERT_EQ(::chown(path.c_str(), user.uid(), user.gid()), 0);
        for (const auto& entry : fs::directory_iterator(path)) {
            ASSERT_EQ(::chown(entry.path().c_str(), user.uid(), user.gid()), 0);
        }
    }
    // Others may list and enter the directory but not create files in it. That makes Move, the
    // first command, the one that fails.
    fs::permissions(node.speech, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    // Not the usual place directly under the root: there the user has only the right to pass
    // through and could not create the file. For this reason the test also reads this path itself
    // and does not use node.log().
    const fs::path events = node.directory / "events.log";
    ProgramOptions run = door_run_options();
    // Both this program and the ones named in the environment below are taken from where another
    // user can run them.
    run.arguments = {program_for_other_users("ke-vorta").string(), "WELCOME.TXT"};
    run.working_directory = node.directory;
    // Starts from the usual speaking environment and moves everything the door writes into the
    // node directory, which the user owns. Any path left at its default under the root would fail
    // for a reason this test is not about.
    run.environment = changed_environment(
        node.speaking_environment(),
        {{"COMSPEC", program_for_other_users("kvcommand").string()},
         {"PATH", program_for_other_users("speech").string() + ":/usr/bin:/bin"},
         {"KEVORTA_LOG", events.string()},
         {"KEVORTA_SCREEN_DUMP", (node.directory / "screen.dump").string()},
         {"KEVORTA_RUNTIME_DIR", (node.directory / "runtime").string()},
         {"XDG_RUNTIME_DIR", node.directory.string()}});
    const uid_t uid = user.uid();
    const gid_t gid = user.gid();
    // The order matters: setgroups and setgid need root's rights, which setuid gives up for good,
    // so setuid comes last. The && stops at the first failure and returns false. The ids are
    // captured by value, so the function does not depend on the user object.
    run.before_exec = [uid, gid] {
        return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
    };
    const ProgramResult result = run_program(run);
    const std::string log = read_file(events).value_or("<no log file>");

    EXPECT_EQ(result.exit_status, 101) << log;
    // Expects the failure to be reported under command 1 together with the text the command wrote,
    // which is what tells this case from a path with a blank, also status 101.
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(
            "(^|\n)" + door_line +
            R"(command 1 "Move Final\.txt [^"]*": exit status 1, it wrote: Access denied.*\n)")))
        << log;
    EXPECT_NE(log.find("caller not announced: command 1 failed\n"), std::string::npos) << log;
}

// Losing the log must not cost the caller the announcement, so each row expects status 0 and one
// WAV file, the same as a good logon.
TEST(DoorLog, ALogFileThatCannotBeWrittenStillAnnounces) {
    // Each row: what KEVORTA_LOG names, and why no line can go there.
    const struct {
        const char* what;
        const char* name;
    } logs[] = {
        {"a symbolic link", "link"},
        {"a directory", "directory"},
        {"a file in a missing directory", "missing/events.log"},
        {"a FIFO nobody reads", "fifo"},
    };
    for (const auto& row : logs) {
        SpeakingNode node;
        const fs::path target = node.root.path() / "target";
        // The link points to an existing, writable file. If the door followed the link, the write
        // would succeed and the check on the target's content would catch it.
        write_file(target, "");
        fs::create_symlink(target, node.root.path() / "link");
        fs::create_directory(node.root.path() / "directory");
        // An ordinary open for writing would wait here until a reader came, and none does. A door
        // that opened its log that way would hang and fail this row.
        ASSERT_EQ(::mkfifo((node.root.path() / "fifo").c_str(), 0600), 0);

        // All the special files are made for each row, and the row's name selects which one the
        // door gets. "missing" is deliberately not created.
        const ProgramResult result =
            node.run({{"KEVORTA_LOG", (node.root.path() / row.name).string()}});
        EXPECT_EQ(result.exit_status, 0) << row.what << "\n" << result.standard_error;
        EXPECT_EQ(node.wav_files(), 1u) << row.what << ": the caller was not announced";
        // Checked for each row, but it is the link row that can change this file.
        EXPECT_EQ(read_file(target).value_or("<gone>"), "") << row.what;
        // Lines that cannot be logged must not turn up on standard output instead.
        EXPECT_EQ(result.standard_output, "") << row.what;
    }
}

// The two rows fail at different steps: the first path cannot be opened at all and gives the
// system's reason, while /dev/null opens but is not a terminal. In both the caller is still
// announced.
TEST(DoorLog, AConsoleThatCannotBeOpenedIsLoggedWithWhy) {
    const struct {
        const char* console;
        const char* why;
    } consoles[] = {
        {"/nonexistent/tty1", "No such file or directory"},
        {"/dev/null", "not a terminal"},
    };
    for (const auto& row : consoles) {
        SpeakingNode node;
        const ProgramResult result = node.run({{"KEVORTA_CONSOLE", row.console}});
        const std::string log = node.log();
        EXPECT_EQ(result.exit_status, 0) << log;
        // The leading "] " places the message right after the node's brackets, so the search needs
        // no pattern and the path no escaping.
        EXPECT_NE(log.find(std::string("] console ") + row.console + " could not be opened (" +
                           row.why + "): no screen shown\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(node.wav_files(), 1u) << row.console;
    }
}

// Logged only: the door's standard error may be the caller's connection.
TEST(DoorLog, AScreenDumpThatCannotBeWrittenIsLogged) {
    SpeakingNode node;
    // The parent directory is left out, so creating the file fails with "No such file or
    // directory", even for root.
    const fs::path dump = node.root.path() / "missing" / "screen.dump";
    const ProgramResult result = node.run({{"KEVORTA_SCREEN_DUMP", dump.string()}});
    const std::string log = node.log();
    EXPECT_EQ(result.exit_status, 0) << log;
    EXPECT_EQ(result.standard_error, "") << "the caller's connection got the door's trouble";
    EXPECT_NE(log.find("] cannot write the screen dump " + dump.string() +
                       ": No such file or directory\n"),
              std::string::npos)
        << log;
}

// A small file system of its own, unmounted at the end; not mounted when
// this process may not mount.
class SmallTmpfs {
  public:
    // The mount point is created before the mount call, which needs an existing directory. A
    // refused mount is not an error here: the object is still valid and the test asks mounted()
    // before it goes on.
    SmallTmpfs(const fs::path& where, const std::string& options) : where_(where) {
        fs::create_directories(where_);
        mounted_ =
            ::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        // errno is read straight after the mount, since another library call in between could
        // overwrite it. After success it means nothing, so the text stays empty.
        problem_ = mounted_ ? "" : std::strerror(errno);
    }
    // Unmounts only what this object mounted, so after a refused mount nothing else at that path
    // is touched. MNT_DETACH takes the file system out of the tree even while something still uses
    // it.
    ~SmallTmpfs() {
        if (mounted_) {
            (void)::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same path a second time.
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& problem() const { return problem_; }

  private:
    fs::path where_;
    bool mounted_ = false;
    std::string problem_;
};

// Without its node lock another node's FINAL.TXT could take the place of
// ours: the door runs none of its commands, ends with 100 and says why.
TEST(DoorLog, WithoutTheNodeLockNoCommandRunsAndTheStatusIs100) {
    {
        SCOPED_TRACE("a runtime directory that is a plain file");
        Node node;
        node.configure_own_paths();
        node.write_drop_file({{10, "JOHN DOE"}});
        node.write("WELCOME.TXT", "Caller *10 on line\r\n");
        const fs::path events = node.root.path() / "events.log";
        // Puts a file where the door expects its runtime directory. This needs no special rights,
        // so this half also runs for ordinary users.
        testing::write_file(node.runtime, "not a directory");
        const ProgramResult result =
            node.run_door({"WELCOME.TXT"}, {{"KEVORTA_LOG", events.string()}});
        const std::string log = read_file(events).value_or("");
        EXPECT_EQ(result.exit_status, 100) << log;
        EXPECT_NE(log.find("] no node lock: " + node.runtime.string() + " is not a directory"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("] caller not announced: no command ran without the node lock\n"),
                  std::string::npos)
            << log;
        // The plain node's shell records each command it is given, so an empty record shows that
        // the door did not get as far as its first command.
        EXPECT_TRUE(read_shell_log(node.log).empty()) << "a command ran";
    }
    // The skip comes after the first half, whose failures still count; only the part that needs a
    // mount is left out.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small tmpfs for the runtime directory";
    }
    SCOPED_TRACE("a runtime directory whose file system is out of inodes");
    Node node;
    node.configure_own_paths();
    node.write_drop_file({{10, "JOHN DOE"}});
    node.write("WELCOME.TXT", "Caller *10 on line\r\n");
    const fs::path events = node.root.path() / "events.log";
    const fs::path small = node.root.path() / "small";
    // Declared after the node, so it is destroyed first and the mount is gone before the node that
    // holds its mount point. The low inode limit is what the loop below uses up.
    const SmallTmpfs tmpfs(small, "size=1m,nr_inodes=64,mode=0700");
    if (!tmpfs.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.problem();
    }
    const fs::path runtime = small / "run";
    // Must come before the filling loop: a directory needs an inode too, and afterwards none is
    // left.
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    int made = 0;
    // Creates empty files until the system refuses. An empty file takes an inode but no data
    // space, so with 64 inodes the limit is reached after fewer than 64 files, long before the
    // megabyte is full.
    for (;; ++made) {
        const std::string name = (small / ("filler" + std::to_string(made))).string();
        // O_EXCL makes sure each turn creates a new file; opening an existing one would use no
        // inode and the loop would not come nearer its end.
        const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (file < 0) {
            // Any other error, such as too many open files, would leave inodes free and the case
            // untested, so it ends the test.
            ASSERT_EQ(errno, ENOSPC) << "the file system filled otherwise";
            break;
        }
        ::close(file);
    }
    const ProgramResult result = node.run_door(
        {"WELCOME.TXT"},
        {{"KEVORTA_LOG", events.string()}, {"KEVORTA_RUNTIME_DIR", runtime.string()}});
    const std::string log = read_file(events).value_or("");
    EXPECT_EQ(result.exit_status, 100) << log;
    // The lock's file name is checked in two pieces, its start here and its ending with the reason
    // below, because the part between them is not fixed by this test.
    EXPECT_NE(log.find("] no node lock: cannot open " + runtime.string() + "/node-"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(".lock: No space left on device\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] caller not announced: no command ran without the node lock\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(read_shell_log(node.log).empty()) << "a command ran";
    // The text was already expanded in the node directory. Since the Move of command 1 did not
    // run, the file must still be there.
    EXPECT_TRUE(node.read("FINAL.TXT").has_value()) << "FINAL.TXT stays in the node";
}

}  // namespace
}  // namespace kevorta::testing
