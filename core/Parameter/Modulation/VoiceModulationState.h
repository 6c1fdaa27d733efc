#pragma once

namespace Calypter
{

/** The modulation state block of a voice patch, as the modulators of its
    voices read it: the voice model's envelope modifiers, each -1..1 (0
    leaves the envelope as set). The patch owns it; the voice model writes it
    on the engine's note path; the sub-rate threads read it. */
struct VoiceModulationState
{
    float attackTimeModifier = 0.0f;
    float decayTimeModifier = 0.0f;
    float releaseTimeModifier = 0.0f;
    float sustainLevelModifier = 0.0f;
};

} // namespace Calypter
