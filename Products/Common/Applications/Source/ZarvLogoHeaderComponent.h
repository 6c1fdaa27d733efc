#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Calypter::Common
{

/** The header bar at the top of the main window's content: the maker's small
    logo on the left, an optional second image on the right and a separator line
    at the bottom. Subclasses lay out their own children. */
class ZarvLogoHeaderComponent : public juce::Component
{
public:
    /** secondImageResourceName may be empty (no second image). */
    explicit ZarvLogoHeaderComponent(const juce::String& secondImageResourceName = {});

    void paint(juce::Graphics& g) override;

    const juce::Image& getLogo() const { return logo; }

private:
    juce::Image logo;
    juce::Image secondImage;
};

} // namespace Calypter::Common
