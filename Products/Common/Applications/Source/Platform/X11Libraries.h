#pragma once

namespace Calypter::Common
{

/** Keeps the X11 client libraries that the toolkit loads at run time in
    memory until the process ends.

    The toolkit opens libX11 and its extensions when its GUI support starts
    and closes them at shutdown. Those libraries keep caches (locale,
    resource and quark tables) for their whole life; unloading them at exit
    leaves that memory held by nobody, which a leak checker then reports.
    Held like a linked library instead, it stays reachable to the end.

    Call once, on the main thread, before the toolkit starts. A library that
    is not installed is skipped. */
void keepX11LibrariesLoaded();

} // namespace Calypter::Common
