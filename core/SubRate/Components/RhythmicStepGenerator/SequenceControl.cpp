/*
 * Works out which step a sequence plays, first and next, inside a start-to-end range with a
 * repeating loop in it. Edits and loading keep the stored bounds in order, while the bound readers
 * fit stored or modulated values to the present step count. currentStep gives the first position,
 * advance moves a record on, and resolveStep predicts that move without changing the record. They
 * work in play order and look up the shuffle last, when given a row. Voices with noteOnAdvance
 * start from one shared position, packed into a single atomic word that nextStepForVoice moves on.
 */
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"

#include "Context/Context.h"
#include "Context/ShufflePool.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/ComponentResources.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

#include <algorithm>

namespace Calypter
{
namespace
{

// Marks a step index that is not set. Being below every real index, it also never passes a
// "greater than end" test.
constexpr int32_t none = -1;

// The upper limit is applied last and wins when the limits cross: clampTo(3, 0, -1) gives -1.
// Callers that need a valid index keep high at 0 or more.
template <typename T>
T clampTo(T value, T low, T high)
{
    return std::min(std::max(value, low), high);
}

// Null without a block or a pool; the shuffling methods then leave the play order as it is.
ShufflePool* poolOf(const RhythmicStepGeneratorSubRateParams* block)
{
    return block != nullptr ? block->getShufflePool() : nullptr;
}


/** The shared position packed into one word: repeats left (bits 0-31),
    step (32-47) and the backward, loop-armed and in-loop flags (48-50). */
uint64_t pack(const SequenceControlState& state)
{
    // Each signed field goes through the unsigned type of its own width first, so a negative value
    // cannot spread into the neighbouring bits. Step 5 with 2 repeats left and no flags packs to
    // 0x500000002. The shuffle row is not part of the word.
    return static_cast<uint64_t>(static_cast<uint32_t>(state.repeatsLeft))
           | (static_cast<uint64_t>(static_cast<uint16_t>(static_cast<int16_t>(state.step))) << 32)
           | (static_cast<uint64_t>(state.backward ? 1 : 0) << 48) | (static_cast<uint64_t>(state.loopArmed ? 1 : 0) << 49)
           | (static_cast<uint64_t>(state.inLoop ? 1 : 0) << 50);
}

SequenceControlState unpack(uint64_t word)
{
    // Fields that the word does not carry keep their default values.
    SequenceControlState state;
    state.repeatsLeft = static_cast<int32_t>(static_cast<uint32_t>(word));
    state.step = static_cast<int16_t>(static_cast<uint16_t>(word >> 32));
    state.backward = static_cast<uint8_t>((word >> 48) & 1);
    state.loopArmed = static_cast<uint8_t>((word >> 49) & 1);
    state.inLoop = static_cast<uint8_t>((word >> 50) & 1);
    return state;
}

} // namespace

SequenceControl::SequenceControl(const std::string& name, int index, bool fixedRange, bool rangeIsLoop)
    : TypedStorableObjectBase(name), recordIndex(index), loopRangeOnly(rangeIsLoop),
      startStepIndex("Start Step", fixedRange), endStepIndex("End Step", fixedRange),
      loopStartStepIndex("Loop Start Step", fixedRange), loopEndStepIndex("Loop End Step", fixedRange)
{
    // The word must hold a valid state before the first load, since currentStep may read it before
    // any note-on has stored one.
    sharedWord.store(pack(SequenceControlState()));
    const auto addIndex = [this](SequenceControlStepIndex& stepIndex, const char* indexName) {
        addParameter(&stepIndex, indexName, &stepIndex.getIndexDescriptor(), ParameterValue(none), 1);
    };
    // With loopRangeOnly the start and end parameters exist as members but are not children; the
    // loop bounds then serve as the whole range.
    if (!loopRangeOnly)
    {
        addIndex(startStepIndex, "Start Step");
        addIndex(endStepIndex, "End Step");
    }
    addIndex(loopStartStepIndex, "Loop Start Step");
    addIndex(loopEndStepIndex, "Loop End Step");
    addParameter(&loopRepeatCount, "Loop Repeat Count", &NamedDescriptors::sequenceLoopRepeat(),
                 ParameterValue(int32_t(0)), 1);
    addParameter(&loopType, "Loop Type", &NamedDescriptors::loopTypes(), ParameterValue(int32_t(loopForward)), 1);
    addParameter(&noteOnAdvance, "Note On Advance", &NamedDescriptors::boolModulatable(), ParameterValue(int32_t(0)),
                 1);
    addParameter(&randomization, "Randomization", &NamedDescriptors::boolModulatable(), ParameterValue(int32_t(0)), 1);
    addParameter(&soloStepIndex, "Solo Step Index", &NamedDescriptors::soloStepIndex(), ParameterValue(none), 1);
}

SequenceControl::~SequenceControl()
{
    // The parameters are members.
    removeChildren(0, getNumChildren(), false);
}

void SequenceControl::setStepList(ServerObject* list, const SequenceControlledStepList* companion)
{
    // The list is where uncachedStepCount takes its count from; with a null list the count comes
    // from the stored bounds instead.
    stepList = list;
    steps = companion;
    loopStartStepIndex.setIndexedGroup(list);
    loopEndStepIndex.setIndexedGroup(list);
    if (!loopRangeOnly)
    {
        startStepIndex.setIndexedGroup(list);
        endStepIndex.setIndexedGroup(list);
    }
}

// --- Storage ---------------------------------------------------------------------------

void SequenceControl::writeToMessage(Message& message) const
{
    // With loopRangeOnly the loop bounds are written twice, once in place of the range.
    // readFromMessage ignores those two copies in that mode.
    ParameterBase::getIntValueInto(loopRangeOnly ? loopStartStepIndex : startStepIndex, *message.mutable_start_step());
    ParameterBase::getIntValueInto(loopRangeOnly ? loopEndStepIndex : endStepIndex, *message.mutable_end_step());
    ParameterBase::getIntValueInto(loopStartStepIndex, *message.mutable_loop_start_step());
    ParameterBase::getIntValueInto(loopEndStepIndex, *message.mutable_loop_end_step());
    ParameterBase::getIntValueInto(loopRepeatCount, *message.mutable_loop_repeat_count());
    ParameterBase::getIntValueInto(loopType, *message.mutable_loop_type());
    ParameterBase::getBoolValueInto(noteOnAdvance, *message.mutable_note_on_advance());
    ParameterBase::getBoolValueInto(randomization, *message.mutable_randomization());
}

void SequenceControl::readFromMessage(const Message& message)
{
    // The stored values are taken as they are and corrected afterwards, so
    // that the order of reading cannot clip one step by the previous value
    // of another.
    correcting = true;
    // The solo step is not part of the message, so loading clears it rather than keeping one that
    // belonged to the previous content.
    setInternally(soloStepIndex, none);
    if (!loopRangeOnly)
    {
        ParameterBase::setValueFromInt(endStepIndex, message.end_step());
        ParameterBase::setValueFromInt(startStepIndex, message.start_step());
    }
    ParameterBase::setValueFromInt(loopEndStepIndex, message.loop_end_step());
    ParameterBase::setValueFromInt(loopStartStepIndex, message.loop_start_step());
    if (!loopRangeOnly)
    {
        // The loop is pulled back inside the range: with end 7, a loop of 3 to 12 becomes 3 to 7.
        // A loop start past the loop end is left stored, because loopStartStepWith caps it
        // whenever it is read.
        const int32_t end = endStepIndex.getStoredValue();
        if (loopStartStepIndex.getStoredValue() != none && loopStartStepIndex.getStoredValue() > end)
            setInternally(loopStartStepIndex, end);
        if (loopEndStepIndex.getStoredValue() != none && loopEndStepIndex.getStoredValue() > end)
            setInternally(loopEndStepIndex, end);
    }
    ParameterBase::setValueFromInt(loopRepeatCount, message.loop_repeat_count());
    ParameterBase::setValueFromInt(loopType, message.loop_type());
    ParameterBase::setValueFromBool(noteOnAdvance, message.note_on_advance());
    ParameterBase::setValueFromBool(randomization, message.randomization());
    correcting = false;
    // The shared position was reached under the previous bounds and repeats, so it has to start
    // over.
    requestSharedRestart();
}

void SequenceControl::setInternally(IntParameter& parameter, int32_t value)
{
    // Callers hold correcting while they use this, so that the change hooks below let the value
    // through and do not start corrections of their own.
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

void SequenceControl::onChildValueAboutToChange(Object* child, ParameterValue& newValue)
{
    // Limits a proposed value against its stored neighbours before it is stored, so that start <=
    // end and loop start <= loop end <= end hold for bounds that are set. Neighbours that have to
    // give way to an accepted value are moved afterwards, in onParameterChanged.
    TypedStorableObjectBase::onChildValueAboutToChange(child, newValue);
    // Unsetting a bound is let through whatever the others hold.
    if (correcting || !newValue.isInt() || newValue.toInt() == none)
        return;
    const int32_t value = newValue.toInt();
    const int32_t start = startStepIndex.getStoredValue();
    const int32_t end = endStepIndex.getStoredValue();
    const int32_t loopStart = loopStartStepIndex.getStoredValue();
    int32_t constrained = value;
    if (child == &startStepIndex && end != none && value > end)
        constrained = end;
    else if (child == &endStepIndex && start != none && value < start)
        constrained = start;
    else if (child == &loopStartStepIndex && !loopRangeOnly && end != none && value > end)
        constrained = end;
    else if (child == &loopEndStepIndex)
    {
        // Both limits apply in turn, the loop start last. With end 7 and loop start 4, a loop end
        // of 12 becomes 7 and one of 2 becomes 4.
        if (!loopRangeOnly && end != none && constrained > end)
            constrained = end;
        if (loopStart != none && constrained < loopStart)
            constrained = loopStart;
    }
    if (constrained != value)
        newValue = ParameterValue(constrained);
}

void SequenceControl::onParameterChanged(ServerObject* child)
{
    TypedStorableObjectBase::onParameterChanged(child);
    if (correcting)
        return;
    // These two touch no bound; they change how the shared position moves, which therefore begins
    // again.
    if (child == &noteOnAdvance || child == &loopRepeatCount)
    {
        requestSharedRestart();
        return;
    }
    // The corrections below set sibling parameters, which can lead back into this method; the flag
    // ends such a nested call at once.
    correcting = true;
    if (child == &endStepIndex)
    {
        // A lowered end drags the loop with it: going from 15 to 7 turns a loop of 4 to 12 into 4
        // to 7. An unset loop bound is -1, never above the end, and stays unset.
        const int32_t end = endStepIndex.getStoredValue();
        if (end != none)
        {
            if (loopStartStepIndex.getStoredValue() > end)
                setInternally(loopStartStepIndex, end);
            if (loopEndStepIndex.getStoredValue() > end)
                setInternally(loopEndStepIndex, end);
        }
    }
    else if (child == &loopStartStepIndex)
    {
        // The loop start may be moved past the loop end, which then follows: start 9 with loop end
        // 5 gives a loop of 9 to 9. An unset loop end is raised in the same way.
        const int32_t loopStart = loopStartStepIndex.getStoredValue();
        if (loopStart != none && loopEndStepIndex.getStoredValue() < loopStart)
            setInternally(loopEndStepIndex, loopStart);
    }
    correcting = false;
}

// --- Bounds ----------------------------------------------------------------------------

int SequenceControl::modulatedVoiceValue(const IntParameter& parameter, const VoiceVectorView* voices, int voice)
{
    // A parameter without children answers its stored value without looking at voices; otherwise
    // the voice number, cut to 0 to 3, picks one of the four modulated values.
    if (parameter.getNumChildren() == 0)
        return parameter.getStoredValue();
    return parameter.getModulatedIntValues(voices)[static_cast<size_t>(voice & 3)];
}

// Without a list the stored range itself gives the count: 2 to 5 counts 4 steps. Two unset bounds
// count as 1 step, which the position methods treat as a sequence that stays on step 0.
int SequenceControl::uncachedStepCount() const
{
    if (stepList != nullptr)
        return stepList->getNumChildren();
    if (loopRangeOnly)
        return loopEndStepIndex.getStoredValue() - loopStartStepIndex.getStoredValue() + 1;
    return endStepIndex.getStoredValue() - startStepIndex.getStoredValue() + 1;
}

// With a list, the stored end limited to the last step there is. Without one the result is
// relative to the range's first step: for 2 to 5 it is min(5, 3) = 3, the last index of four
// steps. An unset first step leaves the stored end as it is.
int SequenceControl::baseEndStep() const
{
    const int stored = loopRangeOnly ? loopEndStepIndex.getStoredValue() : endStepIndex.getStoredValue();
    if (stepList != nullptr)
        return std::min(stored, stepCount() - 1);
    const int first = loopRangeOnly ? loopStartStepIndex.getStoredValue() : startStepIndex.getStoredValue();
    return std::min(stored, stored - first);
}

int SequenceControl::endStep(const VoiceVectorView* voices, int voice) const
{
    return endStepOf(stepCount(), voices, voice);
}

int SequenceControl::loopEndStep(const VoiceVectorView* voices, int voice) const
{
    return loopEndStepOf(stepCount(), voices, voice);
}

int SequenceControl::loopStartStep(const VoiceVectorView* voices, int voice) const
{
    const int n = stepCount();
    // The loop end has to be known first, because it caps the loop start.
    return loopStartStepOf(n, loopEndStepOf(n, voices, voice), voices, voice);
}

// The value argument decides how a parameter is read, as stored or as modulated for a voice, so
// both ways share the same limits. Only the top is limited to the list here: an unset end comes
// back as -1, and callers that need an index raise it.
template <class Value>
inline int SequenceControl::endStepWith(int n, Value value) const
{
    int end = 0;
    if (loopRangeOnly)
    {
        // In this mode modulation can shorten the range but not widen it. With 2 to 6 stored, a
        // modulated end of 9 gives 6, 4 stays 4 and 0 gives 2.
        end = std::min(value(loopEndStepIndex), static_cast<int>(loopEndStepIndex.getStoredValue()));
        end = std::max(end, static_cast<int>(loopStartStepIndex.getStoredValue()));
    }
    else
        end = value(endStepIndex);
    return end >= n ? n - 1 : end;
}

template <class Value>
inline int SequenceControl::loopEndStepWith(int n, Value value) const
{
    // With loopRangeOnly the loop end is the end step.
    if (loopRangeOnly)
        return endStepWith(n, value);
    // The result is not yet held against the end step; loopBoundsWith and resolveStep do that.
    const int end = value(loopEndStepIndex);
    return end >= n ? n - 1 : end;
}

template <class Value>
inline int SequenceControl::loopStartStepWith(int n, int loopEnd, Value value) const
{
    if (n <= 1)
        return 0;
    // The loop end caps the start even when it is -1, so the result can be negative;
    // loopBoundsWith raises it to 0. With loopRangeOnly modulation can only move the start later
    // than its stored value.
    int start = clampTo(value(loopStartStepIndex), 0, n - 1);
    start = std::min(start, loopEnd);
    if (loopRangeOnly)
        start = std::max(start, static_cast<int>(loopStartStepIndex.getStoredValue()));
    return start;
}

inline int SequenceControl::endStepOf(int n, const VoiceVectorView* voices, int voice) const
{
    return endStepWith(n, voiceValueOf(voices, voice));
}

inline int SequenceControl::loopEndStepOf(int n, const VoiceVectorView* voices, int voice) const
{
    return loopEndStepWith(n, voiceValueOf(voices, voice));
}

inline int SequenceControl::loopStartStepOf(int n, int loopEnd, const VoiceVectorView* voices, int voice) const
{
    return loopStartStepWith(n, loopEnd, voiceValueOf(voices, voice));
}

int SequenceControl::repeatCount(const VoiceVectorView* voices, int voice) const
{
    // Any count above the largest finite one stands for a loop without end.
    const int count = voiceValue(loopRepeatCount, voices, voice);
    return count > maxFiniteRepeats ? SequenceControlState::endless : count;
}

int SequenceControl::voiceStartStep(const VoiceVectorView* voices, int voice) const
{
    return loopRangeOnly ? loopStartStep(voices, voice) : voiceValue(startStepIndex, voices, voice);
}

int SequenceControl::limitedStart(const VoiceVectorView* voices, int voice) const
{
    // Unlike voiceStartStep, the result is a valid index: modulation cannot go below the stored
    // loop start in loopRangeOnly mode, and an empty list gives 0, since the upper limit never
    // drops below 0.
    int start = loopRangeOnly ? std::max(voiceValue(loopStartStepIndex, voices, voice),
                                         static_cast<int>(loopStartStepIndex.getStoredValue()))
                              : voiceValue(startStepIndex, voices, voice);
    return clampTo(start, 0, std::max(stepCount() - 1, 0));
}

inline bool SequenceControl::hasGeneratorHold(const RhythmicStepGeneratorSubRateParams* block,
                                       const SequenceControlState& record) const
{
    // On a vector envelope, step 3 with no repeats left is a resting place: advance leaves the
    // record untouched there and resolveStep answers the step it was given.
    return record.step == 3 && record.repeatsLeft <= 0 && block != nullptr && block->owner != nullptr
           && block->owner->getGeneratorKind() == RhythmicStepGenerator::kindVectorEnvelope;
}

inline int SequenceControl::inPlayOrder(int step, const VoiceVectorView* voices, int voice,
                                        RhythmicStepGeneratorSubRateParams* block, int32_t* row)
{
    // A null row asks for the plain play-order position. The shuffling code relies on this when it
    // calls currentStep for the range's first step, which would otherwise depend on the shuffle
    // being built.
    return row != nullptr ? randomizedStep(step, voices, voice, block, row) : step;
}

// --- Positions -------------------------------------------------------------------------

int SequenceControl::currentStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                                 int32_t* row, bool sharedIgnored, int* firstOut, int* endOut)
{
    // The first step is the start step, or the shared position with noteOnAdvance, held between 0
    // and the end. A sequence of at most one step skips all this, but the outputs are still
    // filled.
    const int n = stepCount();
    if (n <= 1)
    {
        if (firstOut != nullptr)
            *firstOut = 0;
        if (endOut != nullptr)
            *endOut = 0;
        return 0;
    }
    int start = limitedStart(voices, voice);
    const int end = std::min(endStepOf(n, voices, voice), n - 1);
    if (endOut != nullptr)
        *endOut = end;
    // Callers that need the range's own first step, such as those filling shuffle rows, pass
    // sharedIgnored; the shared position would make that step wander from note to note.
    if (!sharedIgnored && voiceValue(noteOnAdvance, voices, voice) != 0)
        start = unpack(sharedWord.load()).step;
    int first = std::max(std::min(start, end), 0);
    // With repeats, a start beyond the loop is brought back to the loop end: start 6 with loop end
    // 4 begins at 4. Without repeats it stays at 6.
    if (voiceValue(loopRepeatCount, voices, voice) != 0)
    {
        const int loopEnd = loopEndStepOf(n, voices, voice);
        if (loopEnd < first)
            first = loopEnd;
    }
    // The output gets the play-order position, while the return value has been through the
    // shuffle.
    if (firstOut != nullptr)
        *firstOut = first;
    return inPlayOrder(first, voices, voice, block, row);
}

int SequenceControl::stepAfterStart(const VoiceVectorView* voices, int voice,
                                    RhythmicStepGeneratorSubRateParams* block, int32_t* row)
{
    const int n = stepCount();
    if (n <= 1)
        return 0;
    const int start = limitedStart(voices, voice);
    const int end = std::min(endStep(voices, voice), n - 1);
    int following = start + 1;
    if (voiceValue(noteOnAdvance, voices, voice) != 0)
    {
        const SequenceControlState state = unpack(sharedWord.load());
        // The null row keeps this prediction in play order. The shuffle is applied once, on
        // return; a second lookup would map an already shuffled step again.
        following = resolveStep(state.step, voices, voice, block, nullptr, state);
    }
    else if (voiceValue(loopRepeatCount, voices, voice) != 0)
        following = start == loopEndStep(voices, voice) ? start : start + 1;
    const int result = std::min(end, following);
    return inPlayOrder(result, voices, voice, block, row);
}

void SequenceControl::reshuffle(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                                int32_t* row, int end)
{
    ShufflePool* pool = poolOf(block);
    // Only a row already held is filled anew; taking the first one is left to reorderedStep.
    if (row == nullptr || *row < 0 || pool == nullptr)
        return;
    // The same first step that reorderedStep compares the row with. A different one would make it
    // see a changed range and fill the row once more.
    const int first = currentStep(voices, voice, block, nullptr, true);
    pool->fillRow(block->laneSeeds[0], *row, first, end);
}

// --- Advance ---------------------------------------------------------------------------------

inline SequenceControl::LoopBounds SequenceControl::loopBoundsOf(int n, const VoiceVectorView* voices, int voice) const
{
    // Without a modulation of the bounds each is its stored value, read once.
    if (voices == nullptr
        || !(endStepIndex.isModulated() || loopEndStepIndex.isModulated() || loopStartStepIndex.isModulated()
             || startStepIndex.isModulated() || loopType.isModulated()))
        return loopBoundsWith(n, [](const IntParameter& parameter) { return parameter.getStoredValue(); });
    return loopBoundsWith(n, voiceValueOf(voices, voice));
}

template <class Value>
inline SequenceControl::LoopBounds SequenceControl::loopBoundsWith(int n, Value value) const
{
    // Needs n of at least 2. Afterwards 0 <= loopEnd <= end <= n - 1, and start lies within 0 to
    // end.
    LoopBounds bounds;
    const int end = endStepWith(n, value);
    // With loopRangeOnly the loop end is the end step: read once.
    const int storedLoopEnd = loopRangeOnly ? end : loopEndStepWith(n, value);
    bounds.end = clampTo(end, 0, n - 1);
    bounds.loopEnd = std::max(std::min(storedLoopEnd, bounds.end), 0);
    // Capped by the loop end as it was before the cut to the end step. With 8 steps, end 3 and a
    // loop of 5 to 7, loopEnd becomes 3 while loopStart stays 5, which is why turnAtLoopEnd takes
    // the smaller of the two.
    bounds.loopStart = std::max(loopStartStepWith(n, storedLoopEnd, value), 0);
    bounds.start = clampTo(loopRangeOnly ? bounds.loopStart : value(startStepIndex), 0, bounds.end);
    bounds.type = value(loopType);
    return bounds;
}

// A step inside the loop that moved out of the loop range (the range was
// edited) comes back to the loop's edge that its direction meets.
inline void SequenceControl::keepInLoop(SequenceControlState& record, const LoopBounds& bounds)
{
    const int position = record.step;
    if (position > bounds.loopEnd)
    {
        // With the loop now 2 to 5 and the record at 7, the backward types resume at 2 moving
        // backward, and the others at 5. advance then goes on from that edge in the same call.
        if (bounds.type == loopBackwardForward || bounds.type == loopBackward)
        {
            record.backward = 1;
            record.step = bounds.loopStart;
        }
        else
            record.step = bounds.loopEnd;
    }
    else if (position >= bounds.loopStart)
    {
        // On the last pass the mark has to go before the record moves past the loop end. If it
        // stayed, the step after the loop would be taken for a stray and pulled back to the loop
        // end.
        if (record.repeatsLeft == 0)
            record.inLoop = 0;
    }
    else if (bounds.type == loopBackwardForward)
    {
        record.step = bounds.loopEnd;
        record.backward = 0;
    }
    else if (bounds.type == loopBackward)
    {
        record.step = bounds.loopStart;
        record.backward = 1;
    }
    else
        record.step = bounds.loopEnd;
}

inline void SequenceControl::stepForward(SequenceControlState& record, int position, int end)
{
    // Holds at the end: position 7 with end 7 stays 7. Arriving there without repeats disarms the
    // loop, so advance no longer marks the record as inside it.
    record.step = position + 1;
    if (record.step >= end)
    {
        record.step = end;
        if (record.repeatsLeft <= 0)
            record.loopArmed = 0;
    }
}

// Moving backward onto the loop start: another repeat turns (or, backward
// loops, jumps to the loop end); without repeats the loop is left.
inline void SequenceControl::turnAtLoopStart(const VoiceVectorView* voices, int voice,
                                             RhythmicStepGeneratorSubRateParams* block, SequenceControlState& record,
                                             int32_t* row, const LoopBounds& bounds, int position)
{
    const int type = bounds.type;
    // For a loop of 2 to 5 with repeats left, loopBackward uses one and jumps to 5, while
    // loopBackwardForward goes on to 3 and has its repeat taken at the loop end. Another type, met
    // when the type changed during a backward run, keeps the step for now and just turns forward.
    if (record.repeatsLeft > 0)
    {
        record.inLoop = 1;
        if (type == loopBackward)
        {
            record.repeatsLeft -= 1;
            reshuffle(voices, voice, block, row, bounds.end);
            record.step = bounds.loopEnd;
        }
        else
        {
            record.backward = 0;
            if (type == loopBackwardForward)
                record.step = std::min(bounds.loopStart + 1, bounds.loopEnd);
        }
    }
    else
    {
        // The loop is over. For a loop of 2 to 5, loopBackward has already played its way down and
        // goes on after the loop, at 6; loopBackwardForward still climbs out through 3.
        record.inLoop = 0;
        record.backward = 0;
        record.step = type == loopBackward ? bounds.loopEnd + 1
                      : type == loopBackwardForward ? std::min(bounds.loopStart + 1, bounds.loopEnd)
                                                    : position;
        // A loop that reaches up to the end has no step after it: with loop end and end both 5,
        // the 6 from above becomes 5.
        if (record.step >= bounds.end)
        {
            record.step = bounds.end;
            record.loopArmed = 0;
        }
    }
}

// At the loop end with repeats left (or moving backward): one repeat is
// used; the loop turns back or starts again from its start.
inline void SequenceControl::turnAtLoopEnd(const VoiceVectorView* voices, int voice,
                                           RhythmicStepGeneratorSubRateParams* block, SequenceControlState& record,
                                           int32_t* row, const LoopBounds& bounds, int position)
{
    const int type = bounds.type;
    record.inLoop = 1;
    // A record that arrives moving backward may have no repeats left, so the count can drop below
    // zero; tests for used-up repeats therefore use <= 0.
    record.repeatsLeft -= 1;
    // A new order is drawn for each new pass. loopBackward begins its pass at the loop start's
    // jump instead, and turnAtLoopStart shuffles there.
    if (type != loopBackward)
        reshuffle(voices, voice, block, row, bounds.end);
    if (type == loopBackwardForward || type == loopBackward)
    {
        // From 5 in a loop of 2 to 5 this gives 4. In a loop of one step the maximum keeps the
        // record in place.
        record.step = std::max(position - 1, bounds.loopStart);
        record.backward = 1;
    }
    else
    {
        record.backward = 0;
        record.step = std::min(bounds.loopStart, bounds.loopEnd);
    }
    // Reached when a loop of one step lies on the end itself: the record stays there and is
    // disarmed once its repeats are gone.
    if (record.step >= bounds.end)
    {
        record.step = bounds.end;
        if (record.repeatsLeft <= 0)
            record.loopArmed = 0;
    }
}

// Moves the record one step and returns the step to play; record.step itself stays in play order.
// With steps 0 to 7, a loop of 2 to 4 and one repeat, a forward loop runs 0 1 2 3 4 2 3 4 5 6 7
// and holds 7. loopBackwardForward runs 2 3 4 3 2 3 4 5 from the loop start, and loopBackward 2 3
// 4 3 2 5.
int SequenceControl::advance(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                             SequenceControlState& record, int32_t* row)
{
    const int n = stepCount();
    if (n <= 1)
    {
        // A single step has nowhere to go, but each call still counts as a pass.
        record.repeatsLeft -= 1;
        if (record.repeatsLeft <= 0)
        {
            record.loopArmed = 0;
            record.inLoop = 0;
        }
        return 0;
    }
    if (hasGeneratorHold(block, record))
        return 3;

    const LoopBounds bounds = loopBoundsOf(n, voices, voice);
    const int end = bounds.end;
    const int loopEnd = bounds.loopEnd;
    const int loopStart = bounds.loopStart;
    // Must come before position is read, so that the branches below start from the corrected step.
    if (record.inLoop)
        keepInLoop(record, bounds);
    const int position = record.step;

    bool pastEnd = false;
    // Only an end beyond the loop stops the sequence here. When both coincide, the loop end has to
    // be handled first, as repeats may still be left.
    if (position >= end && end > loopEnd)
    {
        record.step = end;
        record.loopArmed = 0;
        pastEnd = true;
    }
    else if (position == loopStart && record.backward)
        turnAtLoopStart(voices, voice, block, record, row, bounds, position);
    else if (position == loopEnd && (record.repeatsLeft > 0 || record.backward))
        turnAtLoopEnd(voices, voice, block, record, row, bounds, position);
    else if (position > loopStart && position < loopEnd)
    {
        record.inLoop = 1;
        if (record.backward)
            record.step = position - 1;
        else
            stepForward(record, position, end);
    }
    else
        stepForward(record, position, end);

    // Catches a record that has just walked into the loop, for example from 1 to 2 with a loop of
    // 2 to 5.
    if (!pastEnd && record.step >= loopStart && record.step <= loopEnd && record.loopArmed)
        record.inLoop = 1;

    const int result = std::max(record.step, std::min(bounds.start, loopStart));
    return inPlayOrder(result, voices, voice, block, row);
}

int SequenceControl::resolveStep(int step, const VoiceVectorView* voices, int voice,
                                 RhythmicStepGeneratorSubRateParams* block, int32_t* row,
                                 const SequenceControlState& record)
{
    // Follows the branches of advance on the given step, but uses up no repeat, turns no direction
    // and draws no new order, so it can be asked repeatedly for a look ahead.
    const int n = stepCount();
    if (n <= 1)
        return 0;
    if (hasGeneratorHold(block, record))
        return step;
    const int end = std::min(endStepOf(n, voices, voice), n - 1);
    const int loopEnd = std::min(loopEndStepOf(n, voices, voice), end);
    const int type = voiceValue(loopType, voices, voice);
    int result = 0;
    // With end 7 and loop end 5, step 7 stays 7. If the loop also ended at 7, the loop end branch
    // below would decide.
    if (step >= end && end > loopEnd)
        result = end;
    else
    {
        // Not capped by the loop end at this point, hence the minimum of both where a forward loop
        // starts again.
        const int loopStart = clampTo(voiceValue(loopStartStepIndex, voices, voice), 0, n - 1);
        if (step == loopStart && record.backward)
        {
            if (type == loopBackwardForward)
                result = std::min(step + 1, end);
            else if (type == loopBackward)
                result = record.repeatsLeft > 0 ? loopEnd : std::min(loopStart + 1, end);
            else
                result = step;
        }
        else if (step == loopEnd)
        {
            if (record.repeatsLeft <= 0)
                result = std::min(step + 1, end);
            else if (type == loopBackwardForward || type == loopBackward)
                result = std::max(step - 1, loopStart);
            else
                result = std::min(loopStart, loopEnd);
        }
        else if (step > loopStart && step < loopEnd)
            result = record.backward ? step - 1 : step + 1;
        else
            result = std::min(step + 1, end);
    }
    return inPlayOrder(result, voices, voice, block, row);
}

// --- Shared position -------------------------------------------------------------------

void SequenceControl::startSharedOver(const VoiceVectorView* voices, int voice,
                                      RhythmicStepGeneratorSubRateParams* block)
{
    SequenceControlState start;
    // Ignoring the shared position is essential: with noteOnAdvance on, currentStep would
    // otherwise answer the old position and nothing would start over.
    start.step = currentStep(voices, voice, block, nullptr, true);
    start.repeatsLeft = repeatCount(voices, voice);
    sharedWord.store(pack(start));
    restartShared.exchange(0);
}

bool SequenceControl::sharedPastEnd(const VoiceVectorView* voices, int voice) const
{
    const SequenceControlState state = unpack(sharedWord.load());
    // Standing on the end is not enough; with repeats left the sequence can still go back into its
    // loop.
    return state.step >= endStep(voices, voice) && state.repeatsLeft <= 0;
}

void SequenceControl::nextStepForVoice(const VoiceVectorView* voices, int voice,
                                       RhythmicStepGeneratorSubRateParams* block)
{
    // A block that takes its shuffle from another one neither restarts nor moves the shared
    // position.
    const bool followsShuffle = block != nullptr && block->shuffleSource != nullptr;
    if (restartShared.load() != 0)
    {
        if (followsShuffle)
            return;
        // One note-on takes the restart; one that meets it taken advances.
        if (restartShared.exchange(0) != 0)
        {
            startSharedOver(voices, voice, block);
            return;
        }
    }
    if (!followsShuffle)
    {
        // Note-ons may collide, so each works on an unpacked copy and stores it only if the word
        // is unchanged. Two that both find step 3 in a plain run store 4 and then 5: the loser
        // gets the new word and advances again. The null row makes such a retry harmless, as
        // advance then changes nothing but the copy.
        uint64_t word = sharedWord.load();
        for (;;)
        {
            SequenceControlState state = unpack(word);
            advance(voices, voice, block, state, nullptr);
            if (sharedWord.compare_exchange_weak(word, pack(state)))
                break;
        }
    }
    // Only a request is left here, so the end position stays readable by currentStep until the
    // next note-on starts over.
    if (sharedPastEnd(voices, voice))
        restartShared.exchange(1);
}

SequenceControlState SequenceControl::getSharedState() const
{
    // One load yields the whole state, so step, repeats and flags belong to the same moment.
    return unpack(sharedWord.load());
}

// --- Shuffling -------------------------------------------------------------------------

int SequenceControl::reorderedStep(int step, const VoiceVectorView* voices, int voice,
                                   RhythmicStepGeneratorSubRateParams* block, int32_t* row)
{
    // Another block's shuffle takes precedence over this control's own randomization. The row is
    // the one in that block's record of the same index, and no row is taken here.
    if (followsStartedShuffle(block))
    {
        ShufflePool* pool = poolOf(block);
        return pool != nullptr ? pool->lookUp(block->shuffleSource->records[static_cast<size_t>(recordIndex)].shuffleRow,
                                              step)
                               : step;
    }
    if (row == nullptr || voiceValue(randomization, voices, voice) == 0)
        return step;
    ShufflePool* pool = poolOf(block);
    const int first = currentStep(voices, voice, block, nullptr, true);
    const int end = endStep(voices, voice);
    // A row covers first to end only; steps outside it play unshuffled.
    if (step < first || step > end || pool == nullptr)
        return step;
    // A row is taken on the first shuffled step and kept in the caller's record. If none can be
    // had, the sequence plays in order.
    if (*row < 0)
    {
        *row = pool->takeRow(block->laneSeeds[0], first, end);
        if (*row < 0)
            return step;
    }
    else
    {
        // The row is filled anew only when its range no longer fits, for example after the end
        // went from 7 to 5. Otherwise the order holds from step to step until reshuffle changes
        // it.
        const ShufflePool::Row& current = pool->getRow(*row);
        if (current.low != first || current.high != end)
            pool->fillRow(block->laneSeeds[0], *row, first, end);
    }
    return pool->lookUp(*row, step);
}

int SequenceControl::pooledStep(int step, int32_t row, const RhythmicStepGeneratorSubRateParams* block) const
{
    // Reads rows without taking or filling one, unlike reorderedStep, so the block can stay const
    // and the order is used as it stands.
    ShufflePool* pool = poolOf(block);
    if (pool == nullptr)
        return step;
    if (followsStartedShuffle(block))
        return pool->lookUp(block->shuffleSource->records[static_cast<size_t>(recordIndex)].shuffleRow, step);
    return pool->lookUp(row, step);
}

bool SequenceControl::stepPending(int step, int passes, const SequenceControlState& record) const
{
    // passes less repeatsLeft is the number of repeats used. Outside an armed loop, or from the
    // second repeat on, the answer is true for any step.
    if (!(record.inLoop && record.loopArmed && passes - record.repeatsLeft < 2))
        return true;
    // During the first repeat, the steps already reached answer true. With 4 passes, 3 repeats
    // left and a forward record at step 5, steps up to 5 do and step 6 does not; moving backward,
    // the comparison is reversed.
    if (passes - record.repeatsLeft <= 0)
        return false;
    return record.backward ? step >= record.step : step <= record.step;
}

} // namespace Calypter
