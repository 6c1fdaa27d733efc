/*
 * Runs the life of a desktop tool from start to exit. initialise builds the context, the commands,
 * the menu model and the main window, each needing the one before, and shutdown takes them down so
 * that nothing outlives what it points to. Menu items and key presses reach perform through the
 * context's command manager, while getCommandInfo supplies their names, shortcuts and enabled
 * state. Menu callbacks look the application up when they run instead of keeping a pointer to it.
 */
#include "ApplicationBase.h"

#include "AboutComponent.h"
#include "ApplicationContext.h"
#include "MainWindow.h"
#include "Platform/QueuedXEvents.h"
#include "Platform/UrlOpener.h"
#include "VersionChecker.h"
#include "WebAddresses.h"

#include "Utility/DeletedAtShutdown.h"

#include <google/protobuf/stubs/common.h>

namespace Calypter::Common
{

//==============================================================================
ApplicationBase::MainMenuModel::MainMenuModel(juce::ApplicationCommandManager& commandManager)
{
    // The model becomes a listener of the manager, so the menu bar is refreshed when commands
    // change. The link has to be cut before the manager is deleted, because the toolkit's model
    // would otherwise touch it again in its own destructor.
    setApplicationCommandManagerToWatch(&commandManager);
}

ApplicationBase::MainMenuModel::~MainMenuModel() = default;

void ApplicationBase::MainMenuModel::stopWatching()
{
    setApplicationCommandManagerToWatch(nullptr);
}

juce::StringArray ApplicationBase::MainMenuModel::getMenuBarNames()
{
    if (auto* app = getRunningApplication())
        return app->getMenuBarNames();
    return {};
}

juce::PopupMenu ApplicationBase::MainMenuModel::getMenuForIndex(int, const juce::String& menuName)
{
    if (auto* app = getRunningApplication())
        return app->getMenuForName(menuName);
    return {};
}

void ApplicationBase::MainMenuModel::menuItemSelected(int menuItemID, int)
{
    if (auto* app = getRunningApplication())
        app->menuItemSelected(menuItemID);
}

//==============================================================================
ApplicationBase::ApplicationBase(std::unique_ptr<ApplicationContext> appContext)
    : context(std::move(appContext))
{
    // Ends the program with a fatal error when the protobuf headers it was built with do not fit
    // the linked library.
    GOOGLE_PROTOBUF_VERIFY_VERSION;
}

ApplicationBase::~ApplicationBase()
{
    // After a normal shutdown with the default steps, the window, the About box and the context
    // are already null here. The menu model and the last checker are still held and go now.
    versionChecker.reset();
    mainMenuModel.reset();
    aboutComponent.reset();
    mainWindow.reset();
    context.reset();
}

ApplicationBase* ApplicationBase::getRunningApplication()
{
    // The cast gives nullptr both when there is no application object and when it is of another
    // class, so callers have to test the result.
    return dynamic_cast<ApplicationBase*>(juce::JUCEApplicationBase::getInstance());
}

juce::ModalComponentManager::Callback* ApplicationBase::focusMainWindowWhenClosed()
{
    // The callback runs while the box is still closing, so the work is posted as a message.
    // Neither lambda captures anything: if the application or its window has gone by then, the
    // lookup finds nullptr and nothing happens.
    return juce::ModalCallbackFunction::create([](int) {
        // After the closed window is gone.
        juce::MessageManager::callAsync([] {
            auto* application = getRunningApplication();
            auto* window = application != nullptr ? application->getMainWindow() : nullptr;
            // A hidden main window is not raised, and another box that is still open keeps the
            // focus. The last box to close then hands it back.
            if (window == nullptr || ! window->isShowing()
                || juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
                return;
            window->toFront(true);
            window->grabKeyboardFocus();
        });
    });
}

const juce::String ApplicationBase::getApplicationName()
{
    return ZARV_APPLICATION_NAME;
}

const juce::String ApplicationBase::getApplicationVersion()
{
    return ZARV_APPLICATION_VERSION;
}

void ApplicationBase::initialise(const juce::String& commandLine)
{
    // Applied first, before anything can ask for a site address such as the one in
    // getHelpCenterUrl.
    WebAddresses::applyCommandLine(commandLine);
    queuedXEvents = std::make_unique<QueuedXEvents>();

    // The context creates its command manager in this call; before it, getCommandManager returns
    // nullptr.
    context->initialise(getApplicationName(), getApplicationVersion());

    auto* commandManager = context->getCommandManager();
    // Registering calls back into getAllCommands and getCommandInfo, so overrides of these run
    // here, before the main window exists.
    commandManager->registerAllCommandsForTarget(this);
    // The default shortcuts are collected from the commands already registered. Run before the
    // registration, this would find none.
    commandManager->getKeyMappings()->resetToDefaultMappings();

    // Has to exist before createMainWindow, which hands its plain pointer to the window.
    mainMenuModel = std::make_unique<MainMenuModel>(*commandManager);

    beforeMainWindowCreated();
    createMainWindow();

    // Comes last, so the main window is already there when newVersionAvailable is called.
    if (supportsVersionCheck())
        checkForUpdatesOnStart();
}

void ApplicationBase::shutdown()
{
    // The order matters. The menu model lets go of the command manager while that still exists,
    // and the version check is stopped and the window destroyed before the context they were built
    // with is deleted. The process-wide singletons go last.
    stopMenuModelListening();
    stopVersionCheck(versionCheckStopTimeoutMs);
    destroyMainWindow();
    deleteContext();
    releaseProcessSingletons();
}

void ApplicationBase::anotherInstanceStarted(const juce::String&)
{
}

//==============================================================================
juce::ApplicationCommandTarget* ApplicationBase::getNextCommandTarget()
{
    // Ends the chain of command targets: what perform refuses is not passed on from here.
    return nullptr;
}

void ApplicationBase::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    // The main window, undo and redo commands are handled below but not listed here. An
    // application that wants them has to add their ids in its override, otherwise they are never
    // registered.
    commands.add(juce::StandardApplicationCommandIDs::quit);
    commands.add(openOnlineManualCommand);
    commands.add(aboutCommand);
    if (supportsVersionCheck())
        commands.add(checkForUpdatesCommand);
}

void ApplicationBase::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    // The context can be null here once deleteContext has run, so undo and redo are then shown as
    // inactive.
    auto* undoManager = context != nullptr ? context->getUndoManager() : nullptr;
    const bool busy = context != nullptr && context->isBusy();

    switch (commandID)
    {
        case openOnlineManualCommand:
            result.setInfo(TRANS("Open Online Manual"), "Shows the application documentation", "General", 0);
            break;
        case aboutCommand:
            // The name is put in after the translation, so one translated text serves every
            // application name.
            result.setInfo(TRANS("About %APPNAME%").replace("%APPNAME%", getApplicationName()),
                           "Shows information about this application", "General", 0);
            break;
        case checkForUpdatesCommand:
            result.setInfo(TRANS("Check For Updates..."), "Checks for a version update", "General", 0);
            break;
        case mainWindowCommand:
            result.setInfo(TRANS("Main Window"), "Shows the main window", "Windows", 0);
            break;
        case juce::StandardApplicationCommandIDs::undo:
        {
            juce::String name = TRANS("Undo");
            // With the description "Rename" the item reads "Undo Rename"; without one it stays
            // "Undo".
            if (undoManager != nullptr && undoManager->getUndoDescription().isNotEmpty())
                name << " " << undoManager->getUndoDescription();
            result.setInfo(name, "Undo the last operation", "Editing", 0);
            result.defaultKeypresses.add(juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0));
            // The state is worked out anew on each query. ApplicationContext::setBusy asks for a
            // refresh, which greys out undo and redo while the application is busy.
            result.setActive(! busy && undoManager != nullptr && undoManager->canUndo());
            break;
        }
        case juce::StandardApplicationCommandIDs::redo:
        {
            juce::String name = TRANS("Redo");
            if (undoManager != nullptr && undoManager->getRedoDescription().isNotEmpty())
                name << " " << undoManager->getRedoDescription();
            result.setInfo(name, "Redo the last operation", "Editing", 0);
            result.defaultKeypresses.add(
                juce::KeyPress('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0));
            result.setActive(! busy && undoManager != nullptr && undoManager->canRedo());
            break;
        }
        default:
            // The quit command's information is the toolkit's own.
            juce::JUCEApplication::getCommandInfo(commandID, result);
            break;
    }
}

bool ApplicationBase::perform(const InvocationInfo& info)
{
    // True means the command was handled, even where a missing window or undo manager left nothing
    // to do. The toolkit then looks for no other target.
    switch (info.commandID)
    {
        case juce::StandardApplicationCommandIDs::quit:
            // This is a virtual function of the toolkit, so an application can override it to ask
            // about unsaved work before it quits.
            systemRequestedQuit();
            return true;
        case openOnlineManualCommand:
            openOnlineManual();
            return true;
        case aboutCommand:
            if (aboutComponent != nullptr)
                aboutComponent->showAboutDialog();
            return true;
        case checkForUpdatesCommand:
            // Unlike the check at start, a check the user asks for passes no remembered version to
            // skip.
            checkForUpdates({}, true);
            return true;
        case mainWindowCommand:
            if (mainWindow != nullptr)
            {
                mainWindow->toFront(true);
                mainWindow->grabKeyboardFocus();
            }
            return true;
        case juce::StandardApplicationCommandIDs::undo:
            if (context != nullptr && context->getUndoManager() != nullptr)
                context->getUndoManager()->undo();
            return true;
        case juce::StandardApplicationCommandIDs::redo:
            if (context != nullptr && context->getUndoManager() != nullptr)
                context->getUndoManager()->redo();
            return true;
        default:
            return false;
    }
}

//==============================================================================
void ApplicationBase::beforeMainWindowCreated()
{
}

void ApplicationBase::createMainWindow()
{
    // The main window takes ownership of this component, so an override of createMainComponent has
    // to return a new one on each call.
    auto* content = createMainComponent();
    // The old window is deleted before the new one is built. The assignment alone would keep both
    // alive for a moment.
    mainWindow.reset();
    // The window gets a reference to the context and a plain pointer to the menu model, so it has
    // to be destroyed before either of them.
    mainWindow = std::make_unique<MainWindow>(*context, getApplicationName(), content, mainMenuModel.get());
    aboutComponent = std::make_unique<AboutComponent>(context->getAboutImageName());
}

void ApplicationBase::destroyMainWindow()
{
    mainWindow.reset();
    // An open About dialog only borrows this component. A component leaves its parent as it is
    // deleted, so the dialog stays behind empty until the next step deletes it.
    aboutComponent.reset();
    deleteOpenModalWindows();
}

void ApplicationBase::deleteOpenModalWindows()
{
    // Dialog and alert windows shown asynchronously (the About box, message
    // boxes) belong to the toolkit's modal manager, which would delete them
    // only at the toolkit's own shutdown, possibly after the timer thread their
    // windows still use. They go now; the manager notices.
    auto& desktop = juce::Desktop::getInstance();
    // The windows are collected first because deleting one changes the desktop's list. The safe
    // pointers turn null if deleting one window takes another with it, and deleting null does
    // nothing.
    juce::Array<juce::Component::SafePointer<juce::Component>> windows;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent(i);
        const bool dialog = dynamic_cast<juce::DialogWindow*>(window) != nullptr
                            || dynamic_cast<juce::AlertWindow*>(window) != nullptr;
        // With false, a modal window also counts when another modal window lies on top of it, so
        // stacked boxes are all found.
        if (dialog && window->isCurrentlyModal(false))
            windows.add(window);
    }
    for (auto& window : windows)
        delete window.getComponent();
}

void ApplicationBase::newVersionAvailable(const juce::String&, const juce::String&)
{
}

bool ApplicationBase::supportsVersionCheck()
{
    return true;
}

juce::String ApplicationBase::getOnlineManualUrl()
{
    return {};
}

bool ApplicationBase::hasHelpCenter()
{
    return true;
}

void ApplicationBase::menuItemSelected(int)
{
}

juce::PopupMenu ApplicationBase::getMenuForName(const juce::String& name)
{
    juce::PopupMenu menu;
    // The name is compared in its translated form, so getMenuBarNames has to return names
    // translated the same way. A name that does not match gives an empty menu.
    if (name == TRANS("File"))
        addFileMenuItems(menu);
    else if (name == TRANS("Help"))
        addHelpMenuItems(menu);
    return menu;
}

void ApplicationBase::addFileMenuItems(juce::PopupMenu& menu)
{
    // The toolkit adds no separator to an empty menu, so it appears only when an override has put
    // its own items in first.
    menu.addSeparator();
    menu.addCommandItem(context->getCommandManager(), juce::StandardApplicationCommandIDs::quit);
}

void ApplicationBase::addHelpMenuItems(juce::PopupMenu& menu)
{
    auto* commandManager = context->getCommandManager();
    menu.addCommandItem(commandManager, aboutCommand);
    if (supportsVersionCheck())
        menu.addCommandItem(commandManager, checkForUpdatesCommand);
    // An application that gives no manual address gets no menu item. openOnlineManual tests the
    // address again, as the command is registered either way.
    if (getOnlineManualUrl().isNotEmpty())
        menu.addCommandItem(commandManager, openOnlineManualCommand);
    // This item carries its own action instead of a command id, so it does not pass through
    // perform.
    if (hasHelpCenter())
        menu.addItem(TRANS("Open Help Center"), [] {
            if (auto* app = getRunningApplication())
                app->openHelpCenter();
        });
}

//==============================================================================
void ApplicationBase::checkForUpdates(const juce::String& versionToSkip, bool userInitiated)
{
    // A request made during a running check is dropped, not queued. This also keeps
    // startVersionCheck from replacing a checker whose thread is still at work.
    if (isVersionCheckRunning())
        return;
    startVersionCheck(versionToSkip, userInitiated);
}

void ApplicationBase::checkForUpdatesOnStart()
{
    // A preference that was never stored counts as true, so the check runs on a first start.
    if (! context->getBoolPreference(ApplicationContext::enableAutomaticVersionCheckKey, true))
        return;
    juce::String versionToSkip;
    if (auto* settings = context->getUserSettings())
        versionToSkip = settings->getValue(ApplicationContext::dontAskAgainForUpdateToVersionKey);
    checkForUpdates(versionToSkip, false);
}

bool ApplicationBase::isVersionCheckRunning() const
{
    // A finished checker is still held but its thread has ended, so a new check may start.
    return versionChecker != nullptr && versionChecker->isThreadRunning();
}

void ApplicationBase::startVersionCheck(const juce::String& versionToSkip, bool userInitiated)
{
    // The checker is owned here, so its callback never outlives this object.
    versionChecker = std::make_unique<VersionChecker>(
        *context, userInitiated, versionToSkip,
        [this](const juce::String& version, const juce::String& url) { newVersionAvailable(version, url); });
    versionChecker->startThread();
}

void ApplicationBase::stopVersionCheck(int timeoutMs)
{
    // The toolkit asks the thread to end and waits up to the timeout, then stops it by force. The
    // checker object itself stays.
    if (versionChecker != nullptr)
        versionChecker->stopThread(timeoutMs);
}

void ApplicationBase::openOnlineManual()
{
    const auto url = getOnlineManualUrl();
    // The address goes through the translation table, so a language can supply its own manual
    // page. Without an entry it is used unchanged.
    if (url.isNotEmpty())
        UrlOpener::getInstance().open(juce::translate(url));
}

juce::String ApplicationBase::getHelpCenterUrl()
{
    return WebAddresses::getOrigin(WebAddresses::Site::helpCenter) + "/";
}

void ApplicationBase::openHelpCenter()
{
    UrlOpener::getInstance().open(getHelpCenterUrl());
}

//==============================================================================
void ApplicationBase::stopMenuModelListening()
{
    if (mainMenuModel != nullptr)
        mainMenuModel->stopWatching();
}

void ApplicationBase::deleteContext()
{
    // From here on getContext must not be called; hasContext tells whether it still may.
    context.reset();
}

void ApplicationBase::releaseProcessSingletons()
{
    // Once protobuf is shut down, no code of the process may use it again. The singletons are
    // therefore deleted first, while their destructors can still rely on it.
    Calypter::DeletedAtShutdown::deleteAll();
    google::protobuf::ShutdownProtobufLibrary();
}

} // namespace Calypter::Common
