#pragma once

namespace Calypter::Common
{

/** Whether a window manager runs on the display: it draws the native title
    bars (with their close buttons) of the program's windows. True when the
    display is not an X display. Message thread only, after the toolkit has
    started. */
bool isWindowManagerRunning();

} // namespace Calypter::Common
