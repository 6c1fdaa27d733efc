#pragma once

#include <juce_events/juce_events.h>

namespace Calypter::Common
{

/** Delivers the X events that wait in the toolkit's X connection queue.

    The toolkit's message loop waits on the connection's socket and reads the
    events when it becomes readable. Events that another call on the
    connection (a repaint's flush, a pointer query) has already read into the
    queue leave nothing on the socket: without a window manager, whose own
    traffic wakes the loop, a button release or the exposure under a closed
    box then waits until the pointer moves. A message-thread timer hands such
    events to the toolkit's handler. Message thread only. */
class QueuedXEvents : private juce::Timer
{
public:
    static constexpr int intervalMs = 10;

    QueuedXEvents();
    ~QueuedXEvents() override;

    /** Hands queued events to the toolkit; false when none waited. */
    static bool deliver();

private:
    void timerCallback() override;
};

} // namespace Calypter::Common
