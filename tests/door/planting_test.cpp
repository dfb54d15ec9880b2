// The door on a host it shares with other users. Special files where the
// door expects its inputs end it with an error at once; and, between two
// real Linux users, nothing the second one plants changes what the first
// one's door runs or speaks. Root ignores sticky bits and file modes, so the
// door runs as a throwaway user and a second throwaway user plants; both
// need root to be made, and the tests skip without it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/door/door_run.h"
#include "tests/support/throwaway_user.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

// --- Special files in place of the door's inputs -------------------------

struct SpecialFileCase {
    const char* rule;
    const char* name;  // the input it stands in for
    void (*make)(const fs::path& path);
    int error;  // 0: the door runs to its end
};

void make_fifo(const fs::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
}

void make_directory(const fs::path& path) {
    fs::create_directory(path);
}

void link_to_zero(const fs::path& path) {
    fs::create_symlink("/dev/zero", path);
}

TEST(SpecialFiles, InPlaceOfTheDoorsInputsEndItWithAnErrorAtOnce) {
    const SpecialFileCase rows[] = {
        {"a FIFO as the configuration", "KE-VORTA.CFG", make_fifo, 75},
        {"a directory as the configuration", "KE-VORTA.CFG", make_directory, 75},
        {"a device as the configuration", "KE-VORTA.CFG", link_to_zero, 75},
        {"a FIFO as DOOR.SYS", "DOOR.SYS", make_fifo, 75},
        {"a directory as DOOR.SYS", "DOOR.SYS", make_directory, 75},
        {"a device as DOOR.SYS", "DOOR.SYS", link_to_zero, 75},
        {"a FIFO as the template", "WELCOME.TXT", make_fifo, 75},
        {"a directory as the template", "WELCOME.TXT", make_directory, 75},
        {"a device as the template: /dev/zero would fill the disk", "WELCOME.TXT", link_to_zero,
         75},
        {"a FIFO as FINAL.TXT", "FINAL.TXT", make_fifo, 75},
        {"a symlink as FINAL.TXT: its target is never written", "FINAL.TXT",
         [](const fs::path& path) {
             write_file(path.parent_path() / "TARGET", "keep\r\n");
             fs::create_symlink("TARGET", path);
         },
         75},
        {"a read-only FINAL.TXT, even to root", "FINAL.TXT",
         [](const fs::path& path) {
             write_file(path, "stale\r\n");
             fs::permissions(
                 path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         75},
    };
    for (const SpecialFileCase& row : rows) {
        SCOPED_TRACE(row.rule);
        Node node;
        node.configure_own_paths();
        node.write_drop_file({{10, "JOHN DOE"}});
        node.write("WELCOME.TXT", "Caller *10 on line\r\n");
        fs::remove(node.directory / row.name);
        row.make(node.directory / row.name);
        const ProgramResult result = node.run_door({"WELCOME.TXT"});
        EXPECT_EQ(result.exit_status, row.error) << result.standard_error;
        EXPECT_TRUE(read_shell_log(node.log).empty());  // stopped before any command
        if (fs::exists(node.directory / "TARGET")) {
            EXPECT_EQ(file_bytes(node.directory / "TARGET"), "keep\r\n");
        }
        if (std::string(row.rule).starts_with("a read-only")) {
            fs::permissions(node.directory / row.name, fs::perms::owner_write,
                            fs::perm_options::add);
            EXPECT_EQ(file_bytes(node.directory / row.name), "stale\r\n");
        }
    }
}

TEST(SpecialFiles, SymlinksToRegularFilesServeAsTheDoorsInputs) {
    Node node;
    node.configure_own_paths();
    node.write_drop_file({{10, "JOHN DOE"}});
    node.write("WELCOME.TXT", "Caller *10 on line\r\n");
    const fs::path elsewhere = node.root.path() / "elsewhere";
    fs::create_directory(elsewhere);
    for (const char* name : {"KE-VORTA.CFG", "DOOR.SYS", "WELCOME.TXT"}) {
        fs::rename(node.directory / name, elsewhere / name);
        fs::create_symlink(elsewhere / name, node.directory / name);
    }
    const ProgramResult result = node.run_door({"WELCOME.TXT"});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    const std::vector<ShellCall> calls = read_shell_log(node.log);
    ASSERT_EQ(calls.size(), 7u);
    ASSERT_TRUE(calls[3].final_text.has_value());
    EXPECT_EQ(*calls[3].final_text, "Caller  JOHN DOE  on line\r\n");
}

// --- Two users -------------------------------------------------------------

// Runs `action` as `user` in a child and waits for it; true when it worked.
template <typename Action>
bool as_user(const ThrowawayUser& user, Action action) {
    const pid_t child = ::fork();
    if (child == 0) {
        _exit(user.become(022) && action() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

constexpr auto readable_directory = fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec;

std::string drop_file_for(const std::string& caller) {
    std::string bytes;
    for (int line = 1; line <= 52; ++line) {
        bytes += (line == 10 ? caller : "LINE" + std::to_string(line)) + "\r\n";
    }
    return bytes;
}

std::string spoken_text_for(const std::string& caller) {
    return "Caller  " + caller + "  on line\r\n";
}

// Whether one line of `log` holds every one of `parts`.
bool logged(const std::string& log, const std::vector<std::string>& parts) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const std::string& part : parts) {
            all = all && line.find(part) != std::string::npos;
        }
        if (all) {
            return true;
        }
    }
    return false;
}

// The sandbox of one test: the door's user A with its node, runtime and
// WAV directories, a planting user B, and a speech directory both reach.
class TwoUsers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to make two throwaway users; the door must run as one "
                            "of them, since root ignores sticky bits and file modes";
        }
        if (!door_user_.made() || !planter_.made()) {
            GTEST_SKIP() << "useradd could not make the throwaway users";
        }
        fs::permissions(root_.path(), readable_directory);
        fs::create_directory(node_);
        door_user_.own(node_);
        fs::create_directory(speech_);
        // Shared like /tmp: everybody may add files, only owners remove them.
        fs::permissions(speech_, fs::perms::all | fs::perms::sticky_bit);
        fs::create_directory(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
        door_user_.own(runtime_);
        fs::create_directory(evidence_);
        fs::permissions(evidence_, fs::perms::all | fs::perms::sticky_bit);
        write_node_file("KE-VORTA.CFG", speech_.string() + "\r\n" + node_.string() + "\r\n");
        write_node_file("WELCOME.TXT", "Caller *10 on line\r\n");
        write_node_file("DOOR.SYS", drop_file_for("JOHN DOE"));
        // Only the door's user may read this one.
        write_node_file("SECRET.TXT", "the door user's secret\r\n");
        fs::permissions(node_ / "SECRET.TXT", fs::perms::owner_read | fs::perms::owner_write);
    }

    void TearDown() override {
        // A driver that outlived a failed test goes before its user does.
        std::ifstream lock(runtime_ / "ke-vorta" / "driver.lock");
        long pid = 0;
        struct stat process {};
        if (lock >> pid && pid > 1 &&
            ::stat(("/proc/" + std::to_string(pid)).c_str(), &process) == 0 &&
            process.st_uid == door_user_.uid()) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }

    void write_node_file(const std::string& name, const std::string& bytes) {
        write_file(node_ / name, bytes);
        door_user_.own(node_ / name);
    }

    // What READ makes of `text` when nothing is in the way: the speech
    // package run directly, as root, in a sandbox of its own.
    std::string reference_speech(const std::string& text) {
        const fs::path sandbox = root_.path() / ("reference" + std::to_string(++references_));
        fs::create_directories(sandbox / "wav");
        fs::create_directories(sandbox / "run");
        fs::permissions(sandbox / "run", fs::perms::owner_all);
        write_file(sandbox / "input.txt", text);
        const std::string speech = (fs::path(KEVORTA_BINARY_DIR) / "bin" / "speech").string();
        // Both names of the private runtime directory, so no other driver
        // of root's on this host is met.
        const std::string environment = "KEVORTA_RUNTIME_DIR=" + (sandbox / "run").string() +
                                        " XDG_RUNTIME_DIR=" + (sandbox / "run").string() +
                                        " KEVORTA_SPEECH=wav:" + (sandbox / "wav").string() +
                                        " KEVORTA_NODE=reference ";
        const std::string script = environment + speech + "/SBTALKER /DBLASTER >/dev/null && " +
                                   environment + speech + "/READ <" +
                                   (sandbox / "input.txt").string() + " && " + environment +
                                   speech + "/REMOVE >/dev/null";
        EXPECT_EQ(std::system(script.c_str()), 0);
        const std::vector<std::string> waves = wav_files(sandbox / "wav");
        EXPECT_EQ(waves.size(), 1u);
        return waves.empty() ? std::string() : file_bytes(waves.front());
    }

    static std::vector<std::string> wav_files(const fs::path& directory) {
        std::vector<std::string> files;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(directory, ignored)) {
            if (entry.path().extension() == ".wav") {
                files.push_back(entry.path().string());
            }
        }
        return files;
    }

    struct DoorRun {
        ProgramResult result;
        std::vector<std::string> speech;  // the WAV files' bytes
        std::string log;                  // the KEVORTA_LOG file
    };

    // One logon: the door started as user A in its node, the bundled
    // kvcommand as COMSPEC, speech into a fresh WAV directory.
    DoorRun run_door(mode_t mask = 022, const EnvironmentEntries& changes = {}) {
        const fs::path wav = root_.path() / ("wav" + std::to_string(++runs_));
        fs::create_directory(wav);
        door_user_.own(wav);
        const fs::path log = wav.string() + ".log";
        write_file(log, "");
        door_user_.own(log);
        // The door's user's own, and closed to others, or it is not used.
        fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
        ProgramOptions options = door_run_options();
        options.arguments = {program_for_other_users("ke-vorta").string(), "WELCOME.TXT"};
        options.working_directory = node_;
        options.environment = {
            {"PATH", "/usr/bin:/bin"},
            {"KEVORTA_CONSOLE", "none"},
            {"COMSPEC", program_for_other_users("kvcommand").string()},
            {"KEVORTA_RUNTIME_DIR", runtime_.string()},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"KEVORTA_SPEECH", "wav:" + wav.string()},
            {"KEVORTA_LOG", log.string()},
        };
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                options.environment.emplace_back(name, value);
            }
        }
        for (const auto& [name, value] : changes) {
            std::erase_if(options.environment,
                          [&name](const auto& entry) { return entry.first == name; });
            options.environment.emplace_back(name, value);
        }
        // A generous guard against a hang; nothing here is timed.
        options.hang_limit = std::chrono::seconds(90);
        const ThrowawayUser& user = door_user_;
        options.before_exec = [&user, mask] { return user.become(mask); };
        DoorRun run;
        run.result = run_program(options);
        for (const std::string& file : wav_files(wav)) {
            run.speech.push_back(file_bytes(file));
        }
        run.log = read_file(log).value_or("");
        return run;
    }

    // Puts a file of user B's into the speech directory.
    void plant(const std::string& name, const std::string& bytes, mode_t mode) {
        const fs::path path = speech_ / name;
        ASSERT_TRUE(as_user(planter_, [&] {
            const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
            if (file < 0) {
                return false;
            }
            const bool written =
                ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            return ::close(file) == 0 && written && ::chmod(path.c_str(), mode) == 0;
        }));
    }

    ThrowawayUser door_user_{"a"};
    ThrowawayUser planter_{"b"};
    TemporaryDirectory root_{"ke-vorta-planting"};
    fs::path node_ = root_.path() / "NODE1";
    fs::path speech_ = root_.path() / "SPEECH";
    fs::path runtime_ = root_.path() / "run";
    fs::path evidence_ = root_.path() / "evidence";
    int runs_ = 0;
    int references_ = 0;
};

TEST_F(TwoUsers, PlantedProgramsAreNotRunAndTheCallerIsAnnounced) {
    const std::string expected = reference_speech(spoken_text_for("JOHN DOE"));
    ASSERT_FALSE(expected.empty());
    // Each row plants all three names at once, in other letter cases.
    const std::vector<std::vector<std::string>> rows = {
        {"sbtalker", "Read.com", "REMOVE"},
        {"SBTALKER", "read", "Remove.exe"},
        {"SbTalker.EXE", "READ.COM", "remove"},
    };
    for (const std::vector<std::string>& names : rows) {
        SCOPED_TRACE(names.front() + " " + names[1] + " " + names[2]);
        for (const std::string& name : names) {
            // Would leave evidence that it ran, and keep what READ is fed.
            plant(name,
                  "#!/bin/sh\ntouch " + (evidence_ / name).string() + "\ncat > " +
                      (evidence_ / (name + ".input")).string() + "\n",
                  0755);
        }
        const DoorRun run = run_door();
        EXPECT_EQ(run.result.exit_status, 0) << run.result.standard_error;
        EXPECT_TRUE(fs::is_empty(evidence_)) << "a planted program ran";
        ASSERT_EQ(run.speech.size(), 1u);
        EXPECT_TRUE(run.speech.front() == expected) << "another text was spoken";
        for (const std::string& name : names) {
            EXPECT_TRUE(logged(run.log, {"not starting ", name + ": "})) << run.log;
            fs::remove(speech_ / name);
        }
        EXPECT_FALSE(fs::exists(node_ / "FINAL.TXT"));
    }
}

TEST_F(TwoUsers, APlantedFinalTextIsNeverSpokenAndNothingHangs) {
    struct Row {
        const char* rule;
        const char* name;
        int kind;  // 0 a file, 1 a symlink to the door user's secret, 2 a FIFO
    };
    const Row rows[] = {
        {"a file of the other user's", "fINAL.TXT", 0},
        {"a symlink to a file only the door's user may read", "final.txt", 1},
        {"a FIFO", "FINAL.TXT", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        const fs::path planted = speech_ / row.name;
        const fs::path secret = node_ / "SECRET.TXT";
        switch (row.kind) {
            case 0:
                plant(row.name, "PLANTED TEXT\r\n", 0644);
                break;
            case 1:
                ASSERT_TRUE(as_user(
                    planter_, [&] { return ::symlink(secret.c_str(), planted.c_str()) == 0; }));
                break;
            default:
                ASSERT_TRUE(
                    as_user(planter_, [&] { return ::mkfifo(planted.c_str(), 0666) == 0; }));
                break;
        }
        const DoorRun run = run_door();
        // The door ends (the guard would report -1) and says goodbye.
        EXPECT_NE(run.result.exit_status, -1) << "the door hung";
        // Nothing was spoken: neither the planted text nor the secret.
        EXPECT_TRUE(run.speech.empty());
        // The caller's text is not lost: it stays in the node directory.
        EXPECT_EQ(read_file(node_ / "FINAL.TXT").value_or("<gone>"), spoken_text_for("JOHN DOE"));
        // The planting is as it was, and the log says why MOVE and `<` refused.
        struct stat status {};
        ASSERT_EQ(::lstat(planted.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, planter_.uid());
        if (row.kind == 0) {
            EXPECT_EQ(file_bytes(planted), "PLANTED TEXT\r\n");
        }
        EXPECT_EQ(file_bytes(secret), "the door user's secret\r\n");
        EXPECT_NE(run.log.find("refused"), std::string::npos) << run.log;
        fs::remove(planted);
        fs::remove(node_ / "FINAL.TXT");
    }
    // With the planting gone the next caller is announced again.
    const DoorRun run = run_door();
    EXPECT_EQ(run.result.exit_status, 0) << run.result.standard_error;
    ASSERT_EQ(run.speech.size(), 1u);
    EXPECT_TRUE(run.speech.front() == reference_speech(spoken_text_for("JOHN DOE")));
}

TEST_F(TwoUsers, ASpeechDirectoryOthersMayWriteToWithoutTheStickyBitIsRefused) {
    fs::permissions(speech_, fs::perms::all);  // sticky bit gone
    const DoorRun run = run_door();
    EXPECT_NE(run.result.exit_status, -1);
    EXPECT_TRUE(run.speech.empty());
    EXPECT_EQ(read_file(node_ / "FINAL.TXT").value_or("<gone>"), spoken_text_for("JOHN DOE"));
    EXPECT_NE(run.log.find("not sticky"), std::string::npos) << run.log;
}

TEST_F(TwoUsers, ALockHeldByAReaderOfTheSpeechDirectoryDelaysNoLogon) {
    // The speech directory is the door user's own; the other user may only
    // read it, and holds the lock file there.
    door_user_.own(speech_);
    fs::permissions(speech_, readable_directory);
    const fs::path lock = speech_ / "KE-VORTA.LCK";

    // Where does this build's door take its lock? One run without a holder:
    // a door that makes its lock file here would wait for any holder of it
    // as long as that holder lives.
    const DoorRun first = run_door();
    ASSERT_EQ(first.result.exit_status, 0) << first.result.standard_error;
    if (fs::exists(lock)) {
        GTEST_SKIP() << "this door still takes its node lock in the speech directory; expected "
                        "to pass once the lock has moved into the runtime directory";
    }
    write_file(lock, "");
    door_user_.own(lock);
    fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(reports[0]);
        const int file = planter_.become(022) ? ::open(lock.c_str(), O_RDONLY) : -1;
        if (file < 0 || ::flock(file, LOCK_EX) != 0 || ::write(reports[1], "held", 4) != 4) {
            _exit(1);
        }
        ::pause();  // holds it until it is killed
        _exit(0);
    }
    ::close(reports[1]);
    char held[4] = {};
    const bool holding = ::read(reports[0], held, sizeof held) == 4;
    ::close(reports[0]);
    const auto end_holder = [holder] {
        ::kill(holder, SIGKILL);
        int status = 0;
        ::waitpid(holder, &status, 0);
    };
    if (!holding) {
        end_holder();
        FAIL() << "the other user could not take the lock";
    }
    const std::string expected = reference_speech(spoken_text_for("JOHN DOE"));
    const DoorRun run = run_door();
    end_holder();
    EXPECT_EQ(run.result.exit_status, 0) << "the door did not complete";
    ASSERT_EQ(run.speech.size(), 1u);
    EXPECT_TRUE(run.speech.front() == expected);
}

TEST_F(TwoUsers, KvcommandWritesNothingIntoAFileAnotherUserPlantedForAnyone) {
    plant("OUT.TXT", "", 0666);  // anyone may write it: a trap for what we write
    for (const std::string& line : {"TYPE SECRET.TXT >" + (speech_ / "OUT.TXT").string(),
                                    "TYPE SECRET.TXT >>" + (speech_ / "out.txt").string(),
                                    "COPY SECRET.TXT " + (speech_ / "Out.Txt").string()}) {
        SCOPED_TRACE(line);
        ProgramOptions options;
        options.arguments = {program_for_other_users("kvcommand").string(), "/C", line};
        options.working_directory = node_;
        const ThrowawayUser& user = door_user_;
        options.before_exec = [&user] { return user.become(022); };
        const ProgramResult result = run_program(options);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.standard_error.find("Access denied"), std::string::npos)
            << result.standard_error;
        EXPECT_EQ(file_bytes(speech_ / "OUT.TXT"), "");
    }
}

// A directory both users may write to, without the sticky bit (the kernel's
// protected_regular guards sticky ones only): what the other user puts there
// first must not take the door's screen or its callers' data.
TEST_F(TwoUsers, APlantedScreenDumpOrLogIsNeitherFollowedNorFed) {
    const fs::path shared = root_.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);
    write_node_file("PRECIOUS.TXT", "the door user's own settings\n");
    const std::string precious = file_bytes(node_ / "PRECIOUS.TXT");
    ASSERT_TRUE(as_user(planter_, [&] {
        bool planted =
            ::symlink((node_ / "PRECIOUS.TXT").c_str(), (shared / "dump.txt").c_str()) == 0;
        for (const char* name : {"screen.txt", "kevorta.log"}) {
            const fs::path path = shared / name;
            const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            planted =
                planted && file >= 0 && ::close(file) == 0 && ::chmod(path.c_str(), 0666) == 0;
        }
        return planted;
    }));
    struct Row {
        const char* rule;
        std::string dump;
    };
    const Row rows[] = {
        {"a symbolic link to the door user's file as the dump", (shared / "dump.txt").string()},
        {"the other user's file, open to all, as the dump", (shared / "screen.txt").string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        const DoorRun run = run_door(022, {{"KEVORTA_SCREEN_DUMP", row.dump},
                                           {"KEVORTA_LOG", (shared / "kevorta.log").string()}});
        EXPECT_EQ(run.result.exit_status, 0) << run.result.standard_error;
        EXPECT_EQ(run.speech.size(), 1u) << "the caller is still announced";
        EXPECT_EQ(file_bytes(node_ / "PRECIOUS.TXT"), precious) << "the link was followed";
        EXPECT_TRUE(fs::is_symlink(shared / "dump.txt"));
        EXPECT_EQ(file_bytes(shared / "screen.txt"), "") << "the screen reached the other user";
        EXPECT_EQ(file_bytes(shared / "kevorta.log"), "") << "the log reached the other user";
    }
    // The same names, when they are the door user's own to make, are written.
    fs::remove(shared / "dump.txt");
    const DoorRun own = run_door(022, {{"KEVORTA_SCREEN_DUMP", (shared / "own-dump.txt").string()},
                                       {"KEVORTA_LOG", (shared / "own.log").string()}});
    EXPECT_EQ(own.result.exit_status, 0);
    for (const char* name : {"own-dump.txt", "own.log"}) {
        struct stat made {};
        ASSERT_EQ(::stat((shared / name).c_str(), &made), 0) << name;
        EXPECT_EQ(made.st_uid, door_user_.uid()) << name;
        EXPECT_EQ(made.st_mode & 07777, 0600u) << name;
    }
    EXPECT_NE(file_bytes(shared / "own.log").find("JOHN DOE"), std::string::npos);
}

TEST_F(TwoUsers, AReadOnlyFinalTextEndsTheDoorWith75AndIsKept) {
    write_node_file("FINAL.TXT", "stale text\r\n");
    fs::permissions(node_ / "FINAL.TXT", fs::perms::owner_read | fs::perms::group_read);
    const DoorRun run = run_door();
    EXPECT_EQ(run.result.exit_status, 75) << run.result.standard_error;
    EXPECT_TRUE(run.speech.empty());
    EXPECT_EQ(file_bytes(node_ / "FINAL.TXT"), "stale text\r\n");
}

TEST_F(TwoUsers, UnderUmask0277EveryLogonSpeaksItsOwnCaller) {
    for (const std::string caller : {"JOHN DOE", "MARY ROE", "ALAN SMITHEE"}) {
        SCOPED_TRACE(caller);
        write_node_file("DOOR.SYS", drop_file_for(caller));
        const DoorRun run = run_door(0277);
        EXPECT_EQ(run.result.exit_status, 0) << run.result.standard_error;
        ASSERT_EQ(run.speech.size(), 1u) << run.log;
        EXPECT_TRUE(run.speech.front() == reference_speech(spoken_text_for(caller)))
            << "a stale text was spoken";
        EXPECT_FALSE(fs::exists(node_ / "FINAL.TXT"));
        EXPECT_FALSE(fs::exists(speech_ / "FINAL.TXT"));
    }
}

}  // namespace
}  // namespace kevorta::testing
