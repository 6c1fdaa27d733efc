/*
 * Matches text against an output's name and aliases by comparing upper-cased copies.
 */
#include "SubRate/Mixer/AudioOutput.h"

#include <cctype>

namespace Calypter
{

void AudioOutput::addAlias(const std::string& alias)
{
    aliases.insert(toUpperCase(alias));
}

bool AudioOutput::isNamed(const std::string& text) const
{
    const std::string upper = toUpperCase(text);
    // Aliases were upper-cased when added, so only the name still needs converting here.
    return upper == toUpperCase(getName()) || aliases.count(upper) != 0;
}

std::string AudioOutput::toUpperCase(const std::string& text)
{
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

} // namespace Calypter
