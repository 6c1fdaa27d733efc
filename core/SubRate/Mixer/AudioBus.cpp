/*
 * Builds a bus by moving both names into members that then stay constant.
 */
#include "SubRate/Mixer/AudioBus.h"

#include <utility>

namespace Calypter
{

AudioBus::AudioBus(std::string busName, std::string busDisplayName)
    : name(std::move(busName)), displayName(std::move(busDisplayName))
{
}

AudioBus::~AudioBus() = default;

} // namespace Calypter
