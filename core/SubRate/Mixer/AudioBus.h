#pragma once

#include <string>

namespace Calypter
{

/** One of the engine's audio buses (an input or an output): the name that
    selectors store and the name shown to the user. Made at start-up and
    not changed afterwards. */
class AudioBus
{
public:
    AudioBus(std::string name, std::string displayName);
    virtual ~AudioBus();

    AudioBus(const AudioBus&) = delete;
    AudioBus& operator=(const AudioBus&) = delete;

    const std::string& getName() const { return name; }
    const std::string& getDisplayName() const { return displayName; }

private:
    const std::string name;
    const std::string displayName;
};

} // namespace Calypter
