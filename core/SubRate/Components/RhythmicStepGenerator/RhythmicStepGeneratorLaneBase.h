#pragma once

#include "Object/ServerObject.h"
#include "Parameter/BoolParameter.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLaneState.h"

#include <atomic>
#include <memory>
#include <string>

namespace ZarvProtocolMessage
{
class RhythmicStepGeneratorLane;
} // namespace ZarvProtocolMessage

namespace Calypter
{

class PulseWidthLane;

/** The base of step-generator lanes. A lane owns its sequence control and
    passes the per-voice step operations on to its step list, calling
    applyStep after each; a lane without a step list (this base) answers
    -1 for a step and changes nothing. The value lanes compute their outputs
    in the per-voice hooks (applyStep, continueSequence, tick, endGate,
    initVoice), which do nothing here.

    Per-voice operations take the sounding voices, the voice (lane 0 to 3 of
    the vector) and the lane state (the generator's sub-rate block).

    Threads: the per-voice operations run on the sub-rate threads; the
    restart request is atomic; the rest as ServerObject. */
class RhythmicStepGeneratorLaneBase : public ServerObject
{
public:
    /** Owns the sequence control (may be null). */
    RhythmicStepGeneratorLaneBase(const std::string& name, std::unique_ptr<SequenceControl> sequenceControl);
    /** Destroys the sequence control, then leaves the ServerObject part. */
    ~RhythmicStepGeneratorLaneBase() override;

    SequenceControl* getSequenceControl() const { return sequenceControl.get(); }

    /** The lane's step list; none here. */
    virtual SequenceControlledStepList* getStepList() { return nullptr; }
    /** The step list, with the voice vector remembered in it; none here. */
    SequenceControlledStepList* getStepListForVoice(const VoiceVectorView* voices, int voice);

    /** Starts a voice: the sequence control's nextStepForVoice. */
    void nextStepForVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** The step list's stepForVoice. */
    int currentStepForVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** The step list's advanceWithProbability. */
    int advanceVoiceWithProbability(const VoiceVectorView* voices, int voice,
                                    RhythmicStepGeneratorSubRateParams* block);
    /** The step list's setVoiceStep (a jump to the step). */
    virtual void setVoiceStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block, int step);
    /** The step list's restartVoice. */
    void restartVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);

    /** Raises the sequence control's restart flag (the next voice start
        begins over) and passes the value on to the step list as its mark. */
    void requestRestart(int value);

    // --- Value-lane hooks (synthesis threads; no allocation, no lock) ----------
    /** The lane as a gate lane; null for every other lane. */
    virtual PulseWidthLane* asGateLane() { return nullptr; }
    /** The text before the lane's number in its slot's default name; empty here. */
    virtual std::string getDefaultNamePrefix() const { return std::string(); }
    /** Called after the step list moved or told a voice's step. */
    virtual void applyStep(const VoiceVectorView* /*voices*/, int /*voice*/,
                           RhythmicStepGeneratorSubRateParams* /*block*/)
    {
    }
    /** The voice's sequence starts or restarts (hardStart: a restart): the
        step list's current step, then applyStep. */
    virtual void startSequence(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                               bool /*hardStart*/)
    {
        currentStepForVoice(voices, voice, block);
    }
    /** A new note continues the running sequence legato. */
    virtual void continueSequence(const VoiceVectorView* /*voices*/, int /*voice*/,
                                  RhythmicStepGeneratorSubRateParams* /*block*/)
    {
    }
    /** Whether tick does anything this block; a lane that answers false is
        not ticked (its settings are read once per block, not per voice).
        Asked for every lane of every block: no dispatch, see tickWhileOn. */
    bool ticksThisBlock() const { return tickSwitch != nullptr ? tickSwitch->isOn() : ticksAlways; }
    /** Whether ticksThisBlock answers by the lane's switch (else always the same). */
    bool hasTickSwitch() const { return tickSwitch != nullptr; }
    /** Once per sub-rate tick of a running voice. */
    virtual void tick(const VoiceVectorView* /*voices*/, int /*voice*/, RhythmicStepGeneratorSubRateParams* /*block*/)
    {
    }
    /** tick for count blocks in turn: block k with voices[k] and voice lane lanes[k]. */
    virtual void tickBlocks(const VoiceVectorView* const* voices, const int* lanes,
                            RhythmicStepGeneratorSubRateParams* const* blocks, int count)
    {
        for (int k = 0; k < count; ++k)
            tick(voices[k], lanes[k], blocks[k]);
    }
    /** Whether the lane's ticks of a block's voices may run after all of
        their timing ticks inside a step (tickVoices): each tick reads only
        its own voice's values, the step records and, of the timing, its
        lane view; it writes only its own voice's values and draws nothing. */
    bool ticksVoicesInTurn() const { return voicesInTurn; }
    /** tick for count voices of one block whose timing ticks ran before,
        none of them leaving its step: voice voiceLanes[k] sees views[k] of
        the timing state, which may show any of the views after. The voice
        lanes ascend, so with count 4 they are 0 to 3. */
    virtual void tickVoices(const VoiceVectorView* voices, const int* voiceLanes,
                            const TimingLaneState::LaneView* views, int count,
                            RhythmicStepGeneratorSubRateParams* block);
    /** The gated part of the voice's step ended early. */
    virtual void endGate(const VoiceVectorView* /*voices*/, int /*voice*/,
                         RhythmicStepGeneratorSubRateParams* /*block*/)
    {
    }
    /** A sequencer starts the voice from the lane's current step;
        slotBlock is the starting voice's own wave-sequence block (may be null). */
    virtual void initVoice(const VoiceVectorView* /*voices*/, int /*voice*/,
                           RhythmicStepGeneratorSubRateParams* /*block*/, float* /*slotBlock*/)
    {
    }

    /** A voice's sequence was aligned to a followed voice's; the sample lane
        silences its oscillator slots until the step that follows. Nothing here. */
    virtual void applyAlignment(RhythmicStepGeneratorSubRateParams* /*block*/) {}

    /** Whether a pitch lane may set the voice's pitch; a sample lane answers
        false while its step keeps the pitch fixed. */
    virtual bool pitchLaneApplies(const VoiceVectorView* /*voices*/, int /*voice*/,
                                  RhythmicStepGeneratorSubRateParams* /*block*/)
    {
        return true;
    }

    // --- The slot's message -------------------------------------------------------
    /** Writes the lane's member of the slot message; nothing here. */
    virtual void writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& /*message*/) const {}
    /** Reads the lane's member (its default when the message holds another); nothing here. */
    virtual void readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& /*message*/) {}

private:
    /** Runs the operation on the step list for the voice, then applyStep;
        -1 and nothing else without a list. */
    template <class Operation>
    int askStepList(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                    Operation operation);

    std::unique_ptr<SequenceControl> sequenceControl;

protected:
    /** For ticksThisBlock: the lane ticks only while parameter is on (null:
        always, or never without ticks). Set once by the lane's constructor. */
    void tickWhileOn(const BoolParameter* parameter, bool ticks = true)
    {
        tickSwitch = parameter;
        ticksAlways = ticks;
    }

    /** Set by a lane whose ticks meet ticksVoicesInTurn's terms. */
    bool voicesInTurn = false;

private:
    const BoolParameter* tickSwitch = nullptr;
    bool ticksAlways = true;
};

} // namespace Calypter
