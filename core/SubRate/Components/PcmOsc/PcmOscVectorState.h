#pragma once

#include <array>
#include <cstdint>

namespace Calypter
{

class SampleDataSourceBase;

/** The voice-side state of a PCM oscillator for the four lanes of one voice
    vector, owned by the voice model beside the vector and written only by
    the synthesis thread that runs the vector. Plain data; allocates nothing. */
struct PcmOscVectorState
{
    static constexpr int numLanes = 4;
    template <typename T>
    using Lanes = std::array<T, numLanes>;

    /** The vector's pitch block: the note pitch of each lane in semitones
        (69 = A4), followed by each lane's pitch slope. Not owned. */
    const float* pitchLink = nullptr;
    /** Note pitch at the last increment computation. */
    Lanes<float> pitchSeen{};
    /** 16.16 semitones: pitch correction + key-zone tune + (69 - root key). */
    Lanes<int32_t> samplePitchAtA4{};
    /** Last increment without frequency offset, 6.26 (1.0 = 2^26). */
    Lanes<int32_t> increment{};
    /** The velocity-layer entry the lane plays (set by voice allocation). */
    Lanes<uint8_t> zoneIndex{};
    /** 1: the una-corda pedal is down for the lane; a piano oscillator then
        plays its una-corda set (set by the piano voice engine). */
    Lanes<uint8_t> unaCorda{};
    Lanes<int8_t> velocity{};
    /** 1 when both channels of a stereo sample play. */
    Lanes<int32_t> rightChannelActive{};
    /** The playing sample's data source; null while the lane is silent. */
    Lanes<SampleDataSourceBase*> dataSource{};
    Lanes<int32_t> startFrame{};
    /** Play position up to which the stream was told of consumption (0: not yet). */
    Lanes<int64_t> streamedTo{};
    Lanes<int8_t> rootKey{};
    /** Reverse flag of the start cache (always 0). */
    Lanes<uint8_t> reverse{};
    /** 1: the lane plays at the root key's pitch whatever the key. */
    Lanes<uint8_t> fixedPitch{};
    /** The lane took a start-cache reference that it must give back. */
    Lanes<uint8_t> holdsStartCache{};
    /** Zone "Detune", 16.16 semitones. */
    Lanes<int32_t> detune{};
    /** Step octave, transpose and tune, 16.16 semitones; 0 for a plain note. */
    Lanes<int32_t> pitchOffset{};
    /** The context's block counter when the lane started. */
    Lanes<uint32_t> startTime{};
};

} // namespace Calypter
