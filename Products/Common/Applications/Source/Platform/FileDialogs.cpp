/*
 * Asks for a file or a folder and returns the choice, or nullopt after a cancel. The two choose
 * methods use the platform's dialog where there is one and otherwise call runBrowser, whose flags
 * say which of the two is wanted. runBrowser extends the toolkit's browser so that a typed full
 * path can end the dialog, places the box relative to a window of the application and runs it
 * modally. A typed path takes precedence over the browser's own selection.
 */
#include "Platform/FileDialogs.h"

#include "Platform/ReplaceableInstance.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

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
    if (juce::FileChooser::isPlatformDialogAvailable())
    {
        juce::FileChooser chooser(title, startFolder, patterns);
        if (! chooser.browseForFileToOpen())
            return std::nullopt;
        return chooser.getResult();
    }
    return runBrowser(title, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                      startFolder, patterns);
}

std::optional<juce::File> ToolkitFileDialogs::chooseFolder(const juce::String& title, const juce::File& startFolder)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
    {
        juce::FileChooser chooser(title, startFolder);
        if (! chooser.browseForDirectory())
            return std::nullopt;
        return chooser.getResult();
    }
    // Save mode: the button reads "Choose", and a typed name may be a new folder.
    return runBrowser(title, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories,
                      startFolder, {});
}

std::optional<juce::File> ToolkitFileDialogs::runBrowser(const juce::String& title, int flags,
                                                         const juce::File& startFolder, const juce::String& patterns)
{
    const bool folders = (flags & juce::FileBrowserComponent::canSelectDirectories) != 0;
    // Stays null without patterns, and the browser then filters nothing. With patterns, the "*"
    // keeps folders of every name visible so that the user can walk through them. Declared before
    // the browser, which keeps only a pointer to it.
    std::unique_ptr<juce::WildcardFileFilter> filter;
    if (patterns.isNotEmpty())
        filter = std::make_unique<juce::WildcardFileFilter>(patterns, "*", patterns);
    juce::FileBrowserComponent browser(flags, startFolder, filter.get(), nullptr);
    juce::FileChooserDialogBox box(title, {}, browser, false,
                                   browser.findColour(juce::AlertWindow::backgroundColourId));

    // Return after a full path to what is asked for accepts it; anything
    // else keeps the browser's own handling (a folder is opened, a name kept).
    std::optional<juce::File> typed;
    for (auto* child : browser.getChildren())
    {
        auto* editor = dynamic_cast<juce::TextEditor*>(child);
        if (editor == nullptr)
            continue;
        // The capture copies the browser's own handler before the assignment replaces it, so it
        // remains the fallback. box and typed are captured by reference, which holds because the
        // handler runs only while this call shows the box.
        editor->onReturnKey = [&box, &typed, editor, folders, browserReturn = editor->onReturnKey] {
            const auto text = editor->getText().trim();
            if (juce::File::isAbsolutePath(text))
            {
                const juce::File file(text);
                // An existing folder such as /home/user/Music is accepted when a folder is wanted;
                // when a file is wanted it falls through to the browser, which opens it.
                if (folders ? file.isDirectory() : file.existsAsFile())
                {
                    typed = file;
                    box.exitModalState(1);
                    return;
                }
            }
            if (browserReturn)
                browserReturn();
        };
    }

    // Over the lower part of the window it belongs to, whose top (the
    // updater's header) stays in view, clear of its bottom edge.
    const int width = 600;
    int height = 500;
    // Negative coordinates make showAt centre the box; they stay so when no window is found.
    int x = -1;
    int y = -1;
    auto* owner = juce::TopLevelWindow::getActiveTopLevelWindow();
    // With no active window, the first one that is showing serves as the owner.
    for (int i = 0; owner == nullptr && i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (juce::TopLevelWindow::getTopLevelWindow(i)->isShowing())
            owner = juce::TopLevelWindow::getTopLevelWindow(i);
    if (owner != nullptr && owner->isShowing())
    {
        const auto area = owner->getScreenBounds();
        // An owner 700 high leaves 576, limited to 500; one 500 high gives 376. One 400 high
        // leaves only 276, so the minimum of 300 wins and the box reaches into the part otherwise
        // kept in view.
        height = juce::jlimit(300, 500, area.getHeight() - ownerTopKeptInView - ownerBottomMargin);
        // Kept at 0 or above, since a negative value would centre the box instead of placing it.
        x = std::max(area.getCentreX() - width / 2, 0);
        y = std::max(area.getBottom() - ownerBottomMargin - height, 0);
    }
    // False means that the box was left with result 0, the cancel case.
    if (! box.showAt(x, y, width, height))
        return std::nullopt;
    if (typed)
        return typed;
    return browser.getSelectedFile(0);
}

} // namespace Calypter::Common
