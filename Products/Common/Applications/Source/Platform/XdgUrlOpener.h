#pragma once

#include "Platform/UrlOpener.h"

namespace Calypter::Common
{

/** Opens addresses with the desktop's opener, xdg-open (or the program named by
    the environment variable ZARV_URL_OPENER). Only http and https addresses are
    passed on; the address is one argument of the program, never shell text. The
    opener runs detached, so no child process is left to reap. */
class XdgUrlOpener : public UrlOpener
{
public:
    bool open(const juce::String& url) override;
};

} // namespace Calypter::Common
