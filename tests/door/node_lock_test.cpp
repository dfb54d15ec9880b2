// The lock that keeps nodes sharing a speech directory apart.
#include "door/node_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/door/door_run.h"

namespace kevorta {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// KEVORTA_RUNTIME_DIR pointed into the test's own directory.
class RuntimeDirectoryFor {
  public:
    // Keeps the former value before overwriting it. An object of this class has to be made before
    // the NodeLock objects that are to use the directory, as each test here does.
    explicit RuntimeDirectoryFor(const fs::path& directory) {
        if (const char* saved = std::getenv("KEVORTA_RUNTIME_DIR")) {
            saved_ = saved;
        }
        ::setenv("KEVORTA_RUNTIME_DIR", directory.c_str(), 1);
    }
    ~RuntimeDirectoryFor() {
        if (saved_) {
            ::setenv("KEVORTA_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("KEVORTA_RUNTIME_DIR");
        }
    }

  private:
    // Empty when the variable was not set at all, so that the destructor unsets it instead of
    // leaving an empty value.
    std::optional<std::string> saved_;
};

// `flock` belongs to the open file description, so a fresh `open` conflicts with a lock held by
// this same process. That lets a test probe its own lock. A lock won by the trial goes again with
// `close`.
bool locked_elsewhere(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const bool free = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    return !free;
}

TEST(NodeLock, OneLockPerSpeechDirectoryInThePrivateRuntimeDirectory) {
    TemporaryDirectory root;
    const RuntimeDirectoryFor runtime(root.path() / "run");
    fs::create_directory(root.path() / "Speech");
    fs::create_directory_symlink(root.path() / "Speech", root.path() / "LINKED");
    fs::create_directory(root.path() / "OTHER");
    std::string first_path;
    {
        const NodeLock lock(Text(root.path().string() + "/Speech"));
        ASSERT_TRUE(lock.held());
        // The path is copied out because it is still needed after the block, when the lock object
        // is gone.
        first_path = lock.path();
        EXPECT_EQ(fs::path(first_path).parent_path(), root.path() / "run");
        EXPECT_EQ(fs::status(root.path() / "run").permissions() & fs::perms::all,
                  fs::perms::owner_all);
        EXPECT_TRUE(locked_elsewhere(first_path));
        // Taken while the first lock is still held: doors with different speech directories must
        // not wait for each other.
        const NodeLock other(Text((root.path() / "OTHER").string()));
        EXPECT_TRUE(other.held());
        EXPECT_NE(other.path(), first_path);
    }
    EXPECT_FALSE(fs::exists(first_path)) << "given up and removed when the door is done";
    // Other spellings of the same directory name the same lock.
    for (const std::string spelling : {"/SPEECH  ", "/LINKED/", "/Speech"}) {
        const NodeLock again(Text(root.path().string() + spelling));
        EXPECT_EQ(again.path(), first_path) << spelling;
    }
    EXPECT_FALSE(fs::exists(root.path() / "Speech" / "KE-VORTA.LCK"))
        << "nothing is put into the speech directory";
}

TEST(NodeLock, WaitsAsLongAsTheHolderLivesAndTakesItWhenTheHolderDies) {
    TemporaryDirectory root;
    const RuntimeDirectoryFor runtime(root.path() / "run");
    fs::create_directory(root.path() / "SPEECH");
    const Text speech(root.path().string() + "/SPEECH");
    // The child uses this pipe to report that it has the lock. Without that the parent might take
    // the lock first, and there would be no wait to observe.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const NodeLock lock(speech);
        const char answer = lock.held() ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        ::pause();  // holds it until killed
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    // Blocks until the child has answered. The parent's own write end is closed by now, so a child
    // that dies early gives end of file here instead of a hang.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    int waits = 0;
    // The callback runs when the lock is found taken. Killing the holder makes the system close
    // its descriptors and so free the lock, which lets this constructor finish.
    const NodeLock lock(speech, [&] {
        ++waits;
        // The holder dies (a door killed mid-run): the wait ends with the lock.
        ::kill(holder, SIGKILL);
    });
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(waits, 1) << "the waiting line is shown once";
    EXPECT_TRUE(lock.held()) << "never goes on without the lock";
}

// A plain file stands where the directory should be. The constructor must still return, with
// `held()` false and an empty path, so a caller has to ask `held()` before relying on the lock.
TEST(NodeLock, AnUnusableRuntimeDirectoryGivesNoLock) {
    TemporaryDirectory root;
    testing::write_file(root.path() / "PLAIN", "not a directory");
    fs::create_directory(root.path() / "SPEECH");
    const RuntimeDirectoryFor runtime(root.path() / "PLAIN");
    const NodeLock lock(Text((root.path() / "SPEECH").string()));
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.path(), "");
}

}  // namespace
}  // namespace kevorta
