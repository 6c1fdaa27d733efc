#pragma once

#include "ClientApplicationBase.h"
#include "Platform/SingleCopyLock.h"

#include <memory>

namespace Calypter::Common
{

class SystemUpdaterApplicationContext;

/** The Zarv System Updater: one copy per user and display, the File and Help
    menus, the updater's main component and its online manual. */
class SystemUpdaterApplication : public ClientApplicationBase
{
public:
    /** Takes ownership of the context. */
    explicit SystemUpdaterApplication(std::unique_ptr<SystemUpdaterApplicationContext> context);

    /** The application factory: the context first, then the application over it. */
    static juce::JUCEApplicationBase* create();

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    /** True: the toolkit's own check locks one file for the whole machine
        (every user, every display); initialiseApp keeps the rule per user
        and display instead. */
    bool moreThanOneInstanceAllowed() override;
    /** A copy that finds another running for its user and display ends
        quietly, before anything is created; otherwise the usual start. */
    bool initialiseApp() override;

    juce::Component* createMainComponent() override;
    juce::StringArray getMenuBarNames() override;
    /** The manual on the manual site, passed through the translation table (the
        Japanese table maps it to the "_J.pdf" manual). */
    juce::String getOnlineManualUrl() override;

    bool shouldAutoConnectToSingleDevice() override;
    bool shouldWaitForSynthRunning() override;

    /** The component inside the main window, or nullptr without a window. */
    ClientMainWindowComponentBase* getMainComponent() override;

    /** The English manual's address on the default manual site. */
    static juce::String getDefaultManualUrl();

private:
    std::unique_ptr<SingleCopyLock> copyLock;
};

} // namespace Calypter::Common
