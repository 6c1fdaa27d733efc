/*
 * Draws a progress bar inside a two-pixel margin, either as a fill growing from the left or, when
 * busy, as a short block moving across. setProgress and the timer both write the shared progress
 * value; the first repaints through an async update, the second directly. paint reads the value
 * and has getFillArea turn it into a rectangle.
 */
#include "ProgressBarComponent.h"

#include "CommonLookAndFeel.h"

#include <algorithm>

namespace Calypter::Common
{
namespace
{

juce::Colour paletteColour(const juce::Component& component, int colourId, juce::uint32 fallback)
{
    return component.getLookAndFeel().isColourSpecified(colourId) ? component.findColour(colourId)
                                                                   : juce::Colour(fallback);
}

} // namespace

ProgressBarComponent::ProgressBarComponent()
    : juce::Component("Progress Bar")
{
}

ProgressBarComponent::~ProgressBarComponent()
{
    stopTimer();
    cancelPendingUpdate();
}

void ProgressBarComponent::setProgress(double value)
{
    const double clamped = std::clamp(value, 0.0, 1.0);
    // The exchange stores and compares in one step; a repeated value asks for no repaint.
    if (progress.exchange(clamped) == clamped)
        return;
    triggerAsyncUpdate();
}

juce::Rectangle<int> ProgressBarComponent::getFillArea(int width, int height, double value, bool isBusy)
{
    const int innerWidth = std::max(width - 4, 0);
    const int innerHeight = std::max(height - 4, 0);
    // Timer steps add up to a hair below 1 (240 steps of 1/240 make
    // 0.9999999999999977): the small allowance keeps such a bar full.
    const int p = static_cast<int>(innerWidth * value + 1.0e-7);
    if (! isBusy)
        return { 2, 2, std::clamp(p, 0, innerWidth), innerHeight };

    // The block reaches up to 18 pixels to each side of p: a width of 104 at 0.5 gives p = 50 and
    // a block from 32 to 68, at 0 one from 2 to 18.
    const int start = std::max(2, p - 18);
    const int end = std::min(p + 18, start + innerWidth);
    return { start, 2, std::max(end - start, 0), innerHeight };
}

void ProgressBarComponent::paint(juce::Graphics& g)
{
    g.setColour(paletteColour(*this, CommonLookAndFeel::progressBarBackgroundColourId, 0xff111111));
    g.fillRect(getLocalBounds());
    g.setColour(paletteColour(*this, CommonLookAndFeel::progressBarFillColourId, 0xff3c9a54));
    g.fillRect(getFillArea(getWidth(), getHeight(), progress.load(), busy));
}

void ProgressBarComponent::handleAsyncUpdate()
{
    repaint();
}

void ProgressBarComponent::timerCallback()
{
    double value = progress.load() + step;
    // A full bar turns into the busy sweep here, starting again from 0; later sweeps wrap below.
    if (! busy && busyOnceFull && value + 1.0e-7 >= 1.0)
    {
        busy = true;
        step = busySweepStep;
        value = 0.0;
    }
    if (busy && value >= 1.0)
        value = 0.0;
    progress.store(value);
    repaint();
}

} // namespace Calypter::Common
