#include "WebAddresses.h"

#include "WebAddressDefaults.h"

#include <cstdlib>
#include <map>

namespace Calypter::Common
{
namespace
{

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
    }
    return "";
}

const char* option(WebAddresses::Site site)
{
    switch (site)
    {
        case WebAddresses::Site::manual: return "--manual-site=";
        case WebAddresses::Site::helpCenter: return "--help-center-site=";
    }
    return "";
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
    }
    return {};
}

juce::String WebAddresses::getOrigin(Site site)
{
    const auto found = overrides().find(site);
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
        argument = argument.unquoted();
        for (auto site : { Site::manual, Site::helpCenter })
            if (argument.startsWith(option(site)))
                setOverride(site, argument.fromFirstOccurrenceOf("=", false, false));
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

} // namespace Calypter::Common
