/*
 * Shows a tool's connection state by covering the main window with a status panel until an
 * instrument is connected. The connect, disconnect and list hooks all lead to
 * updateConnectionStatus, which works out the texts afresh from the context and the count in
 * discovery's last report, so no state is kept here that could go stale. A subclass may delete the
 * panel, hence the null checks around it, while the new-version dialog lives until the destructor.
 */
#include "ClientMainWindowComponentBase.h"

#include "ApplicationContext.h"
#include "ClientApplicationBase.h"
#include "CommonLookAndFeel.h"
#include "NewVersionDialog.h"

#include <algorithm>

namespace Calypter::Common
{

ClientMainWindowComponentBase::ConnectionComponent::ConnectionComponent()
    : juce::Component("Connection"),
      statusLabel("Connection Status", TRANS("Waiting for device...")),
      messageLabel("Message", {})
{
    statusLabel.setFont(juce::Font(32.0f, juce::Font::plain));
    statusLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(statusLabel);
    messageLabel.setJustificationType(juce::Justification::centred);
    // Added without being made visible; setTexts shows it once there is a message.
    addChildComponent(messageLabel);
}

ClientMainWindowComponentBase::ConnectionComponent::~ConnectionComponent() = default;

void ClientMainWindowComponentBase::ConnectionComponent::setTexts(const juce::String& status,
                                                                  const juce::String& message)
{
    statusLabel.setText(status, juce::dontSendNotification);
    messageLabel.setText(message, juce::dontSendNotification);
    messageLabel.setVisible(message.isNotEmpty());
}

void ClientMainWindowComponentBase::ConnectionComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1c1c1c));
}

void ClientMainWindowComponentBase::ConnectionComponent::resized()
{
    auto area = getLocalBounds();
    // A panel 500 high gets the status line from 200 to 230 and the message line from 230 to 260.
    // In a very low panel removeFromTop hands out no more than is left, so the lines shrink
    // instead of overlapping.
    area.removeFromTop(getHeight() * 40 / 100);
    statusLabel.setBounds(area.removeFromTop(30));
    messageLabel.setBounds(area.removeFromTop(30));
}

//==============================================================================
ClientMainWindowComponentBase::ClientMainWindowComponentBase(ApplicationContext& appContext)
    : context(appContext),
      connectionComponent(std::make_unique<ConnectionComponent>()),
      newVersionDialog(std::make_unique<NewVersionDialog>(appContext, TRANS("Update Available"),
                                                          CommonLookAndFeel::getApplicationFont(15.0f),
                                                          juce::Justification::centredLeft))
{
    addAndMakeVisible(*connectionComponent);
}

ClientMainWindowComponentBase::~ClientMainWindowComponentBase()
{
    // After this nothing may lay the component out, since resized uses the dialog without a null
    // check.
    newVersionDialog.reset();
    connectionComponent.reset();
}

void ClientMainWindowComponentBase::deviceConnected()
{
    updateConnectionStatus();
    if (connectionComponent != nullptr)
        connectionComponent->setVisible(false);
    // The size has not changed, so the toolkit would not ask for a layout; the virtual call
    // reaches a subclass's own layout too.
    resized();
}

void ClientMainWindowComponentBase::deviceDisconnected()
{
    updateConnectionStatus();
    if (connectionComponent != nullptr)
        connectionComponent->setVisible(true);
}

bool ClientMainWindowComponentBase::isWaitingForDeviceRestart()
{
    return false;
}

void ClientMainWindowComponentBase::deviceListChanged()
{
    updateConnectionStatus();
}

void ClientMainWindowComponentBase::updateConnectionStatus()
{
    juce::String status;
    juce::String message;
    if (context.getClient() != nullptr && context.isConnected())
    {
        status = TRANS("Waiting for device...");
    }
    else
    {
        auto* application = ClientApplicationBase::getRunningClientApplication();
        const int reported = application != nullptr ? application->getNumReportedDevices() : 0;
        // One reported instrument still counts as waiting; the request to choose starts at two.
        // Without a running client application the count is 0.
        if (reported < 2)
        {
            status = isWaitingForDeviceRestart() ? TRANS("Waiting for reboot...") : TRANS("Waiting for device...");
        }
        else
        {
            status = TRANS("Please select a device");
            message = TRANS("Multiple devices detected. Please select one from the Devices menu.");
        }
    }
    if (connectionComponent != nullptr)
        connectionComponent->setTexts(status, message);
}

void ClientMainWindowComponentBase::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff262626));
}

void ClientMainWindowComponentBase::resized()
{
    if (connectionComponent != nullptr)
        connectionComponent->setBounds(getLocalBounds());
    newVersionDialog->setBounds(getLocalBounds());
}

void ClientMainWindowComponentBase::deleteConnectionComponent()
{
    connectionComponent.reset();
}

} // namespace Calypter::Common
