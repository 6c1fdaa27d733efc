#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Calypter::Common
{

class AboutComponent;
class ApplicationContext;
class MainWindow;
class QueuedXEvents;
class VersionChecker;

/** The framework's base for its desktop tools: owns the application context,
    the main window, the About box and the main menu model; defines the
    tool-independent commands, the File and Help menus, the self-update check
    and the links to the online manual and the help centre.

    Everything runs on the message thread. */
class ApplicationBase : public juce::JUCEApplication
{
public:
    /** The framework's command ids (quit, undo and redo use the toolkit's). */
    enum CommandIds
    {
        mainWindowCommand = 22,
        openOnlineManualCommand = 25,
        aboutCommand = 26,
        checkForUpdatesCommand = 27
    };

    /** The menu-bar model: forwards to the running application. */
    class MainMenuModel : public juce::MenuBarModel
    {
    public:
        explicit MainMenuModel(juce::ApplicationCommandManager& commandManager);
        ~MainMenuModel() override;

        /** Stops watching the command manager (before the manager goes). */
        void stopWatching();

        juce::StringArray getMenuBarNames() override;
        juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
        void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;
    };

    /** Takes ownership of the context and checks the protobuf library version. */
    explicit ApplicationBase(std::unique_ptr<ApplicationContext> context);
    ~ApplicationBase() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;

    /** Initialises the context, registers the commands, creates the menu model
        and the main window and runs the automatic self-update check. The site
        options of WebAddresses are taken from the command line. */
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    /** A second copy of the program was started: ignored. */
    void anotherInstanceStarted(const juce::String& commandLine) override;

    //==========================================================================
    // Commands.
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

    //==========================================================================
    // Hooks for the concrete application.
    virtual void beforeMainWindowCreated();
    virtual void createMainWindow();
    virtual void destroyMainWindow();
    /** A new component for the main window (the window takes ownership). */
    virtual juce::Component* createMainComponent() = 0;
    virtual void newVersionAvailable(const juce::String& version, const juce::String& downloadUrl);
    virtual bool supportsVersionCheck();
    virtual juce::String getOnlineManualUrl();
    virtual bool hasHelpCenter();
    virtual void menuItemSelected(int itemId);
    virtual juce::StringArray getMenuBarNames() = 0;
    virtual juce::PopupMenu getMenuForName(const juce::String& name);
    virtual void addFileMenuItems(juce::PopupMenu& menu);
    virtual void addHelpMenuItems(juce::PopupMenu& menu);

    //==========================================================================
    /** Starts a self-update check unless one is running. */
    void checkForUpdates(const juce::String& versionToSkip, bool userInitiated);
    /** The automatic check: runs when "EnableAutomaticVersionCheck" is true
        (default true), skipping "DontAskAgainForUpdateToVersion". */
    void checkForUpdatesOnStart();
    void openOnlineManual();
    void openHelpCenter();
    /** The help centre's address: the support site with an empty path. */
    static juce::String getHelpCenterUrl();

    /** The context; valid from construction until shutdown deletes it. */
    ApplicationContext& getContext() const { return *context; }
    bool hasContext() const { return context != nullptr; }
    MainWindow* getMainWindow() const { return mainWindow.get(); }
    AboutComponent* getAboutComponent() const { return aboutComponent.get(); }
    MainMenuModel* getMainMenuModel() const { return mainMenuModel.get(); }
    /** The checker of the last self-update check, or nullptr. */
    VersionChecker* getVersionChecker() const { return versionChecker.get(); }

    /** The running application, or nullptr. */
    static ApplicationBase* getRunningApplication();

    /** For a box or dialog of the program: once it has closed and no other
        is open, the main window takes the keyboard focus back (on a display
        without a window manager nobody else gives it back, and its menus
        stay greyed). */
    static juce::ModalComponentManager::Callback* focusMainWindowWhenClosed();

protected:
    //==========================================================================
    // The self-update check: one VersionChecker ("VersionChecker" thread) at a
    // time; a finished checker is kept until the next check replaces it.
    virtual bool isVersionCheckRunning() const;
    virtual void startVersionCheck(const juce::String& versionToSkip, bool userInitiated);
    /** Stops a running check, waiting at most timeoutMs. */
    virtual void stopVersionCheck(int timeoutMs);

    //==========================================================================
    // Steps of shutdown, in the order the concrete shutdown needs them.
    /** Deletes the dialog and alert windows still open (run by
        destroyMainWindow). */
    static void deleteOpenModalWindows();
    virtual void stopMenuModelListening();
    virtual void deleteContext();
    /** Deletes every registered shut-down singleton, then shuts protobuf down. */
    virtual void releaseProcessSingletons();

    static constexpr int versionCheckStopTimeoutMs = 3000;

private:
    std::unique_ptr<ApplicationContext> context;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<AboutComponent> aboutComponent;
    std::unique_ptr<MainMenuModel> mainMenuModel;
    std::unique_ptr<VersionChecker> versionChecker;
    std::unique_ptr<QueuedXEvents> queuedXEvents;
};

} // namespace Calypter::Common
