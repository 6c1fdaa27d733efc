#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Calypter::Common
{

/** A label whose text and visibility any thread may set; the change is applied
    on the message thread.

    Each asynchronous call posts its own message holding a weak reference and a
    copy of its argument; messages apply in call order, and a label deleted in
    the meantime is skipped. The label must exist while the call itself runs. */
class AsyncLabel : public juce::Label
{
public:
    /** A label in the application font at the label's default height. */
    AsyncLabel(const juce::String& componentName = {}, const juce::String& text = {});

    /** Any thread: sets the text on the message thread, without a change
        notification. */
    void setTextAsync(const juce::String& text);

    /** Any thread: shows or hides the component on the message thread, when it
        still exists then and is an AsyncLabel; anything else is left alone. */
    static void setVisibleAsync(juce::Component* component, bool visible);
};

} // namespace Calypter::Common
