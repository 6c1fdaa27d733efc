#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Calypter::Common::WrappedText
{

/** Whether a line may end between previous and next: after a blank, and
    between two characters of which one is Japanese (or another wide script),
    except before closing punctuation, small kana and the long vowel mark or
    after opening brackets. A Latin word is never broken. */
bool canBreakBetween(juce::juce_wchar previous, juce::juce_wchar next);

/** The text with a line break wherever a line would grow wider than maxWidth,
    at the places canBreakBetween allows; a word wider than a whole line alone
    is broken between its characters. Line breaks in the text are kept. */
juce::AttributedString withLineBreaks(const juce::AttributedString& text, float maxWidth);

/** Lays the text out in lines of at most maxWidth, broken as withLineBreaks
    does. */
void createLayout(juce::TextLayout& layout, const juce::AttributedString& text, float maxWidth);

/** As createLayout, at the narrowest width that needs no more lines than
    maxWidth does, so that the lines come out about equally long. */
void createBalancedLayout(juce::TextLayout& layout, const juce::AttributedString& text, float maxWidth);

} // namespace Calypter::Common::WrappedText
