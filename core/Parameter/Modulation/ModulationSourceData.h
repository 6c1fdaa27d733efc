#pragma once

#include "Parameter/Modulation/FourLanes.h"

#include <array>
#include <cstdint>

namespace Calypter
{

class ChannelValues;
class ModulationSource;
struct AmpVoiceLanes;
class PerformanceSoundServices;
class ProgramPatchBase;
class SoundingTrackData;
class VoiceVectorView;

/** The per-lane note values of four voices that modulation sources read:
    one four-wide group each (note numbers as floats start at 69.0). */
struct VoiceModulationBlock
{
    FourInts noteNumbers{};
    FourInts velocities{};
    FourInts releaseVelocities{};
    FourFloats noteNumbersFloat = fourFloats(69.0f);
    /** -1 in lanes whose voice started legato, else 0. */
    FourInts legatoMask{};
    /** Random 1 and 2 in [0, 1), Random 3 and 4 in [-1, 1), drawn per voice at its start. */
    std::array<FourFloats, 4> random{};
    /** The performance vector envelope's four outputs for the lanes. */
    std::array<FourFloats, 4> vectorEgOutputs{};
    /** The vector weights W1 to W4 that the lanes' vector envelope gives them. */
    std::array<FourFloats, 4> vectorEgWeights{};
};

/** The performance-wide outputs of its vector envelope (X+, X-, Y+, Y-, as
    the engine's vector-EG pool computes them) and of its physics modulator
    (X, Y, R, Theta). Written by the performance's sub-rate step, read by the
    sources in the same pass; zeros until those components run. */
struct PerformanceModulationOutputs
{
    std::array<float, 4> vectorEg{};
    std::array<float, 4> physics{};
};

/** What a modulation source reads for one evaluation: a channel-value record
    or a voice vector (VoiceVectorView). Sixteen operations, in this
    order; every default answers "nothing" (null, 0, zeros, false). Called on
    the thread that evaluates the modulation; allocates nothing. */
class ModulationSourceData
{
public:
    virtual ~ModulationSourceData();

    /** The four voices' note values; null for a channel record. */
    virtual const VoiceModulationBlock* getVoiceState() const;
    virtual const ChannelValues* getChannelValues() const;
    virtual int32_t getProgramVoiceCount() const;
    virtual int32_t getPatchVoiceCount() const;
    /** The performance the record belongs to; null when none. */
    virtual const PerformanceSoundServices* getOwner() const;
    /** The patch's modulation state block. */
    virtual const void* getModulationState() const;
    virtual const ProgramPatchBase* getPatch() const;
    virtual const SoundingTrackData* getSoundingTrackData() const;
    /** The owning track as its modulators see it: 0 the record names no
        track, 1 the track is active, 2 it is not (inactive or switched off). */
    virtual int32_t getOwningTrackState() const;
    /** Asks the owning track to switch itself off for lack of fixed cost
        (posted when called on an engine thread); false when the record names
        no track. */
    virtual bool switchOffOwningTrack() const;
    /** The record itself when it is a voice vector. */
    virtual const VoiceVectorView* getVoiceVector() const;
    virtual void getNoteNumber(FourInts& out) const;
    virtual void getVelocity(FourInts& out) const;
    virtual void getReleaseVelocity(FourInts& out) const;
    virtual void getNoteNumberFloat(FourFloats& out) const;
    /** The polyphonic key pressure of the four lanes, 0..127. */
    virtual void getPolyPressure(FourFloats& out) const;
    /** Which of a pair of channel-value records this is: true for the
        second (value set 1); sources that keep a current and a previous
        value answer the previous one for it. */
    virtual bool getValueSetSelector() const;
    /** The tempo clock (0 or 1) that the record's performance follows: its
        engine slot; 0 when the record names no performance (and here). */
    virtual int32_t getTempoClockIndex() const;
    /** The LFO share of the voice variation of the record's voices: the
        "Voice Variation" "Master" of their patch (percent after modulation,
        lane 0) x 0.01 x its normalised "LFO" after modulation (lane 0); 0
        without variation settings and for a channel record. */
    virtual float getLfoVariationAmount() const;
    /** The "Pitch LFO Frequency" macro of the record's program, -1..1: its
        current value, its previous one for the second value set; 0 when the
        record reaches no program. */
    virtual float getPitchLfoFrequencyMacro() const;

    // --- Channel state read by the built-in sources -------------------------------
    /** The controller's value on the 0..127 scale (the smoothed value for
        controllers 1, 16 and 17) into value; false, with value 0, while no
        message for it was received (and for a record without controllers). */
    virtual bool getControllerValue(int32_t number, float& value) const;
    /** The rest value of a controller source that was never received: the
        unipolar one (0..1) or the bipolar one (-1..1). */
    virtual float getControllerRestValue(int32_t number, bool bipolar) const;
    /** Pitch bend, -1..1. */
    virtual float getPitchBendValue() const;
    /** Channel pressure on the 0..127 scale. */
    virtual float getChannelPressureValue() const;
    /** The gate bytes: 0 gate, 1 gate + damper, 2 note-on trigger, 3 note-on trigger + damper. */
    virtual bool getGateFlag(int32_t which) const;
    /** Keys held on the record's channel. */
    virtual int32_t getHeldNoteCount() const;
    /** The channel's note toggle: flips with every new note. */
    virtual bool getNoteToggle() const;
    /** Keys held in the performance's channel record of the same value set. */
    virtual int32_t getPerformanceHeldNoteCount() const;
    /** Voices sounding in the whole performance. */
    virtual int32_t getPerformanceVoiceCount() const;
    /** log2(tempo / 120 BPM) of the performance's tempo slot: this block's for
        value set 0, the previous block's for value set 1. */
    virtual float getTempoValue() const;
    /** The "Aftertouch Source" preference: 0 off, 1 channel, 2 poly, 3 both (the default). */
    virtual int32_t getAftertouchSource() const;
    /** The vector-envelope and physics outputs of the record's performance; null without one. */
    virtual const PerformanceModulationOutputs* getPerformanceOutputs() const;
    /** What the voice engine tells the amplitude envelopes about the record's
        voices; null for a record without voices. */
    virtual const AmpVoiceLanes* getAmpVoiceLanes() const;
    /** The source whose value scales the level a voice amplifier shows for
        the record's voices, as their patch names it; null when none. */
    virtual const ModulationSource* getAmplitudeSource() const;
};

} // namespace Calypter
