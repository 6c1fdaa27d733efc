/*
 * Takes an exclusive flock on a file whose path comes from the program name, the display and the
 * environment. The constructor asks without waiting and records the outcome in held. The open
 * handle carries the lock, so it stays open until the destructor closes it.
 */
#include "Platform/SingleCopyLock.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Calypter::Common
{

SingleCopyLock::SingleCopyLock(const juce::String& programName)
{
    const auto file = getLockFile(programName);
    // Close-on-exec keeps a program started from this process from inheriting the handle and
    // holding the lock after this process has ended.
    handle = ::open(file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (handle < 0)
    {
        held = true;
        return;
    }
    int result = 0;
    do
        result = ::flock(handle, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    // Only EWOULDBLOCK means that another copy has the lock; any other error, such as a file
    // system without locks, counts as held.
    held = result == 0 || errno != EWOULDBLOCK;
}

SingleCopyLock::~SingleCopyLock()
{
    if (handle >= 0)
        ::close(handle);
}

juce::String SingleCopyLock::getDisplayKey(const juce::String& display)
{
    auto key = display;
    // host:display.screen: every screen of a display is one display here.
    const int colon = key.lastIndexOfChar(':');
    const int dot = key.lastIndexOfChar('.');
    // The dot must follow the colon: ":1.0" loses its ".0", while "a.b:1" keeps the dot of its
    // host name.
    if (colon >= 0 && dot > colon)
        key = key.substring(0, dot);
    return key.replaceCharacter('/', '_');
}

juce::File SingleCopyLock::getLockFile(const juce::String& programName)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        display = std::getenv("WAYLAND_DISPLAY");
    const auto name = programName.replaceCharacter('/', '_') + " " + getDisplayKey(display != nullptr ? display : "");

    // The runtime folder belongs to the user alone (the session's, mode 0700).
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && juce::File::isAbsolutePath(runtime) && juce::File(runtime).isDirectory())
        return juce::File(runtime).getChildFile(name + ".lock");
    return juce::File("/tmp").getChildFile(name + " " + juce::String(static_cast<int>(::getuid())) + ".lock");
}

} // namespace Calypter::Common
