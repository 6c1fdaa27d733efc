#pragma once

#include "AsyncLabel.h"
#include "ZarvLogoHeaderComponent.h"

#include <memory>

namespace Calypter::Common
{

/** The strip at the top of the updater's main window: the logo bar with up to
    three centred lines under it naming the connected instrument, its current
    system version and the version about to be installed.

    The setters may be called from any thread: every change goes to the
    message thread in call order, and a change that arrives after the header is
    gone is dropped. Each line reads its caption, ": " and the value, and shows
    only while the value is not empty. */
class UpdaterHeaderComponent : public ZarvLogoHeaderComponent
{
public:
    UpdaterHeaderComponent();
    /** Deletes the three lines before the logo bar. */
    ~UpdaterHeaderComponent() override;

    void setDevice(const juce::String& value);
    void setCurrentVersion(const juce::String& value);
    void setVersionToInstall(const juce::String& value);

    /** The lines at y 13, 34 and 55, 18 high, full width; each shrinks to what
        is left when the header is lower. */
    void resized() override;

    AsyncLabel& getDeviceLine() { return *deviceLine; }
    AsyncLabel& getCurrentVersionLine() { return *currentVersionLine; }
    AsyncLabel& getVersionToInstallLine() { return *versionToInstallLine; }

private:
    std::unique_ptr<AsyncLabel> makeLine(const juce::String& name, const juce::String& caption);
    static void setLine(AsyncLabel& label, const juce::String& prefix, const juce::String& value);

    const juce::String devicePrefix;
    const juce::String currentVersionPrefix;
    const juce::String versionToInstallPrefix;
    std::unique_ptr<AsyncLabel> deviceLine;
    std::unique_ptr<AsyncLabel> currentVersionLine;
    std::unique_ptr<AsyncLabel> versionToInstallLine;
};

} // namespace Calypter::Common
