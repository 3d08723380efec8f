// Runs the built program itself. This machine has no MTP device attached.

#include "FakeDevice.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace quillmere::mtp {
namespace {

using testing::filesIn;
using testing::TemporaryFolder;

// Runs the tool with these arguments, its output discarded as the helper does; gives its exit status.
int runTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{QUILLMERE_MTP_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(QuillmereMTPTool, WrongArgumentCountExitsTwoAndTouchesNothing) {
    TemporaryFolder folder;
    EXPECT_EQ(runTool({}), 2);
    EXPECT_EQ(runTool({folder.path().string(), folder.path().string()}), 2);
    EXPECT_TRUE(filesIn(folder.path()).empty());
}

TEST(QuillmereMTPTool, NoDeviceExitsZeroAndLeavesTheFolderEmpty) {
    TemporaryFolder folder;
    EXPECT_EQ(runTool({folder.path().string()}), 0);
    EXPECT_TRUE(filesIn(folder.path()).empty());
}

} // namespace
} // namespace quillmere::mtp
