/*
 * Gives the GUI tests their common ground. Static initialisers register two global environments
 * and a listener with GoogleTest before main runs, so linking this code is enough to silence X
 * errors, point the update site at a refusing port and check each test for leftovers. The helper
 * functions run on the message thread and pump the toolkit's loop themselves, most of them through
 * waitUntil. The scoped classes change process-wide state, such as environment variables and the
 * display language, and undo it in their destructors. Painted text is checked through a renderer
 * that records glyphs while it draws.
 */
#include "AppTestSupport.h"

#include "../support/WaitFor.h"

#include <gtest/gtest.h>

#include <google/protobuf/message_lite.h>

#include <X11/Xlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>

namespace ZarvTest
{
namespace
{

// Without a window manager some of the toolkit's requests fail with X errors
// (BadAtom and the like); the default handler would end the test program.
int ignoreXError(Display*, XErrorEvent*)
{
    // Xlib ignores the value; returning at all is what lets the program go on after the error.
    return 0;
}

class XErrorHandlerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { XSetErrorHandler(ignoreXError); }
};

// The variable exists only so that its initialiser runs before main. GoogleTest owns the
// environment and deletes it.
[[maybe_unused]] auto* const xEnvironment = ::testing::AddGlobalTestEnvironment(new XErrorHandlerEnvironment);

// The application's version list comes from the update site as soon as its
// main component exists; a test that serves one sets the site itself.
class LoopbackSitesEnvironment : public ::testing::Environment
{
public:
    // Overwrites a value inherited from the shell. It runs before the first test, so a test that
    // sets its own site afterwards wins.
    void SetUp() override { setenv("ZARV_UPDATE_SITE", refusingLoopbackOrigin().c_str(), 1); }
};

[[maybe_unused]] auto* const sitesEnvironment = ::testing::AddGlobalTestEnvironment(new LoopbackSitesEnvironment);

// Leaves out names that start with a dot, which covers the folder's own "." and ".." entries. A
// folder that cannot be opened gives an empty list, not an error.
std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str()))
    {
        while (auto* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Empty when the file cannot be read. That happens when a thread ends between being listed and
// having its name read, and isOwnThreadName then ignores it.
std::string firstLineOf(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::set<std::string> listThreads()
{
    const auto tids = listFolder("/proc/self/task");
    return {tids.begin(), tids.end()};
}

/** A thread that a test's code named: not one of the process-wide pools
    (Poco's default pool, unnamed, and the ZeroMQ context's background
    threads), which stay from first use to the end of the process. */
bool isOwnThreadName(const std::string& name)
{
    // A new Linux thread inherits its creator's name, so one started by the main thread and never
    // named still carries the program's name. Searching backwards from position 0 makes rfind a
    // test for the prefix alone.
    static const std::string programName = firstLineOf("/proc/self/comm");
    return !name.empty() && name != programName && name.rfind("ZMQbg/", 0) != 0;
}

bool protobufShutDown = false;

/** Fails a test that leaves something behind for the next test of the same
    program: a named thread (a client's, an in-process simulator's, a toolkit
    thread), an open window, or protobuf shut down (it cannot start again). */
class LeftoverCheck : public ::testing::EmptyTestEventListener
{
public:
    LeftoverCheck()
    {
        // The callback takes a plain function pointer, so the lambda can capture nothing and the
        // flag has to live outside the class.
        google::protobuf::internal::OnShutdown([] { protobufShutDown = true; });
    }

    // Only threads missing from this snapshot count at the end. A thread that stays on is
    // therefore blamed on the test that started it and not on the tests after it.
    void OnTestStart(const ::testing::TestInfo&) override { threadsBefore = listThreads(); }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        EXPECT_FALSE(protobufShutDown) << "protobuf was shut down: later tests cannot use it";
        protobufShutDown = false; // reported once

        // A thread ends a little after it was told to.
        std::vector<std::string> threads;
        // The toolkit may already be shut down here. waitUntil would not do, because it calls
        // MessageManager::getInstance, which creates a message manager when there is none.
        TestSupport::waitFor(
            [&]
            {
                // Each try builds the list anew, so after the last one it names just the threads
                // that are still running.
                threads.clear();
                for (const auto& tid : listThreads())
                    if (threadsBefore.count(tid) == 0)
                        if (const auto name = firstLineOf("/proc/self/task/" + tid + "/comm"); isOwnThreadName(name))
                            threads.push_back(name + " (" + tid + ")");
                return threads.empty();
            });
        EXPECT_TRUE(threads.empty()) << "threads left running: " << ::testing::PrintToString(threads);

        // The fixture has been destroyed by now, often taking the message manager with it. Without
        // this test, Desktop::getInstance would create a new desktop after the shutdown.
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        {
            auto& desktop = juce::Desktop::getInstance();
            std::vector<std::string> windows;
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                windows.push_back(desktop.getComponent(i)->getName().toStdString());
            EXPECT_TRUE(windows.empty()) << "windows left open: " << ::testing::PrintToString(windows);
        }
    }

private:
    std::set<std::string> threadsBefore;
};

// GoogleTest takes ownership of the listener. End events reach listeners in reverse order of
// addition, so these checks run before the default printer reports the test's result.
[[maybe_unused]] auto* const leftoverCheck = []
{
    auto* check = new LeftoverCheck;
    ::testing::UnitTest::GetInstance()->listeners().Append(check);
    return check;
}();

} // namespace

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (! predicate())
    {
        // The time is checked only after the predicate failed. With a timeout of 0 the predicate
        // is asked twice and no message is dispatched.
        if (juce::Time::getMillisecondCounter() >= end)
            return predicate();
        // Dispatches in slices of 20 ms, so the predicate is asked again soon after a change. Must
        // be called on the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    return true;
}

// The thread is the last member declared, so the flags, the counter and the list are ready before
// run() touches them.
MessageThreadProbe::MessageThreadProbe() : thread([this] { run(); }) {}

MessageThreadProbe::~MessageThreadProbe()
{
    stop();
}

void MessageThreadProbe::stop()
{
    stopping = true;
    // Lets the destructor follow an explicit stop(): the second call finds nothing to join.
    if (!thread.joinable())
        return;
    // The probing thread may be blocked on a call that only this thread's message loop can run, so
    // joining at once would deadlock. The loop is pumped until run() has set its last flag, for
    // ten minutes at most.
    waitUntil([this] { return finished.load(); }, 600000);
    thread.join();
}

void MessageThreadProbe::run()
{
    using Clock = std::chrono::steady_clock;
    while (!stopping)
    {
        // Shared with the posted call, so the promise lives until both sides are done with it,
        // even if this thread wakes and moves on while set_value is still returning.
        auto ran = std::make_shared<std::promise<void>>();
        auto done = ran->get_future();
        const auto posted = Clock::now();
        juce::MessageManager::callAsync([ran] { ran->set_value(); });
        done.wait();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - posted).count();
        waitsMs.push_back(static_cast<int>(waited));
        // Atomic, so a test can read the count while the probe runs. The list of waits is not, and
        // may be read only after stop() has joined the thread.
        ++answers;
        // One call every few milliseconds is enough to see a stall.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    finished = true;
}

int MessageThreadProbe::getWaitMsOf(double share) const
{
    // No calls gives 0, which looks like a perfect result, so a test should also check
    // getAnswers().
    if (waitsMs.empty())
        return 0;
    std::vector<int> sorted = waitsMs;
    std::sort(sorted.begin(), sorted.end());
    // Rounds down to an index. For waits of 2, 3, 5 and 40 ms a share of 0.5 gives 0.5 * 3 = 1.5,
    // index 1, so 3 ms; a share of 1 gives 40 ms.
    const auto index = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1));
    return sorted[std::min(index, sorted.size() - 1)];
}

void pumpMessages(int durationMs)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(durationMs);
}

bool deliverPostedMessages(int timeoutMs)
{
    // The queue is delivered in order: once this one arrives, so have all
    // that were posted before it.
    const auto delivered = std::make_shared<bool>(false);
    // The message holds its own share of the flag. If the wait times out and this function
    // returns, a late delivery still writes to valid memory.
    juce::MessageManager::callAsync([delivered] { *delivered = true; });
    return waitUntil([&] { return *delivered; }, timeoutMs);
}

std::string refusingLoopbackOrigin()
{
    // Made on the first call and kept, so every caller gets the same port. If the setup throws,
    // the next call tries again.
    static const int port = [] {
        // Bound without SO_REUSEADDR and never listening: nobody else can
        // bind the port, and a connection to it is refused at once. Held
        // until the process ends.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, which asks the system for a free one; getsockname then reads back
        // which it chose.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error(std::string("cannot hold a loopback port: ") + std::strerror(errno));
        return static_cast<int>(ntohs(address.sin_port));
    }();
    return "http://127.0.0.1:" + std::to_string(port);
}

TemporaryHome::TemporaryHome()
{
    // Only picks an unused name; the folder itself is made by the next line.
    folder = juce::File::createTempFile("home");
    folder.createDirectory();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
    {
        const char* value = std::getenv(name);
        // The marker stands for a variable that was not set, so the destructor can tell it from
        // one set to an empty text. The value is copied here, before setenv replaces it.
        saved.emplace_back(name, value != nullptr ? value : std::string("\x01"));
    }
    setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    setenv("XDG_DATA_HOME", folder.getChildFile("data").getFullPathName().toRawUTF8(), 1);
    // The runtime folder holds the program's single-copy lock.
    const auto runtime = folder.getChildFile("runtime");
    runtime.createDirectory();
    // The XDG rules require a runtime folder that only its owner can enter.
    chmod(runtime.getFullPathName().toRawUTF8(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
}

TemporaryHome::~TemporaryHome()
{
    for (const auto& [name, value] : saved)
    {
        if (value == "\x01")
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    // Whatever writes its settings on destruction must be gone before this object, or its file
    // would land outside the removed folder's lifetime.
    folder.deleteRecursively();
}

juce::File TemporaryHome::getPreferencesFile() const
{
    // The "config" part is the folder that the constructor puts into XDG_CONFIG_HOME.
    return folder.getChildFile("config/ZARV/Zarv System Updater/Zarv System Updater.preferences");
}

ScopedLanguage::ScopedLanguage(const juce::String& tag)
{
    // With no mappings, TRANS returns its source text until something installs a table for the new
    // language.
    juce::LocalisedStrings::setCurrentMappings(nullptr);
    Calypter::Common::UserLanguage::setInstance(std::make_unique<FixedLanguage>(tag));
}

ScopedLanguage::~ScopedLanguage()
{
    juce::LocalisedStrings::setCurrentMappings(nullptr);
    // Does not bring back the language of an enclosing scope: after an inner scope ends, no fixed
    // language is in force.
    Calypter::Common::UserLanguage::setInstance(nullptr);
}

int countProcessThreads()
{
    return static_cast<int>(listFolder("/proc/self/task").size());
}

std::vector<ShownAlert> getAlertWindows()
{
    std::vector<ShownAlert> alerts;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
        {
            // The description is the title, ". " and the message.
            const auto message = alert->getDescription().substring(alert->getName().length() + 2);
            // With the title "Error" and the message "No file", the description is "Error. No
            // file"; dropping 5 + 2 characters leaves "No file".
            alerts.push_back({ alert->getName(), message, alert->getAlertType() });
        }
    return alerts;
}

void dismissAlertWindows()
{
    auto& desktop = juce::Desktop::getInstance();
    // Counts down, so a box that leaves the desktop during the loop shifts only the indices
    // already visited.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
            alert->exitModalState(0);
    EXPECT_TRUE(waitUntil([] { return getAlertWindows().empty(); }, 10000)) << "the boxes close";
}

namespace
{

// The software renderer, noting each glyph with the font in force.
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    GlyphRecorder(const juce::Image& image, std::vector<DrawnGlyph>& record)
        : LowLevelGraphicsSoftwareRenderer(image), glyphs(record)
    {
    }

    void drawGlyph(int glyphNumber, const juce::AffineTransform& transform) override
    {
        LowLevelGraphicsSoftwareRenderer::drawGlyph(glyphNumber, transform);
        // A text drawn invisibly (the toolkit's boxes keep one for screen
        // readers) shows nothing.
        if (stack->fillType.isInvisible())
            return;
        const auto& font = getFont();
        const auto typeface = font.getTypefacePtr();
        // Takes the glyph number as the character code, so the record reads as text only with
        // typefaces that number their glyphs that way.
        const auto character = static_cast<juce::juce_wchar>(glyphNumber);
        // Applies the glyph's own transform first and then the context's, which carries the offset
        // of the child being painted.
        const auto toImage = stack->transform.getTransformWith(transform);
        // The baseline lies at y = 0, so the box starts one ascent above it.
        const juce::Rectangle<float> advance(
            0.0f, -font.getAscent(), font.getStringWidthFloat(juce::String::charToString(character)), font.getHeight());
        glyphs.push_back({typeface != nullptr ? typeface->getName() : font.getTypefaceName(), character,
                          advance.transformedBy(toImage), font.getHorizontalScale()});
    }

private:
    std::vector<DrawnGlyph>& glyphs;
};

} // namespace

std::vector<DrawnGlyph> paintAndListGlyphs(juce::Component& component)
{
    // A component buffered to an image would paint its cached pixels.
    std::vector<juce::Component::SafePointer<juce::Component>> buffered;
    // A std::function, because the lambda has to call itself for the children.
    std::function<void(juce::Component&)> unbuffer = [&](juce::Component& c)
    {
        if (c.getCachedComponentImage() != nullptr)
        {
            // A safe pointer turns null if painting deletes the component, and the loop that
            // restores the buffering skips it.
            buffered.emplace_back(&c);
            c.setBufferedToImage(false);
        }
        for (auto* child : c.getChildren())
            unbuffer(*child);
    };
    unbuffer(component);

    std::vector<DrawnGlyph> glyphs;
    // At least 1 x 1, so that a component without a size still gets a valid image to paint on.
    const juce::Image image(juce::Image::ARGB, std::max(component.getWidth(), 1), std::max(component.getHeight(), 1),
                            true);
    GlyphRecorder recorder(image, glyphs);
    juce::Graphics g(recorder);
    component.paintEntireComponent(g, true);
    for (auto& c : buffered)
        if (c != nullptr)
            c->setBufferedToImage(true);
    return glyphs;
}

juce::String textOf(const std::vector<DrawnGlyph>& glyphs)
{
    juce::String text;
    // Nothing separates lines or labels: "OK" drawn before "Cancel" reads "OKCancel".
    for (const auto& glyph : glyphs)
        text += juce::String::charToString(glyph.character);
    return text;
}

juce::StringArray typefacesOf(const std::vector<DrawnGlyph>& glyphs)
{
    juce::StringArray names;
    for (const auto& glyph : glyphs)
        names.addIfNotAlreadyThere(glyph.typeface);
    return names;
}

namespace
{

void writePng(const juce::Image& shot, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // FileOutputStream appends to an existing file, so an older picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    // A failed assertion leaves only this helper; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(shot, out));
}

} // namespace

void saveComponentScreenshot(juce::Component& component, const juce::File& file)
{
    writePng(component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f), file);
}

void saveScreenshotWithBox(juce::Component& window, juce::Component& box, const juce::File& file)
{
    auto shot = window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f);
    {
        juce::Graphics g(shot);
        // Turns screen positions into a place in the window's picture: a window at (100, 50) and a
        // box at (250, 170) give (150, 120).
        const auto at = box.getScreenPosition() - window.getScreenPosition();
        g.drawImageAt(box.createComponentSnapshot(box.getLocalBounds(), true, 1.0f), at.x, at.y);
    }
    writePng(shot, file);
}

} // namespace ZarvTest
