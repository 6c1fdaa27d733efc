#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Calypter::Common
{

/** What an application registers about its own file type. */
struct FileTypeRegistration
{
    juce::String typeName;      ///< e.g. "ZarvSystemUpdaterfile"
    juce::String description;   ///< e.g. "Zarv System Updater File"
    juce::String applicationName;
    juce::File executable;      ///< the program that opens the files
    juce::StringArray extensions; ///< without the dot; may be empty
};

/** Registers an application's file type with the desktop for the current user.

    The process uses one instance (by default a FreedesktopFileTypeRegistrar);
    tests put their own in place with setInstance. Main thread only. */
class FileTypeRegistrar
{
public:
    virtual ~FileTypeRegistrar() = default;

    /** Writes the registration, replacing an earlier one; false when any part
        could not be written. Never throws. */
    virtual bool registerFileType(const FileTypeRegistration& registration) = 0;

    static FileTypeRegistrar& getInstance();

    /** Puts an instance in force (takes ownership); nullptr restores the default. */
    static void setInstance(std::unique_ptr<FileTypeRegistrar> registrar);
};

} // namespace Calypter::Common
