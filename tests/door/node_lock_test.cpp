// The lock that keeps nodes sharing a speech directory apart.
#include "door/node_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/door/door_run.h"

namespace kevorta {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// Another node's hold on the lock file: its own open file, its own flock.
class OtherNode {
  public:
    explicit OtherNode(const fs::path& lock_file)
        : descriptor_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
    ~OtherNode() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    bool try_lock() { return ::flock(descriptor_, LOCK_EX | LOCK_NB) == 0; }
    void unlock() { ::flock(descriptor_, LOCK_UN); }

  private:
    int descriptor_;
};

TEST(NodeLock, HeldWhileItLivesAndFreeAfterwards) {
    TemporaryDirectory speech;
    const fs::path lock_file = speech.path() / "KE-VORTA.LCK";
    OtherNode other(lock_file);
    {
        const NodeLock lock(Text(speech.path().string()));
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(lock.path(), lock_file.string());
        EXPECT_FALSE(other.try_lock());
    }
    EXPECT_TRUE(other.try_lock());
}

TEST(NodeLock, SpeechPathIsADosNameWithCaseAndTrailingBlanksForgiven) {
    TemporaryDirectory root;
    fs::create_directory(root.path() / "Speech");
    const NodeLock lock(Text(root.path().string() + "/SPEECH  "));
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(fs::exists(root.path() / "Speech" / "KE-VORTA.LCK"));
}

TEST(NodeLock, GoesOnWithoutTheLockWhenAnotherNodeKeepsIt) {
    TemporaryDirectory speech;
    OtherNode other(speech.path() / "KE-VORTA.LCK");
    ASSERT_TRUE(other.try_lock());
    const NodeLock lock(Text(speech.path().string()), std::chrono::milliseconds(0));
    EXPECT_FALSE(lock.held());
}

TEST(NodeLock, GoesOnWithoutTheLockWhenTheFileCannotBeMade) {
    TemporaryDirectory root;
    testing::write_file(root.path() / "PLAIN", "not a directory");
    const fs::path cases[] = {root.path() / "MISSING", root.path() / "PLAIN"};
    for (const fs::path& speech : cases) {
        const NodeLock lock(Text(speech.string()), std::chrono::milliseconds(0));
        EXPECT_FALSE(lock.held()) << speech;
        EXPECT_EQ(lock.path(), "") << speech;
    }
}

}  // namespace
}  // namespace kevorta
