/*
 * Works out which origin each site uses and whether an address from a downloaded document may be
 * used. Replacement origins sit in one map, filled by setOverride, which command-line parsing also
 * goes through, so the latest value for a site wins. Nothing is cached: each lookup tries the map,
 * then the environment, then the built-in default. The map has no lock; the loopback switch is
 * atomic, as the address check may run on other threads.
 */
#include "WebAddresses.h"

#include "WebAddressDefaults.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>

namespace Calypter::Common
{
namespace
{

// Built on first use, so code running during static initialisation already finds a constructed
// map.
std::map<WebAddresses::Site, juce::String>& overrides()
{
    static std::map<WebAddresses::Site, juce::String> map;
    return map;
}

const char* environmentVariable(WebAddresses::Site site)
{
    switch (site)
    {
        case WebAddresses::Site::manual: return "ZARV_MANUAL_SITE";
        case WebAddresses::Site::helpCenter: return "ZARV_HELP_CENTER_SITE";
        case WebAddresses::Site::updates: return "ZARV_UPDATE_SITE";
    }
    return "";
}

const char* option(WebAddresses::Site site)
{
    switch (site)
    {
        case WebAddresses::Site::manual: return "--manual-site=";
        case WebAddresses::Site::helpCenter: return "--help-center-site=";
        case WebAddresses::Site::updates: return "--update-site=";
    }
    return "";
}

constexpr const char* loopbackHttpOption = "--allow-loopback-http";

/** -1: not decided (the environment decides), 0: off, 1: on. */
std::atomic<int> loopbackHttp { -1 };

bool environmentAllowsLoopbackHttp()
{
    const char* value = std::getenv("ZARV_ALLOW_LOOPBACK_HTTP");
    // Blanks around the value are tolerated, but other spellings such as "true" or "01" leave the
    // option off.
    return value != nullptr && juce::String(value).trim() == "1";
}

juce::String normalise(juce::String value)
{
    value = value.trim();
    if (value.isEmpty())
        return {};
    if (! value.contains("://"))
        value = "https://" + value;
    while (value.endsWithChar('/'))
        value = value.dropLastCharacters(1);
    return value;
}

} // namespace

juce::String WebAddresses::getDefaultOrigin(Site site)
{
    switch (site)
    {
        case Site::manual: return ZARV_DEFAULT_MANUAL_SITE;
        case Site::helpCenter: return ZARV_DEFAULT_HELP_CENTER_SITE;
        case Site::updates: return ZARV_DEFAULT_UPDATE_SITE;
    }
    return {};
}

juce::String WebAddresses::getOrigin(Site site)
{
    const auto found = overrides().find(site);
    // A blank override stays in the map as an empty entry, so finding the key is not enough.
    if (found != overrides().end() && found->second.isNotEmpty())
        return found->second;
    if (const char* fromEnvironment = std::getenv(environmentVariable(site)))
    {
        const auto value = normalise(juce::String::fromUTF8(fromEnvironment));
        if (value.isNotEmpty())
            return value;
    }
    return getDefaultOrigin(site);
}

void WebAddresses::applyCommandLine(const juce::String& commandLine)
{
    juce::StringArray arguments;
    arguments.addTokens(commandLine, true);
    for (auto argument : arguments)
    {
        // Quoted tokens keep their quote marks when split, and these would hide the option prefix.
        argument = argument.unquoted();
        for (auto site : { Site::manual, Site::helpCenter, Site::updates })
            if (argument.startsWith(option(site)))
                setOverride(site, argument.fromFirstOccurrenceOf("=", false, false));
        if (argument == loopbackHttpOption)
            setLoopbackHttpAllowed(true);
    }
}

void WebAddresses::setOverride(Site site, const juce::String& originOrHost)
{
    overrides()[site] = normalise(originOrHost);
}

juce::String WebAddresses::rebase(Site site, const juce::String& addressOnDefaultOrigin)
{
    const auto defaultOrigin = getDefaultOrigin(site);
    const auto origin = getOrigin(site);
    if (origin == defaultOrigin || ! addressOnDefaultOrigin.startsWith(defaultOrigin))
        return addressOnDefaultOrigin;
    return origin + addressOnDefaultOrigin.substring(defaultOrigin.length());
}

bool WebAddresses::isAllowedListedAddress(const juce::String& address)
{
    // The scheme alone is 8 characters long and is refused.
    if (address.startsWith("https://"))
        return address.length() > 8;
    if (! address.startsWith("http://") || ! isLoopbackHttpAllowed())
        return false;
    // The authority: up to the path, query or fragment; no user part.
    const auto rest = address.substring(7);
    const int end = rest.indexOfAnyOf("/?#");
    const auto authority = end < 0 ? rest : rest.substring(0, end);
    for (const char* host : { "127.0.0.1", "[::1]", "localhost" })
    {
        if (! authority.startsWith(host))
            continue;
        const auto port = authority.substring(static_cast<int>(std::strlen(host)));
        if (port.isEmpty() || (port.length() > 1 && port[0] == ':' && port.substring(1).containsOnly("0123456789")))
            return true;
    }
    return false;
}

void WebAddresses::setLoopbackHttpAllowed(bool allowed)
{
    loopbackHttp = allowed ? 1 : 0;
}

bool WebAddresses::isLoopbackHttpAllowed()
{
    // Read once, so both tests see the same value. An explicit off also beats the environment.
    const int decided = loopbackHttp.load();
    return decided < 0 ? environmentAllowsLoopbackHttp() : decided == 1;
}

} // namespace Calypter::Common
