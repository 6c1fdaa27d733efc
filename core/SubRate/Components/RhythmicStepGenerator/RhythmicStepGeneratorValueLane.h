#pragma once

#include "Object/StorableServerObject.h"
#include "Parameter/Modulation/VoiceVectorView.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"

#include <algorithm>
#include <memory>
#include <string>

namespace Calypter
{

/** What every value lane shares, over its step list S (a
    RhythmicStepGeneratorStepList) and its message M: the children "Sequence
    Control" (record = the lane index) and "Step List", then the lane's own
    parameters; storage of the steps; and the four step indices of a voice
    (voice-start, applied, tick and look-ahead step).

    Threads: edits and storage on the editing thread; the per-voice
    operations on the synthesis threads, touching only the block they are
    given (no allocation, no lock). */
template <class S, class M>
class RhythmicStepGeneratorValueLane : public StorableServerObject<M, RhythmicStepGeneratorLaneWithStepList<S, M>>
{
public:
    using Step = typename S::Step;
    using Base = StorableServerObject<M, RhythmicStepGeneratorLaneWithStepList<S, M>>;

    /** laneIndex (0-5) selects the block's lane record; loopRangeOnly goes to the sequence control. */
    RhythmicStepGeneratorValueLane(const std::string& name, int laneIndex, bool loopRangeOnly)
        : Base(name, std::make_unique<SequenceControl>("Sequence Control", laneIndex, false, loopRangeOnly),
               "Step List"),
          laneIndex(laneIndex & 7), loopRangeOnly(loopRangeOnly)
    {
        S& steps = this->getStepListObject();
        this->appendChild(this->getSequenceControl());
        this->appendChild(&steps);
        this->getSequenceControl()->setStepList(&steps, &steps);
        steps.setSequenceControl(this->getSequenceControl());
    }

    ~RhythmicStepGeneratorValueLane() override { this->removeChildren(0, this->getNumChildren(), false); }

    int getLaneIndex() const { return laneIndex; }
    bool isLoopRangeOnly() const { return loopRangeOnly; }
    /** The step at index (sub-rate view), or null. */
    Step* getStep(int index) const { return this->getStepListObject().getStep(index); }

protected:
    /** The steps into message.steps, reusing the elements it holds. */
    void writeSteps(M& message) const
    {
        const S& steps = this->getStepListObject();
        const int count = steps.getNumChildren();
        for (int i = 0; i < count; ++i)
        {
            auto* element = i < message.steps_size() ? message.mutable_steps(i) : message.add_steps();
            if (const auto* step = dynamic_cast<const Step*>(steps.getChild(i)))
                step->writeToMessage(*element);
        }
        if (message.steps_size() > count)
            message.mutable_steps()->DeleteSubrange(count, message.steps_size() - count);
    }

    /** The step list resized to message.steps (at most 64), each step read
        from its element, the sequence control bound again. A structural
        change of the lane. */
    void readSteps(const M& message)
    {
        S& steps = this->getStepListObject();
        this->runEdit([&] {
            const int wanted = std::min(message.steps_size(), S::maxSteps);
            if (steps.getNumChildren() > wanted)
                steps.deleteChildren(wanted, steps.getNumChildren() - wanted, Object::ChangedInternallyDirect);
            else if (steps.getNumChildren() < wanted)
                steps.createChildren(steps.getNumChildren(), wanted - steps.getNumChildren(),
                                     Object::ChangedInternallyDirect);
        });
        for (int i = 0; i < steps.getNumChildren() && i < message.steps_size(); ++i)
            if (auto* step = dynamic_cast<Step*>(steps.getChild(i)))
                step->readFromMessage(message.steps(i));
        this->getSequenceControl()->setStepList(&steps, &steps);
    }

    /** This lane's index into the per-record arrays of ValueLaneVoiceState. */
    size_t laneRecord() const { return static_cast<size_t>(laneIndex % ValueLaneVoiceState::numLaneRecords); }
    SequenceControlState& recordOf(RhythmicStepGeneratorSubRateParams* block) const
    {
        return block->records[static_cast<size_t>(laneIndex)];
    }
    /** The voice-start step (the step list's stepForVoice). */
    Step* voiceStartStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
    {
        return getStep(this->getStepListObject().stepForVoice(voices, voice, block));
    }
    /** The record's current step through the sequence control's randomization. */
    [[gnu::always_inline]] Step* appliedStep(const VoiceVectorView* voices, int voice,
                                             RhythmicStepGeneratorSubRateParams* block)
    {
        SequenceControlState& record = recordOf(block);
        return getStep(this->getSequenceControl()->randomizedStep(record.step, voices, voice, block, &record.shuffleRow));
    }
    /** The record's current step through the voice's shuffle row, which is not rebuilt. */
    [[gnu::always_inline]] Step* tickStep(const VoiceVectorView* voices, int voice,
                                          RhythmicStepGeneratorSubRateParams* block)
    {
        const SequenceControlState& record = recordOf(block);
        return getStep(this->getSequenceControl()->shuffledStep(record.step, voices, voice, record.shuffleRow, block));
    }
    /** For tickBlocks: apply(k, reads) for each of count blocks, with
        reads = read(step, k) of block k's tickStep (null: none). Blocks at
        the same step share one read while the step values read don't
        differ by voice (unmodulated(reads)), as the notes of a chord do. */
    template <class Read, class Unmodulated, class Apply>
    [[gnu::always_inline]] void tickBlocksSharingReads(const VoiceVectorView* const* voices, const int* lanes,
                                                       RhythmicStepGeneratorSubRateParams* const* blocks, int count,
                                                       Read read, Unmodulated unmodulated, Apply apply)
    {
        decltype(read(nullptr, 0)) reads{};
        const Step* shared = nullptr;
        for (int k = 0; k < count; ++k)
        {
            const Step* step = tickStep(voices[k], lanes[k], blocks[k]);
            if (step == nullptr || step != shared)
            {
                reads = read(step, k);
                shared = step != nullptr && unmodulated(reads) ? step : nullptr;
            }
            apply(k, reads);
        }
    }
    /** Whether tickStep answers every voice of a block the record's own
        step: "Randomization" off and, with voices, not modulated. */
    bool tickStepUnshuffled(const VoiceVectorView* voices) const
    {
        const BoolParameter& randomization = this->getSequenceControl()->getRandomization();
        return (voices == nullptr || !randomization.isModulated()) && randomization.getStoredValue() == 0;
    }
    /** The record's current step (tickStep when tickStepUnshuffled). */
    Step* recordStep(const RhythmicStepGeneratorSubRateParams* block) const
    {
        return getStep(block->records[static_cast<size_t>(laneIndex)].step);
    }
    /** Whether tickStep may answer the voices of one block differently. */
    bool tickStepVariesByVoice(const VoiceVectorView* voices) const
    {
        return this->getSequenceControl()->shuffleVariesByVoice(voices);
    }
    /** The step that follows the current one. */
    int lookAheadStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
    {
        SequenceControlState& record = recordOf(block);
        return this->getSequenceControl()->resolveStep(record.step, voices, voice, block, &record.shuffleRow, record);
    }

    const int laneIndex;
    const bool loopRangeOnly;
};

} // namespace Calypter
