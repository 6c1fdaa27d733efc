/*
 * Paints a dark header bar from two images that are loaded once, in the constructor, and skipped
 * when invalid.
 */
#include "ZarvLogoHeaderComponent.h"

#include "AboutComponent.h"

#include <algorithm>

namespace Calypter::Common
{

ZarvLogoHeaderComponent::ZarvLogoHeaderComponent(const juce::String& secondImageResourceName)
    : logo(loadResourceImage("ZarvLogosmall_png")),
      secondImage(loadResourceImage(secondImageResourceName))
{
}

void ZarvLogoHeaderComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.fillAll(juce::Colour(0xff262626));

    // Keeps each image's proportions and pins it to the top left of its box.
    const auto placement = juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop;
    if (logo.isValid())
        g.drawImage(logo, juce::Rectangle<float>(8.0f, static_cast<float>((h - 33) / 2), 80.0f, 33.0f), placement);

    if (secondImage.isValid())
    {
        // An image of 200 by 66 gives a scale of 2 and is drawn 100 by 33, ending 8 pixels from
        // the right edge.
        const double scale = secondImage.getHeight() / 33.0;
        const int dw = static_cast<int>(secondImage.getWidth() / scale);
        const int dh = static_cast<int>(secondImage.getHeight() / scale);
        g.drawImage(secondImage, juce::Rectangle<int>(w - dw - 8, (h - dh) / 2, dw, dh).toFloat(), placement);
    }

    const int line = std::min(h, 1);
    g.setColour(juce::Colour(0xffb3b3b3));
    g.fillRect(0, h - line, w, line);
}

} // namespace Calypter::Common
