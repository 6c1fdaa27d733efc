#pragma once

#include "SubRate/Mixer/AudioBus.h"

namespace Calypter
{

/** An audio input of the engine that track inputs can select. */
class AudioInput : public AudioBus
{
public:
    using AudioBus::AudioBus;
};

} // namespace Calypter
