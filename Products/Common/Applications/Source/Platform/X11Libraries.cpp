#include "Platform/X11Libraries.h"

#include <dlfcn.h>

namespace Calypter::Common
{

void keepX11LibrariesLoaded()
{
    // The libraries the toolkit's X11 support opens by these names.
    static const char* const names[] = {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                                        "libXrandr.so.2"};
    for (const char* name : names)
        (void) ::dlopen(name, RTLD_LAZY | RTLD_NODELETE);
}

} // namespace Calypter::Common
