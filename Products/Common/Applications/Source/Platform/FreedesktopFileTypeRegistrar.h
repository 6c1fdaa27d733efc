#pragma once

#include "Platform/FileTypeRegistrar.h"

namespace Calypter::Common
{

/** The freedesktop.org form of a file-type registration, in the user's data
    folder ($XDG_DATA_HOME, else ~/.local/share):
    - applications/<type name>.desktop: a hidden desktop entry that opens files
      of the type with the executable ("<executable>" %f);
    - mime/packages/<type name>.xml: the MIME type application/x-<type name in
      lower case>, with the description as its comment and one glob per
      extension.
    Each file is replaced whole (written beside it, then renamed). The desktop's
    caches are not refreshed here; the desktop does that when it next scans. */
class FreedesktopFileTypeRegistrar : public FileTypeRegistrar
{
public:
    /** dataFolder empty: the user's data folder, looked up at each registration. */
    explicit FreedesktopFileTypeRegistrar(juce::File dataFolder = {});

    bool registerFileType(const FileTypeRegistration& registration) override;

    /** The user's data folder of the freedesktop base-directory rules. */
    static juce::File getUserDataFolder();

    static juce::String getMimeType(const FileTypeRegistration& registration);
    static juce::String createDesktopEntry(const FileTypeRegistration& registration);
    static juce::String createMimePackage(const FileTypeRegistration& registration);

    /** One argument of a desktop entry's Exec key, quoted and escaped. */
    static juce::String quoteExecArgument(const juce::String& argument);

private:
    juce::File dataFolder;
};

} // namespace Calypter::Common
