#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

namespace Calypter::Common
{

/** The system's file and folder dialogs.

    The process uses one instance (by default the toolkit's native dialogs,
    ToolkitFileDialogs); tests put their own in place with setInstance. Each
    call blocks the message thread until the user answers. Main thread only. */
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;

    /** Asks for an existing file matching patterns ("*.zip"); nullopt when the
        user cancels. */
    virtual std::optional<juce::File> chooseFileToOpen(const juce::String& title, const juce::File& startFolder,
                                                       const juce::String& patterns) = 0;

    /** Asks for a folder; nullopt when the user cancels. */
    virtual std::optional<juce::File> chooseFolder(const juce::String& title, const juce::File& startFolder) = 0;

    static FileDialogs& getInstance();

    /** Puts an instance in force (takes ownership); nullptr restores the default. */
    static void setInstance(std::unique_ptr<FileDialogs> dialogs);
};

/** The system's native chooser when there is one, otherwise the toolkit's
    file browser in a box of its own, run modally: its button says what it
    does ("Open", or "Choose" for a folder), Return after a typed full path to
    what is asked for accepts that path, and the box sits over the lower part
    of the window it belongs to, leaving that window's top in view and a
    margin above its bottom edge. */
class ToolkitFileDialogs : public FileDialogs
{
public:
    /** The height of the owning window's top that the box leaves in view. */
    static constexpr int ownerTopKeptInView = 100;
    /** The room the box leaves above the owning window's bottom edge. */
    static constexpr int ownerBottomMargin = 24;

    std::optional<juce::File> chooseFileToOpen(const juce::String& title, const juce::File& startFolder,
                                               const juce::String& patterns) override;
    std::optional<juce::File> chooseFolder(const juce::String& title, const juce::File& startFolder) override;

    /** The toolkit's browser with flags (juce::FileBrowserComponent's) in a box. */
    static std::optional<juce::File> runBrowser(const juce::String& title, int flags, const juce::File& startFolder,
                                                const juce::String& patterns);
};

} // namespace Calypter::Common
