#include "AppTestSupport.h"
#include "LocalHttpServer.h"

#include "VersionChecker.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{

// A program started by the test; killed when still running at the end.
class Spawned
{
public:
    Spawned(const std::string& program, const std::vector<std::string>& arguments)
    {
        std::vector<char*> argv { const_cast<char*>(program.c_str()) };
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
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

// Every web site of the program on a local server, so that its start-up check
// for a newer version of itself and its version list never leave the machine.
// The feed offers nothing newer, as the real one does for a current program.
class LocalSites
{
public:
    LocalSites()
    {
        server.setBody(Calypter::Common::VersionChecker::feedPath,
                       "<rss><channel><item><title>Zarv System Updater</title><category>Windows</category>"
                       "<enclosure sparkle:version=\"0.0.1\" url=\"https://dl.example/0.0.1.exe\"/>"
                       "</item></channel></rss>");
        server.setBody("/ProductVersionInfo.xml", "<ProductVersionInfo/>");
    }

    std::vector<std::string> options() const
    {
        const auto origin = server.url("");
        return { "--update-site=" + origin, "--help-center-site=" + origin, "--manual-site=" + origin };
    }

    /** Waits until the program asked the feed. */
    bool waitForTheVersionCheck()
    {
        return waitFor(
            [this] {
                for (const auto& request : server.getRequests())
                    if (request.uri.rfind(Calypter::Common::VersionChecker::feedPath, 0) == 0)
                        return true;
                return false;
            },
            30000);
    }

private:
    ZarvTest::LocalHttpServer server;
};

} // namespace

TEST(ProcessTest, ShowsItsWindowOnceAndQuitsWithCtrlQ)
{
    ZarvTest::TemporaryHome home;
    setenv("LANG", "en_US.UTF-8", 1);
    LocalSites sites;

    Spawned first(ZARV_UPDATER_EXECUTABLE, sites.options());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitFor([&] { return findWindows(first.getPid()).size() == 1; }, 30000));
    const auto window = findWindows(first.getPid())[0];
    EXPECT_TRUE(sites.waitForTheVersionCheck()) << "the start-up check asks the local feed";

    // A second copy ends by itself without a window; the first runs on.
    Spawned second(ZARV_UPDATER_EXECUTABLE, sites.options());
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
    LocalSites sites;
    Spawned updater(ZARV_UPDATER_EXECUTABLE, sites.options());
    ASSERT_TRUE(updater.started());
    ASSERT_TRUE(waitFor([&] { return findWindows(updater.getPid()).size() == 1; }, 30000))
        << findWindows(updater.getPid()).joinIntoString(",");
    kill(updater.getPid(), SIGINT);
    ASSERT_TRUE(updater.waitForExit(30000));
    EXPECT_EQ(updater.getExitCode(), 0);
    EXPECT_TRUE(home.getPreferencesFile().loadFileAsString().contains("name=\"MainWindow\""));
}
