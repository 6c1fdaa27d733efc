#pragma once

#include "ClientApplicationBase.h"

namespace Calypter::Common
{

class SystemUpdaterApplicationContext;

/** The Zarv System Updater: one copy per user session, the File and Help menus,
    the updater's main component and its online manual. */
class SystemUpdaterApplication : public ClientApplicationBase
{
public:
    /** Takes ownership of the context. */
    explicit SystemUpdaterApplication(std::unique_ptr<SystemUpdaterApplicationContext> context);

    /** The application factory: the context first, then the application over it. */
    static juce::JUCEApplicationBase* create();

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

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
};

} // namespace Calypter::Common
