// Compiled on its own: the toolkit's X11 declarations bring X11's macros.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
// The event loop's internals need the module's declarations first.
// clang-format off
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
// clang-format on

#include "Platform/QueuedXEvents.h"

namespace Calypter::Common
{

QueuedXEvents::QueuedXEvents()
{
    startTimer(intervalMs);
}

QueuedXEvents::~QueuedXEvents()
{
    stopTimer();
}

bool QueuedXEvents::deliver()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    auto* x = juce::X11Symbols::getInstance();
    int queued = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // Only what is queued already: no reading from the socket here.
        queued = x->xEventsQueued(display, QueuedAlready);
    }
    if (queued == 0)
        return false;
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(x->xConnectionNumber(display));
    return true;
}

void QueuedXEvents::timerCallback()
{
    deliver();
}

} // namespace Calypter::Common
