#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Calypter
{
class Client;
class Clipboard;
} // namespace Calypter

namespace Calypter::Common
{

class ApplicationHelpStrings;

/** What an application of the framework shares between its parts: name and
    version, the user's preferences file, the command and undo managers, the
    instrument client, the connection state and the look and feel.

    The application owns exactly one context and passes it to its windows and
    components. Every operation runs on the message thread, except reading
    preferences (the properties file has its own lock). */
class ApplicationContext
{
public:
    /** A product the application accepts: service-name prefix, product code and
        minimum system version ("major.minor.patch"). */
    struct SupportedProduct
    {
        juce::String serviceNamePrefix;
        juce::String productCode;
        juce::String minimumVersion;
    };

    /** Preference keys of the program. */
    static constexpr const char* enableAutomaticVersionCheckKey = "EnableAutomaticVersionCheck";
    static constexpr const char* dontAskAgainForUpdateToVersionKey = "DontAskAgainForUpdateToVersion";
    static constexpr const char* enableTooltipsKey = "EnableTooltips";
    static constexpr const char* mainWindowKey = "MainWindow";
    static constexpr const char* lastUsedFolderKey = "LastUsedFolder";

    /** How long after a change the preferences file is written. */
    static constexpr int preferencesSaveDelayMs = 3000;

    ApplicationContext();
    virtual ~ApplicationContext();

    ApplicationContext(const ApplicationContext&) = delete;
    ApplicationContext& operator=(const ApplicationContext&) = delete;

    /** Stores name and version, reinstalls the installed look and feel as the
        toolkit's default, creates the undo and command managers and the
        preferences (reading the file when it exists) and writes the file-type
        registration. Nothing here fails the start: an unreadable preferences
        file gives empty preferences, a failed registration is ignored. */
    virtual void initialise(const juce::String& name, const juce::String& version);

    /** "ZARV/" followed by the application name. */
    virtual juce::String getPreferencesFolderName() const;
    virtual juce::String getApplicationName() const = 0;
    /** The embedded image shown by the About box; empty here. */
    virtual juce::String getAboutImageName() const;
    /** File extensions (without the dot) registered for the application's file
        type; empty here. */
    virtual juce::StringArray getFileExtensions() const;

    /** Sets the busy flag and refreshes the command states. */
    void setBusy(bool busy);

    /** Installs a look and feel process-wide (takes ownership): the font's
        typeface becomes its default sans-serif typeface, it replaces (and
        deletes) the look and feel installed before, and becomes the toolkit's
        default look and feel. */
    void setLookAndFeel(std::unique_ptr<juce::LookAndFeel> lookAndFeel, const juce::Font& font);

    /** The user's preferences; nullptr before initialise. */
    juce::PropertiesFile* getUserSettings() const;
    /** A boolean preference: stored as an integer text, true when not 0. */
    bool getBoolPreference(const juce::String& key, bool defaultValue) const;

    /** The help strings (language "En"), created on the first call. */
    ApplicationHelpStrings& getHelpStrings();

    juce::ApplicationCommandManager* getCommandManager() const { return commandManager.get(); }
    juce::UndoManager* getUndoManager() const { return undoManager.get(); }
    /** The instrument client; nullptr while the client library is not built in. */
    Client* getClient() const { return client; }
    /** The clipboard over the client; nullptr before initialise. */
    Clipboard* getClipboard() const { return clipboard.get(); }
    const juce::Font& getDefaultFont() const { return defaultFont; }
    const juce::String& getName() const { return name; }
    const juce::String& getVersion() const { return version; }
    const juce::String& getConnectedHost() const { return connectedHost; }
    void setConnectedHost(const juce::String& host) { connectedHost = host; }
    const juce::String& getConnectedName() const { return connectedName; }
    void setConnectedName(const juce::String& newName) { connectedName = newName; }
    juce::Array<SupportedProduct>& getSupportedProducts() { return supportedProducts; }
    const juce::File& getPreferencesFolder() const { return preferencesFolder; }
    bool isBusy() const { return busy; }
    bool isConnected() const { return connected; }
    void setConnected(bool isConnected) { connected = isConnected; }

    /** The folder below which the preferences folder lies: the user's
        configuration folder ($XDG_CONFIG_HOME, else ~/.config). */
    static juce::File getUserConfigurationFolder();

    /** The number of live contexts of the process. */
    static std::int64_t getLiveContextCount();
    /** The look and feel installed process-wide, or nullptr. */
    static juce::LookAndFeel* getInstalledLookAndFeel();

protected:
    /** Gives the context its instrument client (takes ownership; the client is
        deleted through InstrumentClientFactory::destroy). A clipboard made
        before is made anew over the new client. */
    void setClient(Client* newClient);

    /** Writes the file-type registration through the process's registrar. */
    virtual void registerFileType();

private:
    std::unique_ptr<juce::ApplicationProperties> preferences;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    std::unique_ptr<juce::UndoManager> undoManager;
    Client* client = nullptr;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<ApplicationHelpStrings> helpStrings;
    juce::Font defaultFont;
    juce::String name;
    juce::String version;
    juce::String connectedHost;
    juce::String connectedName;
    juce::Array<SupportedProduct> supportedProducts;
    juce::File preferencesFolder;
    bool busy = false;
    bool connected = false;
};

} // namespace Calypter::Common
