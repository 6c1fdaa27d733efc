#pragma once

#include "CommonLookAndFeel.h"

namespace Calypter::Common
{

/** The main window's scroll bars: 12 pixels thick, a track inside a 1-pixel
    frame and a rounded thumb that brightens under the mouse. */
class ScrollBarLookAndFeel : public CommonLookAndFeel
{
public:
    int getDefaultScrollbarWidth() override;
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
};

} // namespace Calypter::Common
