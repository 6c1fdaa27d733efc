#pragma once

#include "CommonLookAndFeel.h"

namespace Calypter::Common
{

/** The look and feel the updater installs process-wide: the common one with
    flat list rows ending in a separator line, a lighter hyperlink colour and
    larger button text. */
class UpdaterLookAndFeel : public CommonLookAndFeel
{
public:
    UpdaterLookAndFeel();

    void drawListRowBackground(juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
};

} // namespace Calypter::Common
