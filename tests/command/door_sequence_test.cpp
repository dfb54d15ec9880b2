// The seven command lines the door runs, one kvcommand run each, every run
// starting in the directory the one before reported, as the door does.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kvcommand_fixture.h"

namespace kevorta::command::testing {
namespace {

// Plays the door's whole session against kvcommand and checks the statuses, the final directory
// and what the started programs saw. DoorPaths supplies the two configured paths,
// run_door_sequence puts them into the lines and passes the reported directory from run to run,
// and SequenceRun brings back the outcome. Probes stand where the speech programs would be, and
// their log is read after the last run. The parameterized suite spells the same paths in several
// ways; the last test leaves the speech path empty, so the programs must come from the package
// beside the copied kvcommand.
struct DoorPaths {
    const char* why;
    std::string speech_package_path;  // as read from the configuration
    std::string door_path;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DoorPaths. It names a failing parameter by its reason.
void PrintTo(const DoorPaths& paths, std::ostream* out) {
    *out << paths.why;
}

struct SequenceRun {
    std::vector<int> statuses;
    std::string final_directory;
};

// Runs the door's seven lines with a copy of kvcommand inside the tree, so
// that its bundled speech package is the tree's too.
SequenceRun run_door_sequence(const CommandTree& tree, const DoorPaths& paths) {
    // The paths are pasted in unchanged, so trailing blanks reach kvcommand. An empty speech path
    // turns the first two lines into "Move Final.txt " and "CD ".
    const std::vector<std::string> lines = {
        "Move Final.txt " + paths.speech_package_path,
        "CD " + paths.speech_package_path,
        "SBTALKER/DBLASTER",
        "READ<FINAL.TXT",
        "REMOVE",
        "DEL fINAL.TXT",
        "CD " + paths.door_path,
    };
    SequenceRun run;
    fs::path directory = tree.path("ra/node1");
    for (const std::string& line : lines) {
        RunOptions options;
        options.program = tree.path("bin/kvcommand").string();
        options.arguments = {"/C", line};
        // Reports are absolute but a run's directory is given relative to the tree root, so the
        // path is converted back, for example to SBPRO/SBTalker.
        options.directory = fs::relative(directory, tree.root()).string();
        options.extra_descriptor = true;
        const RunResult result = run_kvcommand(tree, options);
        run.statuses.push_back(result.status);
        // This has to be an EXPECT: the ASSERT macros return without a value and do not compile in
        // a function that returns one.
        EXPECT_TRUE(result.directory_reported) << line;
        directory = result.reported_directory;
    }
    run.final_directory = directory.string();
    return run;
}

class DoorSequence : public ::testing::TestWithParam<DoorPaths> {
  protected:
    void SetUp() override {
        // Must come before the copy, because copy_file does not create parent directories.
        tree.make_directory("bin");
        fs::copy_file(built_kvcommand(), tree.path("bin/kvcommand"));
        tree.make_directory("SBPRO/SBTalker");
        tree.write("ra/node1/FINAL.TXT", " Joe Caller  is on line  2 \r\n");
    }
    CommandTree tree;
};

TEST_P(DoorSequence, HasFinalTxtReadAndDeletedAndComesBack) {
    tree.add_probe("SBPRO/SBTalker/SBTALKER");
    tree.add_probe("SBPRO/SBTalker/READ");
    tree.add_probe("SBPRO/SBTalker/REMOVE");
    const SequenceRun run = run_door_sequence(tree, GetParam());

    EXPECT_EQ(run.statuses, (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fs::path(run.final_directory), tree.path("ra/node1"));
    EXPECT_FALSE(tree.exists("ra/node1/FINAL.TXT"));
    // FINAL.TXT was moved here before DEL ran, so its absence from ra/node1 alone would not prove
    // the deletion.
    EXPECT_EQ(tree.names_in("SBPRO/SBTalker"),
              (std::vector<std::string>{"READ", "REMOVE", "SBTALKER"}));
    const std::vector<std::string> log = tree.probe_log();
    // Stops the test if a program did not run or ran twice, because the loop below indexes three
    // entries.
    ASSERT_EQ(log.size(), 3u);
    const std::string speech_directory = tree.path("SBPRO/SBTalker").string();
    // SBTALKER/DBLASTER is split into a program and its switch, while the redirection after READ
    // must not show up as an argument.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"SBTALKER", "[/DBLASTER]"}, {"READ", ""}, {"REMOVE", ""}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(probe_field(log[i], "name"), expected[i].first);
        EXPECT_EQ(probe_field(log[i], "args"), expected[i].second) << log[i];
        EXPECT_EQ(probe_field(log[i], "cwd"), speech_directory) << log[i];
        // Programs get only the three standard descriptors, although the runs are set up with
        // extra_descriptor.
        EXPECT_EQ(probe_field(log[i], "fds"), "0,1,2") << log[i];
        EXPECT_EQ(probe_field(log[i], "cwdfile"), "unset") << log[i];
    }
    // The probe log spells CR and LF as escapes, so this compares a backslash and a letter for
    // each. The double blanks must survive.
    EXPECT_EQ(probe_field(log[1], "stdin"), " Joe Caller  is on line  2 \\r\\n");
}

// All three rows lead to the same directories on disk, so one set of expectations fits them. The
// last door path has no drive letter and relies on C: being current.
INSTANTIATE_TEST_SUITE_P(
    ConfiguredPaths, DoorSequence,
    ::testing::Values(DoorPaths{"the setup's defaults", "C:\\SBPRO\\SBTALKER", "C:\\RA\\NODE1"},
                      DoorPaths{"blanks after both paths", "C:\\SBPRO\\SBTALKER  ",
                                "C:\\RA\\NODE1 "},
                      DoorPaths{"other case and separators", "c:/sbpro/sbtalker/", "\\ra\\Node1"}));

TEST(DoorSequenceWithoutSpeechPath, StillSpeaksThroughTheBundledPackage) {
    CommandTree tree;
    tree.make_directory("bin");
    fs::copy_file(built_kvcommand(), tree.path("bin/kvcommand"));
    tree.add_probe("bin/speech/SBTALKER");
    tree.add_probe("bin/speech/READ");
    tree.add_probe("bin/speech/REMOVE");
    tree.write("ra/node1/FINAL.TXT", "hello\r\n");

    const SequenceRun run = run_door_sequence(tree, {"an empty speech path", "", "C:\\RA\\NODE1"});
    // MOVE lacks its destination; CD alone shows the directory; the rest works
    // where FINAL.TXT stayed.
    EXPECT_EQ(run.statuses, (std::vector<int>{1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fs::path(run.final_directory), tree.path("ra/node1"));
    EXPECT_FALSE(tree.exists("ra/node1/FINAL.TXT"));
    const std::vector<std::string> log = tree.probe_log();
    ASSERT_EQ(log.size(), 3u);
    // READ is found in bin/speech, yet its input is opened in ra/node1, where the failed MOVE left
    // the file.
    EXPECT_EQ(probe_field(log[1], "stdin"), "hello\\r\\n");
}

}  // namespace
}  // namespace kevorta::command::testing
