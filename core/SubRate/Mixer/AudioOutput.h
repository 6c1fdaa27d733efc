#pragma once

#include "SubRate/Mixer/AudioBus.h"

#include <set>
#include <string>

namespace Calypter
{

/** An audio output of the engine that track outputs and sends can select.
    Besides its name it answers to aliases, stored in upper case. */
class AudioOutput : public AudioBus
{
public:
    using AudioBus::AudioBus;

    /** Adds an alias (upper-cased; the empty text is an alias too). */
    void addAlias(const std::string& alias);
    /** Whether text names this output: its name ignoring case, or one of
        its aliases once upper-cased. */
    bool isNamed(const std::string& text) const;

    /** ASCII upper case of text. */
    static std::string toUpperCase(const std::string& text);

private:
    std::set<std::string> aliases;
};

} // namespace Calypter
