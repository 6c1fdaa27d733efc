#include "Platform/FileDialogs.h"

#include "Platform/ReplaceableInstance.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Calypter::Common
{
namespace
{

using InstalledFileDialogs = ReplaceableInstance<FileDialogs, ToolkitFileDialogs>;

} // namespace

FileDialogs& FileDialogs::getInstance()
{
    return InstalledFileDialogs::get();
}

void FileDialogs::setInstance(std::unique_ptr<FileDialogs> dialogs)
{
    InstalledFileDialogs::set(std::move(dialogs));
}

std::optional<juce::File> ToolkitFileDialogs::chooseFileToOpen(const juce::String& title, const juce::File& startFolder,
                                                               const juce::String& patterns)
{
    juce::FileChooser chooser(title, startFolder, patterns);
    if (! chooser.browseForFileToOpen())
        return std::nullopt;
    return chooser.getResult();
}

std::optional<juce::File> ToolkitFileDialogs::chooseFolder(const juce::String& title, const juce::File& startFolder)
{
    juce::FileChooser chooser(title, startFolder);
    if (! chooser.browseForDirectory())
        return std::nullopt;
    return chooser.getResult();
}

} // namespace Calypter::Common
