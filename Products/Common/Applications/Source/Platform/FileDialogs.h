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

/** The toolkit's file chooser, run modally. */
class ToolkitFileDialogs : public FileDialogs
{
public:
    std::optional<juce::File> chooseFileToOpen(const juce::String& title, const juce::File& startFolder,
                                               const juce::String& patterns) override;
    std::optional<juce::File> chooseFolder(const juce::String& title, const juce::File& startFolder) override;
};

} // namespace Calypter::Common
