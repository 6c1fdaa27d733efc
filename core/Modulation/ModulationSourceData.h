#pragma once

namespace Calypter
{

/** What a modulation source reads for one evaluation: a channel-value record
    or a voice vector (SoundingVoiceVector). Its contents come with the
    engine's voice processing; the modulation classes only pass it through. */
class ModulationSourceData
{
};

} // namespace Calypter
