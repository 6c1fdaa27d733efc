#pragma once

#include "AsyncLabel.h"

namespace Calypter::Common
{

/** A panel's message line: its text wraps onto as many lines as it needs
    (Japanese between characters, Latin words whole), each line placed by the
    label's justification, never squeezed or cut. The parent gives it the
    height getHeightForWidth asks for; a change of text lays the parent out
    again. */
class MessageLabel : public AsyncLabel
{
public:
    /** No border above or below the text: a line of the font is as high as
        the font. */
    MessageLabel(const juce::String& componentName = {}, const juce::String& text = {});

    /** The height the text needs in this width, and at least minimumHeight. */
    int getHeightForWidth(int width, int minimumHeight) const;

    void paint(juce::Graphics& g) override;

protected:
    void textWasChanged() override;

private:
    juce::AttributedString getAttributedText() const;
};

} // namespace Calypter::Common
