#pragma once

#include <juce_core/juce_core.h>

namespace Calypter::Common
{

/** The web sites the program opens, as origins ("https://host" or
    "http://127.0.0.1:8080", no trailing slash).

    Each has a build-time default and can be replaced at run time, in this order
    of precedence: a command-line option, an environment variable, the default.

    | Site         | Option                   | Environment variable   |
    |--------------|--------------------------|------------------------|
    | manual       | --manual-site=ORIGIN     | ZARV_MANUAL_SITE       |
    | help centre  | --help-center-site=ORIGIN| ZARV_HELP_CENTER_SITE  |

    A value without "://" is taken as a host name and gets "https://". Main
    thread only. */
class WebAddresses
{
public:
    enum class Site
    {
        manual,
        helpCenter
    };

    /** The origin in force for a site. */
    static juce::String getOrigin(Site site);

    /** The build-time default origin of a site. */
    static juce::String getDefaultOrigin(Site site);

    /** Takes the site options from a command line (other arguments are ignored). */
    static void applyCommandLine(const juce::String& commandLine);

    /** Replaces a site's origin; an empty value goes back to the environment or
        the default. */
    static void setOverride(Site site, const juce::String& originOrHost);

    /** Rewrites an address on a site's default origin to the origin in force. */
    static juce::String rebase(Site site, const juce::String& addressOnDefaultOrigin);
};

} // namespace Calypter::Common
