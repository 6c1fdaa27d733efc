#pragma once

#include "Platform/FileDialogs.h"
#include "Platform/UrlOpener.h"
#include "Platform/UserLanguage.h"
#include "Utility/DeletedAtShutdown.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ZarvTest
{

/** Runs the message loop until the predicate holds or the time is up; answers
    the predicate's last value. */
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs);

/** Measures, from a thread of its own, how long the message thread takes to
    run a posted call: one call at a time, from construction until stop(). */
class MessageThreadProbe
{
public:
    MessageThreadProbe();
    /** Stops, see stop(). */
    ~MessageThreadProbe();

    /** Posts no further call and runs the message loop until the last one
        has run. */
    void stop();

    /** The wait, in milliseconds, that the given share (0 to 1) of the posted
        calls did not exceed; after stop(). A busy machine may hold back any
        single call now and then: a stalled message thread holds back all. */
    int getWaitMsOf(double share) const;
    /** The number of calls that have run. */
    int getAnswers() const { return answers.load(); }

private:
    void run();

    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    std::atomic<int> answers{0};
    std::vector<int> waitsMs; // the probing thread's until stop()
    std::thread thread;
};

/** The first window of the type on the desktop, or null. */
template <class Type>
Type* findOnDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<Type*>(desktop.getComponent(i)))
            return window;
    return nullptr;
}

/** The first dialog window on the desktop, or null. */
inline juce::DialogWindow* findDialog()
{
    return findOnDesktop<juce::DialogWindow>();
}

/** Every component of the type under the parent, depth first. */
template <class Type>
void collectChildren(juce::Component& parent, std::vector<Type*>& found)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*>(child))
            found.push_back(typed);
        collectChildren(*child, found);
    }
}

/** Runs the message loop for a while. */
void pumpMessages(int durationMs);

/** Runs the message loop until every message posted before the call (label
    texts, alerts, connection reports, asynchronous updates) has been
    delivered; false when the time ran out. Messages those post in turn may
    still wait. */
bool deliverPostedMessages(int timeoutMs = 10000);

/** "http://127.0.0.1:<port>", a port that refuses every connection: a socket
    of this process holds it bound without listening. Every test program of
    this folder points the update site's environment variable there, so that
    no application run asks a host beyond the machine for its version list. */
std::string refusingLoopbackOrigin();

/** An application of the framework run inside a test program, which goes on
    after its shutdown: the shutdown deletes the shut-down singletons but
    leaves protobuf running, since protobuf cannot start again once shut
    down. */
template <class Application>
class InProcessApplication : public Application
{
public:
    using Application::Application;

protected:
    void releaseProcessSingletons() override { Calypter::DeletedAtShutdown::deleteAll(); }
};

/** A temporary HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR for
    one test, removed afterwards; the previous values come back. A program
    started meanwhile keeps its settings and its single-copy lock in there. */
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();

    const juce::File& getFolder() const { return folder; }
    juce::File getPreferencesFile() const;

private:
    juce::File folder;
    std::vector<std::pair<std::string, std::string>> saved;
};

/** A fixed display language. */
class FixedLanguage : public Calypter::Common::UserLanguage
{
public:
    explicit FixedLanguage(juce::String tag) : language(std::move(tag)) {}
    juce::String getDisplayLanguage() const override { return language; }

private:
    juce::String language;
};

/** Records the addresses it is asked to open. */
class RecordingUrlOpener : public Calypter::Common::UrlOpener
{
public:
    explicit RecordingUrlOpener(std::vector<juce::String>& record) : opened(record) {}
    bool open(const juce::String& url) override
    {
        opened.push_back(url);
        return true;
    }

private:
    std::vector<juce::String>& opened;
};

/** Puts a language in force for the scope and clears the translation table
    before and after. */
class ScopedLanguage
{
public:
    explicit ScopedLanguage(const juce::String& tag);
    ~ScopedLanguage();
};

/** Answers the file dialogs with what the test set, and records the
    questions. */
class ScriptedFileDialogs : public Calypter::Common::FileDialogs
{
public:
    struct Question
    {
        juce::String title;
        juce::File startFolder;
        juce::String patterns;
    };

    ScriptedFileDialogs(std::vector<Question>& record, std::optional<juce::File>& nextAnswer)
        : questions(record), answer(nextAnswer)
    {
    }

    std::optional<juce::File> chooseFileToOpen(const juce::String& title, const juce::File& startFolder,
                                               const juce::String& patterns) override
    {
        questions.push_back({ title, startFolder, patterns });
        if (whileOpen)
            whileOpen();
        return answer;
    }

    std::optional<juce::File> chooseFolder(const juce::String& title, const juce::File& startFolder) override
    {
        questions.push_back({ title, startFolder, {} });
        if (whileOpen)
            whileOpen();
        return answer;
    }

    /** Runs while a dialog is open, before it answers (on the message thread,
        which the dialog blocks). */
    std::function<void()> whileOpen;

private:
    std::vector<Question>& questions;
    std::optional<juce::File>& answer;
};

/** Puts the scripted dialogs in force for the scope; the toolkit's come back
    afterwards. */
class ScopedFileDialogs
{
public:
    ScopedFileDialogs(std::vector<ScriptedFileDialogs::Question>& record, std::optional<juce::File>& nextAnswer)
    {
        auto scripted = std::make_unique<ScriptedFileDialogs>(record, nextAnswer);
        dialogs = scripted.get();
        Calypter::Common::FileDialogs::setInstance(std::move(scripted));
    }
    ~ScopedFileDialogs() { Calypter::Common::FileDialogs::setInstance(nullptr); }

    ScriptedFileDialogs& get() { return *dialogs; }

private:
    ScriptedFileDialogs* dialogs = nullptr;
};

/** Number of threads of this process. */
int countProcessThreads();

/** An alert box on the desktop. */
struct ShownAlert
{
    juce::String title;
    juce::String message;
    juce::MessageBoxIconType icon;
};

/** The alert boxes on the desktop now, the oldest first. */
std::vector<ShownAlert> getAlertWindows();

/** Closes every alert box on the desktop and lets the toolkit delete them. */
void dismissAlertWindows();

/** One glyph that painting drew: the name of its typeface (a font that names
    none resolved as the toolkit resolves it), its character, the box of its
    advance between the font's ascent and descent in the painted component's
    coordinates, and the font's horizontal scale (below 1 when squeezed). */
struct DrawnGlyph
{
    juce::String typeface;
    juce::juce_wchar character;
    juce::Rectangle<float> bounds;
    float horizontalScale = 1.0f;
};

/** Paints the component with its children, as its window does, and lists
    every glyph drawn that shows (not in a transparent colour), in drawing
    order. */
std::vector<DrawnGlyph> paintAndListGlyphs(juce::Component& component);

/** The characters of the glyphs, in their order. */
juce::String textOf(const std::vector<DrawnGlyph>& glyphs);

/** The typefaces the glyphs were drawn with. */
juce::StringArray typefacesOf(const std::vector<DrawnGlyph>& glyphs);

/** Writes the component as painted into build/screenshots (the folder that
    ZARV_SCREENSHOT_DIR names for the program). */
void saveComponentScreenshot(juce::Component& component, const juce::File& file);

/** Writes the window with a box of its own window over it, as the screen
    shows them. */
void saveScreenshotWithBox(juce::Component& window, juce::Component& box, const juce::File& file);

} // namespace ZarvTest
