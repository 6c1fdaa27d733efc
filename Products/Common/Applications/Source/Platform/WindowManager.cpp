// Compiled on its own: the toolkit's X11 declarations bring X11's macros.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Platform/WindowManager.h"

namespace Calypter::Common
{

bool isWindowManagerRunning()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return true;
    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes root {};
    if (x->xGetWindowAttributes(display, x->xDefaultRootWindow(display), &root) == 0)
        return true;
    // The window manager is the one client that redirects the root window's
    // children to itself.
    return (root.all_event_masks & SubstructureRedirectMask) != 0;
}

} // namespace Calypter::Common
