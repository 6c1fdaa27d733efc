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
    | updates      | --update-site=ORIGIN     | ZARV_UPDATE_SITE       |

    The help centre is the user-support host, which also serves the self-update
    feed; the update site serves the product version list.

    A value without "://" is taken as a host name and gets "https://".

    Addresses read from downloaded documents (update images, release notes,
    new versions of the program) are only used when they are https; the test
    option --allow-loopback-http (or ZARV_ALLOW_LOOPBACK_HTTP=1), off by
    default, also lets plain http to the loopback host through.

    Main thread only, except isAllowedListedAddress, which any thread may call
    once the options are set. */
class WebAddresses
{
public:
    enum class Site
    {
        manual,
        helpCenter,
        updates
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

    /** Whether an address taken from a downloaded document may be fetched or
        opened: it begins "https://", or, with the loopback option on, it is
        "http://" to 127.0.0.1, [::1] or localhost. */
    static bool isAllowedListedAddress(const juce::String& address);

    /** Turns the loopback option on or off (tests). */
    static void setLoopbackHttpAllowed(bool allowed);
    static bool isLoopbackHttpAllowed();
};

} // namespace Calypter::Common
