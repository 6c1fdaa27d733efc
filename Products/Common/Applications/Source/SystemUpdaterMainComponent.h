#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Calypter::Common
{

class ApplicationContext;

/** The content of the updater's main window, 800 x 600 pixels on the dark
    panel colour. Its panels (header, device list, version list, install panel)
    are added by the updater's screens. */
class SystemUpdaterMainComponent : public juce::Component
{
public:
    explicit SystemUpdaterMainComponent(ApplicationContext& context);

    void paint(juce::Graphics& g) override;

private:
    ApplicationContext& context;
};

} // namespace Calypter::Common
