#pragma once

#include <cstdint>

namespace Calypter
{

class MultiSampleBase;

/** The channels a PCM oscillator lane plays of a stereo sample. */
enum PcmOscChannelSelectType : int32_t
{
    PcmOscChannelStereo = 0,
    PcmOscChannelLeft = 1,
    PcmOscChannelRight = 2
};

/** Per-step playback settings that a sequencer hands to a PCM oscillator
    lane in place of the velocity zone's. Plain data, copied freely. */
struct PcmOscInitOverrides
{
    enum FixedPitchSelect : int32_t
    {
        FixedPitchFromKeyZone = 0,
        FixedPitchOff = 1,
        FixedPitchOn = 2,
        FixedPitchOnWithPitchLane = 3
    };

    /** The multisample to play (replaces the zone's); not owned. */
    const MultiSampleBase* multiSample = nullptr;
    /** Start-offset choice: 0 normal, 1-6 additional, 7 and 8 named. */
    int32_t startOffset = 0;
    bool reverse = false;
    float octave = 0.0f;
    /** Semitones. */
    float transpose = 0.0f;
    /** Cents. */
    float tune = 0.0f;
    /** Linear level. */
    float level = 1.0f;
    /** Semitones added to the key for the key-zone choice. */
    float pitchOffset = 0.0f;
    uint8_t channelSelect = PcmOscChannelStereo;
    int32_t fixedPitch = FixedPitchFromKeyZone;
};

} // namespace Calypter
