#include "ClientApplicationBase.h"

namespace Calypter::Common
{

void ClientApplicationBase::initialise(const juce::String& commandLine)
{
    ApplicationBase::initialise(commandLine);
    startDiscovery();
}

void ClientApplicationBase::shutdown()
{
    stopDiscovery();
    destroyMainWindow();
    leaveClientListeners();
    stopMenuModelListening();
    stopVersionCheck(versionCheckStopTimeoutMs);
    deleteContext();
    releaseProcessSingletons();
}

bool ClientApplicationBase::shouldAutoConnectToSingleDevice()
{
    return true;
}

bool ClientApplicationBase::shouldWaitForSynthRunning()
{
    return false;
}

void ClientApplicationBase::startDiscovery()
{
    // Network discovery is not built yet.
}

void ClientApplicationBase::stopDiscovery()
{
}

void ClientApplicationBase::leaveClientListeners()
{
    // The instrument client is not built yet.
}

} // namespace Calypter::Common
