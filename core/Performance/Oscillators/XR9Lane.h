#pragma once

#include "Parameter/BoolParameter.h"
#include "Performance/Oscillators/XR9Step.h"
#include "SubRate/Components/PcmOsc/PcmOscInitOverrides.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorValueLane.h"

#include <cstdint>
#include <string>

namespace Calypter
{

class PitchLane;
class WaveSequencerSubRateParams;

using XR9StepList = RhythmicStepGeneratorStepList<XR9Step>;

/** The sample lane of a wave sequence (lane type 3): step by step it
    chooses the multisample a note plays and how. A note plays on two
    oscillator slots: each new step restarts the active slot's oscillator
    with the step's record while the other slot keeps playing the previous
    step, and every tick the two slots' levels follow the timing lane's
    crossfade. Own parameter "Use Pitch Lane For Sample Select": the pitch
    lane's "Transpose" shifts the key the oscillator chooses its key zone by.
    Stored as ZarvProtocolMessage::XR9Lane.

    Threads: as the value lanes; the per-voice operations act only on
    wave-sequencer blocks (other blocks are left alone), read the steps'
    published multisample and never lock. */
class XR9Lane : public RhythmicStepGeneratorValueLane<XR9StepList, ZarvProtocolMessage::XR9Lane>
{
public:
    /** Levels at or below -85.0 dB are silence. */
    static constexpr int32_t silentTrim = -850;

    XR9Lane(const std::string& name, int laneIndex, bool loopRangeOnly);
    ~XR9Lane() override;

    std::string getDefaultNamePrefix() const override { return "Sample Lane "; }
    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;
    void writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const override;
    void readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message) override;

    // --- Per voice (synthesis threads) --------------------------------------------
    /** switchSampleStep without a hard start. */
    void applyStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) override;
    /** switchSampleStep with a hard start. */
    void continueSequence(const VoiceVectorView* voices, int voice,
                          RhythmicStepGeneratorSubRateParams* block) override;
    /** A sequence starts: with hardStart the voice is put on its voice-start
        step first; then switchSampleStep with a hard start. */
    void startSequence(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                       bool hardStart) override;
    /** The two slots' levels become the timing lane's crossfade levels. */
    void tick(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) final;
    void tickBlocks(const VoiceVectorView* const* voices, const int* lanes,
                    RhythmicStepGeneratorSubRateParams* const* blocks, int count) override;
    /** False when the applied step has "Fixed Pitch" "On". */
    bool pitchLaneApplies(const VoiceVectorView* voices, int voice,
                          RhythmicStepGeneratorSubRateParams* block) override;

    /** The record of a starting oscillator slot: the first slot of a note
        gets the voice-start step at its trim level, the second the first
        step of the range at level 0. An empty lane leaves the record as it is. */
    void fillSampleStepForVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                                PcmOscInitOverrides& record);
    /** Hands the current step to the active slot (Part of the step change);
        true when the pitch modulation or the oscillator reports a restart. */
    bool switchSampleStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                          bool hardStart);
    /** Both slots' levels to 0. */
    static void resetOscillatorLevels(RhythmicStepGeneratorSubRateParams* block);
    /** The alignment to a followed voice: resetOscillatorLevels. */
    void applyAlignment(RhythmicStepGeneratorSubRateParams* block) override { resetOscillatorLevels(block); }

    /** The linear gain of the step's "Trim" for the voice (0 at or below -85.0 dB). */
    static float stepTrimGain(const XR9Step& step, const VoiceVectorView* voices, int voice);
    /** octave x 12 + transpose + tune x 0.01 semitones as 16.16 (truncated, saturated). */
    static int32_t stepPitchOffset(float octave, float transpose, float tune);
    /** The record's fields from the step (level and pitch offset as given). */
    static void fillFromStep(const XR9Step& step, const VoiceVectorView* voices, int voice, float level,
                             float pitchOffset, PcmOscInitOverrides& record);

    BoolParameter& getUsePitchLaneForSampleSelect() { return usePitchLane; }

private:
    /** tick's body, inlined into tickBlocks' loop. */
    [[gnu::always_inline]] inline void tickVoice(const VoiceVectorView* voices, int voice,
                                                 RhythmicStepGeneratorSubRateParams* block);
    PitchLane* findPitchLane(RhythmicStepGeneratorSubRateParams* block) const;

    BoolParameter usePitchLane;
};

} // namespace Calypter
