/*
 * Defines the updater as a client application: its name, version, menus, manual address, start-up
 * check and the objects it is built from. create() makes the context and hands it to the
 * application, initialiseApp() takes the copy lock before the base start-up runs, and
 * createMainComponent() builds the window's content over the same context.
 */
#include "SystemUpdaterApplication.h"

#include "MainWindow.h"
#include "SystemUpdaterApplicationContext.h"
#include "SystemUpdaterMainComponent.h"
#include "WebAddressDefaults.h"
#include "WebAddresses.h"

namespace Calypter::Common
{

SystemUpdaterApplication::SystemUpdaterApplication(std::unique_ptr<SystemUpdaterApplicationContext> context)
    : ClientApplicationBase(std::move(context))
{
}

juce::JUCEApplicationBase* SystemUpdaterApplication::create()
{
    auto context = std::make_unique<SystemUpdaterApplicationContext>();
    return new SystemUpdaterApplication(std::move(context));
}

const juce::String SystemUpdaterApplication::getApplicationName()
{
    return "Zarv System Updater";
}

const juce::String SystemUpdaterApplication::getApplicationVersion()
{
    return "1.0.3";
}

bool SystemUpdaterApplication::moreThanOneInstanceAllowed()
{
    return true;
}

bool SystemUpdaterApplication::initialiseApp()
{
    // Held in a member so that the lock object outlives this call and lasts as long as the
    // application object.
    copyLock = std::make_unique<SingleCopyLock>(getApplicationName());
    if (! copyLock->isHeld())
        return false;
    // The toolkit's application class adds nothing here outside the Mac.
    return juce::JUCEApplicationBase::initialiseApp();
}

juce::Component* SystemUpdaterApplication::createMainComponent()
{
    return new SystemUpdaterMainComponent(getContext());
}

juce::StringArray SystemUpdaterApplication::getMenuBarNames()
{
    return { TRANS("File"), TRANS("Help") };
}

juce::String SystemUpdaterApplication::getDefaultManualUrl()
{
    // Uses the default origin, not the one in force, because the result serves
    // getOnlineManualUrl() as a translation key and must not vary with the chosen site.
    return WebAddresses::getDefaultOrigin(WebAddresses::Site::manual) + ZARV_MANUAL_PATH;
}

juce::String SystemUpdaterApplication::getOnlineManualUrl()
{
    // The translation table's key is the address on the default site; a site
    // chosen at run time replaces the origin after the lookup.
    return WebAddresses::rebase(WebAddresses::Site::manual, juce::translate(getDefaultManualUrl()));
}

bool SystemUpdaterApplication::shouldAutoConnectToSingleDevice()
{
    return false;
}

bool SystemUpdaterApplication::shouldWaitForSynthRunning()
{
    return false;
}

ClientMainWindowComponentBase* SystemUpdaterApplication::getMainComponent()
{
    auto* window = getMainWindow();
    // The cast gives nullptr as well when the window has no content yet or content of another
    // type.
    return window != nullptr ? dynamic_cast<ClientMainWindowComponentBase*>(window->getMainComponent()) : nullptr;
}

} // namespace Calypter::Common
