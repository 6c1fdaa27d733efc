#pragma once

#include <juce_core/juce_core.h>

namespace Calypter::Common
{

/** Keeps one copy of a program per user and display: an exclusive lock on a
    file in the user's runtime folder ($XDG_RUNTIME_DIR; the system's
    temporary folder, with the user id in the name, when it has none) named
    after the program and the display ($DISPLAY without its screen number).
    Copies of other users, or on other displays, take other files.

    The lock is held from construction while the object lives; the system
    drops it when the process ends, however it ends. A lock file that cannot
    be opened (a folder without write access) counts as held: the program
    rather runs twice than not at all. */
class SingleCopyLock
{
public:
    explicit SingleCopyLock(const juce::String& programName);
    ~SingleCopyLock();

    SingleCopyLock(const SingleCopyLock&) = delete;
    SingleCopyLock& operator=(const SingleCopyLock&) = delete;

    /** False when another copy for this user and display holds the lock. */
    bool isHeld() const { return held; }

    /** The lock file for a program under the current environment. */
    static juce::File getLockFile(const juce::String& programName);
    /** The display part of the lock's name: ":1.0" and ":1" give ":1". */
    static juce::String getDisplayKey(const juce::String& display);

private:
    int handle = -1;
    bool held = false;
};

} // namespace Calypter::Common
