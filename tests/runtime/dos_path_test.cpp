// DOS names on this host, over a temporary tree with mixed-case names, and
// the one table from host failures to DOS codes and run-time errors.
#include "runtime/host/dos_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/runtime/file_fixtures.h"

namespace kevorta::host {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using kevorta::testing::write_file;

// Lays out a small tree of mixed-case names, maps C to its root and D to the Ra directory inside
// it, and makes the root the current directory. The tests on this fixture resolve DOS names
// against that layout and compare the host path or the DOS error. D lies inside C on purpose: a
// place under Ra belongs to both drives, which lets the tests pin down that the closer root wins.
// Tests may change KEVORTA_DRIVES or the current directory, as SetUp builds both afresh for the
// next one.
class DosPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The canonical form matters because results are compared as text: a symbolic link in the
        // temporary path could otherwise make equal places look different.
        root_ = fs::canonical(directory_.path()).string();
        fs::create_directories(root_ + "/Ra/Node1");
        fs::create_directories(root_ + "/sbpro/SBTALKER");
        write_file(root_ + "/Ra/Node1/door.sys", "");
        write_file(root_ + "/TPL.TXT", "");
        // Four spellings of one DOS name, which needs a host file system that tells case apart. In
        // byte order they run ABC, Abc, aBc, abc, since capitals come before small letters.
        write_file(root_ + "/abc", "");
        write_file(root_ + "/Abc", "");
        write_file(root_ + "/ABC", "");
        write_file(root_ + "/aBc", "");
        write_file(root_ + "/Name With Blank ", "");
        // The second entry has a lower-case letter and a trailing slash, so the D rows also show
        // that the table accepts both.
        setenv("KEVORTA_DRIVES", ("C=" + root_ + ";d=" + root_ + "/Ra/").c_str(), 1);
    }
    void TearDown() override { unsetenv("KEVORTA_DRIVES"); }

    std::string in_root(const std::string& relative) const { return root_ + "/" + relative; }

    // Declaration order counts: current_ is built from directory_.path(), so directory_ must come
    // first, and it is destroyed last.
    kevorta::testing::TemporaryDirectory directory_{"kevorta-test"};
    kevorta::testing::CurrentDirectory current_{directory_.path()};
    std::string root_;
};

TEST_F(DosPathTest, ExistingNames) {
    struct Case {
        // A string_view rather than a C string, so that the row with a zero byte inside reaches
        // the resolver whole; its literal carries the sv suffix for the same reason.
        std::string_view dos_name;
        std::string expected;  // relative to the tree's root
        const char* rule;
    };
    const Case cases[] = {
        {"C:\\RA\\NODE1\\DOOR.SYS", "Ra/Node1/door.sys", "each component ignoring case"},
        {"c:/ra/node1/Door.Sys", "Ra/Node1/door.sys", "forward slashes and a lower-case drive"},
        {"C:\\RA/NODE1\\\\DOOR.SYS", "Ra/Node1/door.sys", "mixed and doubled separators"},
        {"D:\\NODE1\\DOOR.SYS", "Ra/Node1/door.sys", "a second drive letter"},
        {"\\SBPRO\\SBTALKER", "sbpro/SBTALKER", "a leading separator starts at the drive's root"},
        {"C:\\SBPRO\\SBTALKER\\", "sbpro/SBTALKER", "a trailing separator"},
        {"C:\\RA\\NODE1\\..\\..\\TPL.TXT", "Ra/Node1/../../TPL.TXT", "parent directories"},
        {"C:\\abc", "abc", "an exact match wins"},
        {"C:\\Abc", "Abc", "an exact match wins over other spellings"},
        {"C:\\ABc", "ABC", "otherwise the least name in byte order"},
        {"C:\\TPL.TXT  ", "TPL.TXT", "trailing blanks that match nothing are dropped"},
        {"C:\\TPL.TXT\0IGNORED"sv, "TPL.TXT", "a zero byte ends the name"},
        {"C:\\Name With Blank ", "Name With Blank ", "a name whose blank is part of it"},
    };
    for (const auto& row : cases) {
        const ResolvedPath resolved = resolve_dos_path(row.dos_name, PathUse::existing);
        EXPECT_EQ(resolved.dos_error, 0) << row.dos_name << ": " << row.rule;
        if (resolved.dos_error == 0) {
            // Both sides are normalised because the resolver may leave parent steps in its result:
            // Ra/Node1/../../TPL.TXT and TPL.TXT count as equal. Normalising keeps a trailing
            // slash, though, so the trailing-separator row still demands that it is gone.
            EXPECT_EQ(fs::path(resolved.host_path).lexically_normal(),
                      fs::path(in_root(row.expected)).lexically_normal())
                << row.dos_name << ": " << row.rule;
        }
    }
}

TEST_F(DosPathTest, TheSameChoiceEveryTimeAmongSpellings) {
    // No file is called "ABC" plus a blank, so the blank is dropped and ABC matches exactly. The
    // loop's abC has no exact match and must fall back to the least spelling, the same ABC,
    // whatever order the host lists the directory in.
    const std::string first = resolve_dos_path("C:\\ABC ", PathUse::existing).host_path;
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(resolve_dos_path("C:\\abC", PathUse::existing).host_path, first);
    }
    EXPECT_EQ(first, in_root("ABC"));
}

TEST_F(DosPathTest, RelativeNamesStartAtTheCurrentDirectory) {
    // The current directory is now D's root, and it also lies below C's root. Both facts are used
    // below.
    fs::current_path(in_root("Ra"));
    // A relative name gives a relative host path, with only the spelling of its components
    // corrected.
    EXPECT_EQ(resolve_dos_path("NODE1\\DOOR.SYS", PathUse::existing).host_path, "Node1/door.sys");
    EXPECT_EQ(resolve_dos_path("C:NODE1", PathUse::existing).host_path, "Node1")
        << "a drive without a separator is the current directory when it lies on the drive";
    // The current directory lies on D (the closer root), so a leading
    // separator starts at D's root.
    EXPECT_EQ(resolve_dos_path("\\NODE1", PathUse::existing).host_path, in_root("Ra/Node1"));
    // TPL.TXT exists in C's root but not in Ra, so error 2 proves that the leading separator did
    // not go to C.
    EXPECT_EQ(resolve_dos_path("\\TPL.TXT", PathUse::existing).dos_error, 2);
    // A slash first is a host path, wherever the current directory lies.
    EXPECT_EQ(resolve_dos_path(root_ + "/tpl.txt", PathUse::existing).host_path,
              in_root("TPL.TXT"));
}

TEST_F(DosPathTest, NamesToBeCreated) {
    struct Case {
        const char* dos_name;
        std::string expected;
        const char* rule;
    };
    const Case cases[] = {
        {"C:\\RA\\NODE1\\FINAL.TXT", "Ra/Node1/FINAL.TXT", "a new file keeps the name as given"},
        {"C:\\RA\\NODE1\\final.txt", "Ra/Node1/final.txt", "lower case too"},
        {"C:\\RA\\NODE1\\DOOR.SYS", "Ra/Node1/door.sys", "an existing file is found ignoring case"},
        {"C:\\NEW.TXT   ", "NEW.TXT", "DOS drops trailing blanks of a new name"},
    };
    for (const auto& row : cases) {
        const ResolvedPath resolved = resolve_dos_path(row.dos_name, PathUse::create);
        EXPECT_EQ(resolved.dos_error, 0) << row.dos_name;
        // Compared as plain text, without normalising: the directories on the way take their
        // existing spelling (RA becomes Ra), while a new last component keeps the caller's.
        EXPECT_EQ(resolved.host_path, in_root(row.expected)) << row.dos_name << ": " << row.rule;
    }
}

TEST_F(DosPathTest, Failures) {
    struct Case {
        const char* dos_name;
        PathUse use;
        int dos_error;
        const char* rule;
    };
    // The position of the missing component decides the code: 2 when only the last one is absent,
    // 3 when the way to it is broken. An unmapped drive gives 15 before either question arises,
    // for relative names too.
    const Case cases[] = {
        {"C:\\MISSING.TXT", PathUse::existing, 2, "a missing file"},
        {"C:\\NO\\FILE.TXT", PathUse::existing, 3, "a missing directory on the way"},
        {"C:\\NO\\FILE.TXT", PathUse::create, 3, "a missing directory when creating"},
        {"C:\\TPL.TXT\\X", PathUse::existing, 3, "a file used as a directory"},
        {"C:\\TPL.TXT\\X", PathUse::create, 3, "a file used as a directory when creating"},
        {"E:\\X", PathUse::existing, 15, "an unmapped drive"},
        {"E:X", PathUse::create, 15, "an unmapped drive, relative"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(resolve_dos_path(row.dos_name, row.use).dos_error, row.dos_error)
            << row.dos_name << ": " << row.rule;
    }
}

TEST_F(DosPathTest, TheDriveTable) {
    struct Case {
        const char* setting;  // nullptr: unset
        const char* dos_name;
        const char* expected;
        int dos_error;
    };
    // Without one usable entry the table falls back to C at the host's root, as with "junk;=x;C".
    // A single usable entry replaces that default, so "D=/" leaves C unmapped. When a letter is
    // given twice, the first entry holds.
    const Case cases[] = {
        {nullptr, "C:\\", "/", 0},
        {nullptr, "D:\\", "", 15},
        {"", "C:\\", "/", 0},
        {"junk;=x;C", "C:\\", "/", 0},
        {"D=/", "C:\\", "", 15},
        {"D=/;C=/nonexistent", "C:\\X", "", 3},
        {"c=/;C=/nonexistent", "C:\\", "/", 0},
    };
    for (const auto& row : cases) {
        // Unset and empty are separate cases, and setenv must not be handed a null pointer.
        if (row.setting == nullptr) {
            unsetenv("KEVORTA_DRIVES");
        } else {
            setenv("KEVORTA_DRIVES", row.setting, 1);
        }
        const ResolvedPath resolved = resolve_dos_path(row.dos_name, PathUse::existing);
        EXPECT_EQ(resolved.dos_error, row.dos_error) << (row.setting ? row.setting : "(unset)");
        // On failure the host path is expected to be empty, which the rows with 15 and 3 check.
        EXPECT_EQ(resolved.host_path, row.expected) << (row.setting ? row.setting : "(unset)");
    }
}

TEST_F(DosPathTest, TheDosFormOfAHostPath) {
    // Ra/Node1 lies under both drives; D's root is the longer match, so the answer is D:\NODE1 and
    // not C:\RA\NODE1. Letters come out in upper case.
    EXPECT_EQ(dos_form_of_host_path(in_root("Ra/Node1")), "D:\\NODE1");
    EXPECT_EQ(dos_form_of_host_path(in_root("sbpro")), "C:\\SBPRO");
    EXPECT_EQ(dos_form_of_host_path(root_), "C:\\");
    // A path under no mapped drive comes back unchanged, slashes and case included.
    EXPECT_EQ(dos_form_of_host_path("/elsewhere/x"), "/elsewhere/x");
    // With the setting gone C is the host's root, so an absolute path now has a DOS form.
    unsetenv("KEVORTA_DRIVES");
    EXPECT_EQ(dos_form_of_host_path("/ra/node1"), "C:\\RA\\NODE1");
    EXPECT_EQ(dos_form_of_host_path("/"), "C:\\");
}

TEST(HostErrorTable, DosCodesToRunTimeErrors) {
    // The index is the DOS code: entry 2 is 53, entry 3 is 76, entry 15 is 53 again. Codes without
    // an error of their own give 51.
    const int expected[] = {51, 51, 53, 76, 67, 75, 51, 51, 7,  51, 51, 51,
                            51, 51, 51, 53, 75, 74, 53, 51, 51, 51, 51};
    for (int code = 0; code < static_cast<int>(std::size(expected)); ++code) {
        EXPECT_EQ(runtime_error_for_dos_error(code), expected[code]) << "DOS error " << code;
    }
    // Codes beyond the table and below zero must give the general 51 too, not read outside it.
    EXPECT_EQ(runtime_error_for_dos_error(255), 51);
    EXPECT_EQ(runtime_error_for_dos_error(-1), 51);
}

TEST(HostErrorTable, ErrnoValuesToDosCodesAndRunTimeErrors) {
    struct Case {
        int errno_value;
        PathUse use;
        int dos_error;
        int runtime_error;
    };
    // The use matters for ENOENT: when creating, the file itself may be absent, so what is missing
    // is a directory, giving 3 and 76 instead of 2 and 53.
    const Case cases[] = {
        {ENOENT, PathUse::existing, 2, 53},  {ENOENT, PathUse::create, 3, 76},
        {ENOTDIR, PathUse::existing, 3, 76}, {EACCES, PathUse::existing, 5, 75},
        {EPERM, PathUse::create, 5, 75},     {EISDIR, PathUse::existing, 5, 75},
        {EMFILE, PathUse::existing, 4, 67},  {ENFILE, PathUse::existing, 4, 67},
        {EXDEV, PathUse::existing, 17, 74},  {ENOMEM, PathUse::existing, 8, 7},
        {EROFS, PathUse::create, 19, 70},    {ENOSPC, PathUse::existing, 1, 61},
        {EDQUOT, PathUse::existing, 1, 61},  {EIO, PathUse::existing, 31, 57},
        {EINVAL, PathUse::existing, 1, 51},  {ELOOP, PathUse::existing, 1, 51},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(dos_error_for_errno(row.errno_value, row.use), row.dos_error)
            << "errno " << row.errno_value;
        // The run-time error can't be derived from the DOS code alone. EROFS gives DOS code 19 and
        // error 70, yet 19 by itself maps to 51 in the test above; ENOSPC likewise gives 1 and 61,
        // where 1 alone maps to 51.
        EXPECT_EQ(runtime_error_for_errno(row.errno_value, row.use), row.runtime_error)
            << "errno " << row.errno_value;
    }
}

}  // namespace
}  // namespace kevorta::host
