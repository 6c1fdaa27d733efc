#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{

// A program started by the test; killed when still running at the end.
class Spawned
{
public:
    explicit Spawned(const std::string& program)
    {
        char* const argv[] = { const_cast<char*>(program.c_str()), nullptr };
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            pid = -1;
    }

    ~Spawned()
    {
        if (pid > 0 && ! exited)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }
    pid_t getPid() const { return pid; }

    /** Waits for the exit; false when the time ran out. */
    bool waitForExit(int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        while (! exited)
        {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
            {
                exited = true;
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (juce::Time::getMillisecondCounter() >= end)
                return false;
            juce::Thread::sleep(50);
        }
        return true;
    }

    int getExitCode() const { return exitCode; }

private:
    pid_t pid = -1;
    bool exited = false;
    int exitCode = -1;
};

// The windows named "Zarv System Updater" of one process (other tests of the
// suite may show windows of the same name on the display meanwhile).
juce::StringArray findWindows(pid_t pid)
{
    juce::ChildProcess search;
    if (! search.start(juce::StringArray { "xdotool", "search", "--all", "--pid", juce::String(pid), "--name",
                                           "^Zarv System Updater$" }))
        return {};
    auto windows = juce::StringArray::fromTokens(search.readAllProcessOutput(), true);
    windows.removeEmptyStrings();
    return windows;
}

bool waitFor(const std::function<bool()>& predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return predicate();
        juce::Thread::sleep(50);
    }
    return true;
}

bool runTool(const juce::StringArray& command)
{
    juce::ChildProcess tool;
    return tool.start(command) && tool.waitForProcessToFinish(10000) && tool.getExitCode() == 0;
}

} // namespace

TEST(ProcessTest, ShowsItsWindowOnceAndQuitsWithCtrlQ)
{
    ZarvTest::TemporaryHome home;
    setenv("LANG", "en_US.UTF-8", 1);

    Spawned first(ZARV_UPDATER_EXECUTABLE);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitFor([&] { return findWindows(first.getPid()).size() == 1; }, 30000));
    const auto window = findWindows(first.getPid())[0];

    // A second copy ends by itself without a window; the first runs on.
    Spawned second(ZARV_UPDATER_EXECUTABLE);
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second.waitForExit(30000));
    EXPECT_EQ(second.getExitCode(), 0);
    EXPECT_TRUE(findWindows(second.getPid()).isEmpty());
    EXPECT_EQ(findWindows(first.getPid()), juce::StringArray(window));

    // The registration was rewritten at the start.
    EXPECT_TRUE(home.getFolder().getChildFile("data/applications/ZarvSystemUpdaterfile.desktop").existsAsFile());

    // Ctrl+Q in the window quits; the window state is stored on the way out.
    ASSERT_TRUE(runTool({ "xdotool", "windowfocus", "--sync", window }));
    ASSERT_TRUE(runTool({ "xdotool", "key", "ctrl+q" }));
    ASSERT_TRUE(first.waitForExit(30000)) << "the updater did not quit";
    EXPECT_EQ(first.getExitCode(), 0);
    EXPECT_TRUE(home.getPreferencesFile().loadFileAsString().contains("name=\"MainWindow\""));
}

TEST(ProcessTest, InterruptQuitsThroughTheNormalShutdown)
{
    ZarvTest::TemporaryHome home;
    Spawned updater(ZARV_UPDATER_EXECUTABLE);
    ASSERT_TRUE(updater.started());
    ASSERT_TRUE(waitFor([&] { return findWindows(updater.getPid()).size() == 1; }, 30000))
        << findWindows(updater.getPid()).joinIntoString(",");
    kill(updater.getPid(), SIGINT);
    ASSERT_TRUE(updater.waitForExit(30000));
    EXPECT_EQ(updater.getExitCode(), 0);
    EXPECT_TRUE(home.getPreferencesFile().loadFileAsString().contains("name=\"MainWindow\""));
}
