#include "AppTestSupport.h"
#include "LocalHttpServer.h"

#include "VersionChecker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

// A program started by the test; killed when still running at the end.
class Spawned
{
public:
    /** environment: NAME=value entries that replace or add to this process's. */
    Spawned(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment = {})
    {
        std::vector<char*> argv { const_cast<char*>(program.c_str()) };
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        std::vector<std::string> entries(environment);
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string text(*entry);
            const auto name = text.substr(0, text.find('=') + 1);
            if (std::none_of(environment.begin(), environment.end(),
                             [&name](const std::string& e) { return e.rfind(name, 0) == 0; }))
                entries.push_back(text);
        }
        std::vector<char*> envp;
        for (auto& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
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

    bool hasExited()
    {
        if (!exited && waitpid(pid, nullptr, WNOHANG) == pid)
            exited = true;
        return exited;
    }

    int getExitCode() const { return exitCode; }

private:
    pid_t pid = -1;
    bool exited = false;
    int exitCode = -1;
};

// A display of its own: an Xvfb on the first free display number, which it
// reports itself.
class OtherDisplay
{
public:
    OtherDisplay()
    {
        int fds[2] = {-1, -1};
        if (pipe(fds) != 0)
            return;
        server =
            std::make_unique<Spawned>("Xvfb", std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen",
                                                                       "0", "800x600x24", "-nolisten", "tcp"});
        close(fds[1]);
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        char c = 0;
        while (server->started() && poll(&wait, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty() && c == '\n')
            name = ":" + number;
    }

    /** ":N", empty when the server did not come up. */
    const std::string& getName() const { return name; }

private:
    std::unique_ptr<Spawned> server;
    std::string name;
};

// The windows named "Zarv System Updater" of one process (other tests of the
// suite may show windows of the same name on the display meanwhile), on this
// process's display or another.
juce::StringArray findWindows(pid_t pid, const std::string& display = {})
{
    juce::StringArray command;
    if (!display.empty())
        command.addArray({"env", juce::String("DISPLAY=") + display});
    command.addArray({"xdotool", "search", "--all", "--pid", juce::String(pid), "--name", "^Zarv System Updater$"});
    juce::ChildProcess search;
    if (!search.start(command))
        return {};
    auto windows = juce::StringArray::fromTokens(search.readAllProcessOutput(), true);
    windows.removeEmptyStrings();
    return windows;
}

// The mapped windows of one process on this process's display.
juce::StringArray findVisibleWindows(pid_t pid)
{
    juce::ChildProcess search;
    if (!search.start(
            juce::StringArray{"xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String(pid), "--name", ""}))
        return {};
    auto windows = juce::StringArray::fromTokens(search.readAllProcessOutput(), true);
    windows.removeEmptyStrings();
    return windows;
}

// A window's place on the screen; empty when unknown.
juce::Rectangle<int> getGeometry(const juce::String& window)
{
    juce::ChildProcess tool;
    if (!tool.start(juce::StringArray{"xdotool", "getwindowgeometry", "--shell", window}))
        return {};
    juce::StringPairArray values;
    for (const auto& line : juce::StringArray::fromLines(tool.readAllProcessOutput()))
        values.set(line.upToFirstOccurrenceOf("=", false, false), line.fromFirstOccurrenceOf("=", false, false));
    return {values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(),
            values["HEIGHT"].getIntValue()};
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

// The window that has the keyboard focus of the display.
juce::String focusedWindow()
{
    juce::ChildProcess tool;
    if (!tool.start(juce::StringArray{"xdotool", "getwindowfocus"}))
        return {};
    return tool.readAllProcessOutput().trim();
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

// Every case runs while another copy of the program runs elsewhere on the
// machine: on a display of its own, with a home of its own and this process's
// runtime folder, as a copy of another session would. The copies a case
// starts keep their settings and lock in the case's temporary home, so that
// nothing outside the case changes its result.
class ProcessTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        otherDisplay = std::make_unique<OtherDisplay>();
        if (otherDisplay->getName().empty())
            return;
        otherHome = std::make_unique<juce::TemporaryFile>();
        const auto home = otherHome->getFile();
        home.createDirectory();
        otherSites = std::make_unique<LocalSites>();
        otherCopy = std::make_unique<Spawned>(
            ZARV_UPDATER_EXECUTABLE, otherSites->options(),
            std::vector<std::string>{"DISPLAY=" + otherDisplay->getName(),
                                     "HOME=" + home.getFullPathName().toStdString(),
                                     "XDG_CONFIG_HOME=" + home.getChildFile("config").getFullPathName().toStdString(),
                                     "XDG_DATA_HOME=" + home.getChildFile("data").getFullPathName().toStdString()});
    }

    static void TearDownTestSuite()
    {
        otherCopy.reset();
        otherSites.reset();
        if (otherHome != nullptr)
            otherHome->getFile().deleteRecursively();
        otherHome.reset();
        otherDisplay.reset();
    }

    void SetUp() override
    {
        ASSERT_FALSE(otherDisplay->getName().empty()) << "no second display";
        ASSERT_TRUE(otherCopy->started());
        ASSERT_TRUE(
            waitFor([] { return findWindows(otherCopy->getPid(), otherDisplay->getName()).size() == 1; }, 30000))
            << "the copy elsewhere shows its window";
    }

    void TearDown() override { EXPECT_FALSE(otherCopy->hasExited()) << "the copy elsewhere runs on"; }

    static std::unique_ptr<OtherDisplay> otherDisplay;
    static std::unique_ptr<juce::TemporaryFile> otherHome;
    static std::unique_ptr<LocalSites> otherSites;
    static std::unique_ptr<Spawned> otherCopy;
};

std::unique_ptr<OtherDisplay> ProcessTest::otherDisplay;
std::unique_ptr<juce::TemporaryFile> ProcessTest::otherHome;
std::unique_ptr<LocalSites> ProcessTest::otherSites;
std::unique_ptr<Spawned> ProcessTest::otherCopy;

} // namespace

TEST_F(ProcessTest, ShowsItsWindowOnceAndQuitsWithCtrlQ)
{
    ZarvTest::TemporaryHome home;
    setenv("LANG", "en_US.UTF-8", 1);
    LocalSites sites;

    Spawned first(ZARV_UPDATER_EXECUTABLE, sites.options());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitFor([&] { return findWindows(first.getPid()).size() == 1; }, 30000));
    const auto window = findWindows(first.getPid())[0];
    EXPECT_TRUE(sites.waitForTheVersionCheck()) << "the start-up check asks the local feed";

    // A second copy for the same user and display ends by itself without a
    // window; the first runs on.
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

TEST_F(ProcessTest, InterruptQuitsThroughTheNormalShutdown)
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

TEST_F(ProcessTest, ACopyOnAnotherDisplayRunsBesideTheFirst)
{
    ZarvTest::TemporaryHome home;
    LocalSites sites;
    Spawned first(ZARV_UPDATER_EXECUTABLE, sites.options());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitFor([&] { return findWindows(first.getPid()).size() == 1; }, 30000));

    // The same user and runtime folder, another display: a window there too.
    Spawned second(ZARV_UPDATER_EXECUTABLE, sites.options(), {"DISPLAY=" + otherDisplay->getName()});
    ASSERT_TRUE(second.started());
    EXPECT_TRUE(waitFor([&] { return findWindows(second.getPid(), otherDisplay->getName()).size() == 1; }, 30000));
    EXPECT_FALSE(second.hasExited());
    EXPECT_EQ(findWindows(first.getPid()).size(), 1);
}

TEST_F(ProcessTest, ABoxClosesOnItsFirstClickWithoutMovingThePointer)
{
    ZarvTest::TemporaryHome home;
    setenv("LANG", "en_US.UTF-8", 1);
    LocalSites sites;
    Spawned updater(ZARV_UPDATER_EXECUTABLE, sites.options());
    ASSERT_TRUE(updater.started());
    ASSERT_TRUE(waitFor([&] { return findWindows(updater.getPid()).size() == 1; }, 30000));
    const auto window = findWindows(updater.getPid())[0];
    EXPECT_TRUE(sites.waitForTheVersionCheck());

    // The screen as it is without the box.
    const juce::TemporaryFile before(".png");
    const juce::TemporaryFile after(".png");
    ASSERT_TRUE(runTool({"import", "-window", "root", before.getFile().getFullPathName()}));
    const auto screenBefore = juce::ImageFileFormat::loadFrom(before.getFile());
    ASSERT_TRUE(screenBefore.isValid());

    // Help, then Check For Updates...: a box answers (nothing newer).
    ASSERT_TRUE(runTool({"xdotool", "mousemove", "--window", window, "60", "10", "click", "1"}));
    ASSERT_TRUE(waitFor([&] { return findVisibleWindows(updater.getPid()).size() == 2; }, 10000)) << "the menu";
    // The box shows centred over the window (the menu is gone by then); its
    // OK button sits in its middle, 40 pixels above the bottom edge.
    const auto main = getGeometry(window);
    juce::String box;
    juce::Rectangle<int> area;
    juce::uint32 lastItemClick = 0;
    ASSERT_TRUE(waitFor(
        [&]
        {
            const auto windows = findVisibleWindows(updater.getPid());
            for (const auto& w : windows)
            {
                area = getGeometry(w);
                if (w != window && !area.isEmpty() && std::abs(area.getCentreX() - main.getCentreX()) <= 1
                    && std::abs(area.getCentreY() - main.getCentreY()) <= 1)
                    box = w;
            }
            if (windows.size() == 2 && box.isNotEmpty())
                return true;
            // The menu ignores a click that comes too soon after it opened:
            // its item is clicked until the box shows.
            const auto now = juce::Time::getMillisecondCounter();
            if (now - lastItemClick >= 500)
            {
                lastItemClick = now;
                runTool({"xdotool", "mousemove", "--window", window, "100", "50", "click", "1"});
            }
            return false;
        },
        30000))
        << "the box; windows: " <<
        [&]
    {
        juce::String all;
        for (const auto& w : findVisibleWindows(updater.getPid()))
            all << w << " " << getGeometry(w).toString() << "; ";
        return all;
    }() << " main "
        << main.toString();
    area = getGeometry(box);
    const int width = area.getWidth();
    const int height = area.getHeight();

    // One click, and the pointer stays where it is: the box goes, and the
    // window under it is painted again.
    ASSERT_TRUE(runTool(
        {"xdotool", "mousemove", "--window", box, juce::String(width / 2), juce::String(height - 40), "click", "1"}));
    EXPECT_TRUE(waitFor([&] { return findVisibleWindows(updater.getPid()) == juce::StringArray(window); }, 10000))
        << findVisibleWindows(updater.getPid()).joinIntoString(",");
    int differing = -1;
    EXPECT_TRUE(waitFor(
        [&]
        {
            if (!runTool({"import", "-window", "root", after.getFile().getFullPathName()}))
                return false;
            const auto screen = juce::ImageFileFormat::loadFrom(after.getFile());
            if (!screen.isValid())
                return false;
            differing = 0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (screen.getPixelAt(x, y) != screenBefore.getPixelAt(x, y))
                        ++differing;
            return differing == 0;
        },
        10000))
        << differing << " pixels of the box's place still differ";

    // The window takes the keyboard focus back, so its menus answer at once.
    EXPECT_TRUE(waitFor([&] { return focusedWindow() == window; }, 10000))
        << "focus on " << focusedWindow() << ", not " << window;
}
