/*
 * Creates, holds and takes down what the parts of an application share. Most of it comes into
 * being in initialise; until then the getters for the managers, the settings and the clipboard
 * return nullptr. The look and feel is different: it is kept once for the whole process, guarded
 * by its own lock, and goes with the last living context. The clipboard is built over the
 * instrument client, so whenever the client changes or goes, the clipboard is dealt with first.
 */
#include "ApplicationContext.h"

#include "ApplicationHelpStrings.h"
#include "Clipboard.h"
#include "InstrumentClientFactory.h"
#include "Platform/FileTypeRegistrar.h"

#include <cstdlib>
#include <mutex>

namespace Calypter::Common
{
namespace
{

// Process-wide state of the contexts. The look-and-feel lock is taken inside the
// context-count lock or on its own, never the other way round.
std::mutex contextCountLock;
// Guarded by contextCountLock. The destructor that brings it to 0 removes the shared look and
// feel.
std::int64_t liveContextCount = 0;
std::mutex lookAndFeelLock;
// Guarded by lookAndFeelLock. The toolkit keeps only a plain pointer to its default look and feel,
// so the object has to be owned here.
std::unique_ptr<juce::LookAndFeel> installedLookAndFeel;

} // namespace

ApplicationContext::ApplicationContext()
{
    std::lock_guard<std::mutex> lock(contextCountLock);
    ++liveContextCount;
}

ApplicationContext::~ApplicationContext()
{
    {
        std::lock_guard<std::mutex> lock(contextCountLock);
        // With two contexts, the first destructor leaves the count at 1 and keeps the look and
        // feel; the second reaches 0. The toolkit's default is cleared before the object is
        // deleted, so it never points to a dead one.
        if (--liveContextCount == 0)
        {
            std::lock_guard<std::mutex> lafLock(lookAndFeelLock);
            juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
            installedLookAndFeel.reset();
        }
    }

    name.clear();
    version.clear();
    connectedHost.clear();
    connectedName.clear();
    supportedProducts.clear();
    defaultFont = juce::Font();

    // The help strings were made with a reference to this context and the clipboard with the
    // client, so both go before what they refer to.
    helpStrings.reset();
    clipboard.reset();
    // The client disconnects from the instrument as it is deleted.
    InstrumentClientFactory::destroy(client);
    client = nullptr;
    undoManager.reset();
    commandManager.reset();
    // Closing the preferences file writes pending changes.
    preferences.reset();
}

ApplicationHelpStrings& ApplicationContext::getHelpStrings()
{
    if (helpStrings == nullptr)
        helpStrings = std::make_unique<ApplicationHelpStrings>(*this);
    return *helpStrings;
}

void ApplicationContext::initialise(const juce::String& newName, const juce::String& newVersion)
{
    name = newName;
    version = newVersion;

    {
        std::lock_guard<std::mutex> lock(lookAndFeelLock);
        // Nothing is installed when no context has called setLookAndFeel yet; the toolkit's
        // default then stays as it is.
        if (installedLookAndFeel != nullptr)
            juce::LookAndFeel::setDefaultLookAndFeel(installedLookAndFeel.get());
    }

    // Each call makes new managers and deletes the old ones, so pointers taken after an earlier
    // call become invalid.
    undoManager = std::make_unique<juce::UndoManager>();
    commandManager = std::make_unique<juce::ApplicationCommandManager>();
    preferences = std::make_unique<juce::ApplicationProperties>();
    // Built over the client known so far, which may be null. setClient replaces the clipboard when
    // a client comes later.
    clipboard = std::make_unique<Clipboard>(client);

    // If both the passed name and getApplicationName are "Editor" and XDG_CONFIG_HOME is not set,
    // the file is ~/.config/ZARV/Editor/Editor.preferences.
    juce::PropertiesFile::Options options;
    options.applicationName = name;
    options.filenameSuffix = ".preferences";
    // The toolkit puts a relative folder straight below the home folder on
    // Linux; the preferences belong in the user's configuration folder.
    options.folderName = getUserConfigurationFolder().getChildFile(getPreferencesFolderName()).getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = preferencesSaveDelayMs;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    preferences->setStorageParameters(options);
    if (auto* settings = preferences->getUserSettings())
        preferencesFolder = settings->getFile().getParentDirectory();

    registerFileType();
}

juce::String ApplicationContext::getPreferencesFolderName() const
{
    return "ZARV/" + getApplicationName();
}

juce::String ApplicationContext::getAboutImageName() const
{
    return {};
}

juce::StringArray ApplicationContext::getFileExtensions() const
{
    return {};
}

void ApplicationContext::setBusy(bool isBusy)
{
    // The flag is set before the refresh, because the commands read it when they are asked for
    // their state.
    busy = isBusy;
    if (commandManager != nullptr)
        commandManager->commandStatusChanged();
}

void ApplicationContext::setLookAndFeel(std::unique_ptr<juce::LookAndFeel> lookAndFeel, const juce::Font& font)
{
    std::lock_guard<std::mutex> lock(lookAndFeelLock);
    defaultFont = font;
    // A null look and feel is allowed: the toolkit then falls back to its built-in one, and only
    // the font is kept.
    if (lookAndFeel != nullptr)
        lookAndFeel->setDefaultSansSerifTypeface(defaultFont.getTypefacePtr());

    // The new one becomes the default before the old one goes.
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());
    installedLookAndFeel = std::move(lookAndFeel);
}

juce::PropertiesFile* ApplicationContext::getUserSettings() const
{
    return preferences != nullptr ? preferences->getUserSettings() : nullptr;
}

bool ApplicationContext::getBoolPreference(const juce::String& key, bool defaultValue) const
{
    auto* settings = getUserSettings();
    if (settings == nullptr || ! settings->containsKey(key))
        return defaultValue;
    // The stored text is read as a number: "1" is true and "0" is false, but the word "true" reads
    // as 0 and so gives false.
    return settings->getValue(key).getIntValue() != 0;
}

juce::File ApplicationContext::getUserConfigurationFolder()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"))
    {
        const auto path = juce::String::fromUTF8(xdg);
        // A relative or empty value is ignored and the folder below the home folder is used.
        if (juce::File::isAbsolutePath(path))
            return juce::File(path);
    }
    return juce::File("~/.config");
}

std::int64_t ApplicationContext::getLiveContextCount()
{
    std::lock_guard<std::mutex> lock(contextCountLock);
    return liveContextCount;
}

juce::LookAndFeel* ApplicationContext::getInstalledLookAndFeel()
{
    std::lock_guard<std::mutex> lock(lookAndFeelLock);
    // The lock covers only the reading of the pointer. It stays valid until the next
    // setLookAndFeel or the end of the last context.
    return installedLookAndFeel.get();
}

void ApplicationContext::setClient(Client* newClient)
{
    // Without this test, setting the same client again would destroy it and then keep the dead
    // pointer.
    if (newClient == client)
        return;
    // The clipboard must never hold a client that is gone.
    if (clipboard != nullptr)
        clipboard = std::make_unique<Clipboard>(newClient);
    InstrumentClientFactory::destroy(client);
    client = newClient;
}

void ApplicationContext::registerFileType()
{
    FileTypeRegistration registration;
    registration.applicationName = name;
    // The type name holds no blanks: "My Tool" gives the type "MyToolfile", while the description
    // keeps the space as "My Tool File".
    registration.typeName = getApplicationName().removeCharacters(" \t") + "file";
    registration.description = name + " File";
    registration.executable = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    registration.extensions = getFileExtensions();
    try
    {
        // A failed registration leaves the application working without it.
        FileTypeRegistrar::getInstance().registerFileType(registration);
    }
    catch (...)
    {
    }
}

} // namespace Calypter::Common
