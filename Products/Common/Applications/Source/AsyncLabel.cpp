/*
 * Hands text and visibility changes to the message thread as posted lambdas, which check a weak
 * pointer when they run because the component may have been deleted since the call.
 */
#include "AsyncLabel.h"

#include "CommonLookAndFeel.h"

namespace Calypter::Common
{

AsyncLabel::AsyncLabel(const juce::String& componentName, const juce::String& text)
    : juce::Label(componentName, text)
{
    setFont(CommonLookAndFeel::toApplicationFont(getFont()));
    // Creates the weak-reference anchor here, on the message thread, so that
    // other threads only ever copy it.
    [[maybe_unused]] const juce::Component::SafePointer<AsyncLabel> anchor(this);
}

void AsyncLabel::setTextAsync(const juce::String& text)
{
    juce::Component::SafePointer<AsyncLabel> label(this);
    juce::MessageManager::callAsync([label, text] {
        if (label != nullptr)
            label->setText(text, juce::dontSendNotification);
    });
}

void AsyncLabel::setVisibleAsync(juce::Component* component, bool visible)
{
    juce::Component::SafePointer<juce::Component> target(component);
    juce::MessageManager::callAsync([target, visible] {
        // The cast gives null both for a deleted component and for one of another type, so this
        // single test covers both.
        if (auto* label = dynamic_cast<AsyncLabel*>(target.getComponent()))
            label->setVisible(visible);
    });
}

} // namespace Calypter::Common
