#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Calypter::Common
{

/** Opens web addresses in the user's browser.

    The process uses one instance (by default an XdgUrlOpener); tests put their
    own in place with setInstance. Main thread only. */
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;

    /** Starts opening the address; false when that could not be started. Does
        not wait for the browser. */
    virtual bool open(const juce::String& url) = 0;

    static UrlOpener& getInstance();

    /** Puts an instance in force (takes ownership); nullptr restores the default. */
    static void setInstance(std::unique_ptr<UrlOpener> opener);
};

} // namespace Calypter::Common
