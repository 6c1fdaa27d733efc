/*
 * Builds three caption lines for the logo strip and keeps them hidden until they have a value.
 * Each setter passes its label and prefix to setLine, which posts the joined text and then the
 * visibility. resized stacks the lines from the top.
 */
#include "UpdaterHeaderComponent.h"

#include "CommonLookAndFeel.h"

namespace Calypter::Common
{

UpdaterHeaderComponent::UpdaterHeaderComponent()
    : devicePrefix(TRANS("Device") + ": "),
      currentVersionPrefix(TRANS("Current version") + ": "),
      versionToInstallPrefix(TRANS("Version to install") + ": "),
      deviceLine(makeLine("Device", devicePrefix)),
      currentVersionLine(makeLine("CurrentVersion", currentVersionPrefix)),
      versionToInstallLine(makeLine("NewVersion", versionToInstallPrefix))
{
}

UpdaterHeaderComponent::~UpdaterHeaderComponent()
{
    // Reset in the reverse order of their creation, while the base component they were added to
    // still exists.
    versionToInstallLine.reset();
    currentVersionLine.reset();
    deviceLine.reset();
}

std::unique_ptr<AsyncLabel> UpdaterHeaderComponent::makeLine(const juce::String& name, const juce::String& caption)
{
    auto label = std::make_unique<AsyncLabel>(name, caption);
    label->setFont(CommonLookAndFeel::getApplicationFont(15.0f));
    label->setJustificationType(juce::Justification::centred);
    // Added without being shown; setLine makes it visible once a value is not empty.
    addChildComponent(*label);
    return label;
}

void UpdaterHeaderComponent::setLine(AsyncLabel& label, const juce::String& prefix, const juce::String& value)
{
    label.setTextAsync(prefix + value);
    AsyncLabel::setVisibleAsync(&label, value.isNotEmpty());
}

void UpdaterHeaderComponent::setDevice(const juce::String& value)
{
    setLine(*deviceLine, devicePrefix, value);
}

void UpdaterHeaderComponent::setCurrentVersion(const juce::String& value)
{
    setLine(*currentVersionLine, currentVersionPrefix, value);
}

void UpdaterHeaderComponent::setVersionToInstall(const juce::String& value)
{
    setLine(*versionToInstallLine, versionToInstallPrefix, value);
}

void UpdaterHeaderComponent::resized()
{
    auto area = getLocalBounds();
    // The lines and gaps take 13 + 18 + 3 + 18 + 3 + 18 = 73 pixels; a lower header cuts the
    // bottom ones first.
    area.removeFromTop(13);
    deviceLine->setBounds(area.removeFromTop(18));
    area.removeFromTop(3);
    currentVersionLine->setBounds(area.removeFromTop(18));
    area.removeFromTop(3);
    versionToInstallLine->setBounds(area.removeFromTop(18));
}

} // namespace Calypter::Common
