/*
 * Keeps time for a voice of the step generator: which step sounds, how long it and its gate last,
 * and how it crossfades into the next. Starting, restarting and leaving a step all go through
 * beginStep, which looks ahead, applies swing and fills the times in TimingLaneState. Ticks count
 * these down, on a short path while nothing changes (runInsideStep) and otherwise in
 * advanceVoiceOutOfLine. Tempo mode counts in clocks, time mode in ticks of 1.0. The place in the
 * sequence is kept in the block's timing record, which prepareVoice sets up.
 */
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"

#include "Database/SoundDatabase.pb.h"
#include "Parameter/Modulation/ModulationBase.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/Modulation/VoiceVectorView.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/StringParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"
#include "SubRate/Components/RhythmicStepGenerator/TempoClockReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace Calypter
{
namespace
{

// Scales a 32.32 fixed-point number to a double: 6442450944 becomes 1.5.
constexpr double twoToMinus32 = 1.0 / 4294967296.0;

// Note lengths in clocks by stored index: index 9 is 12 clocks, index 12 is 24, and index 0 has no
// length. Steps store the index, so reordering the table would change their lengths.
constexpr std::array<float, 25> noteLengthClocks = {0.0f,   2.0f,   2.25f,  3.0f,   4.0f,   4.5f,   6.0f,
                                                     8.0f,   9.0f,   12.0f,  16.0f,  18.0f,  24.0f,  32.0f,
                                                     36.0f,  48.0f,  64.0f,  72.0f,  96.0f,  128.0f, 144.0f,
                                                     192.0f, 256.0f, 288.0f, 384.0f};
// Swing units in clocks. Index 5, the initial resolution, is 12.
constexpr std::array<int, 8> swingUnits = {2, 3, 4, 6, 8, 12, 16, 24};
// Index 5 is the ratio 1.0, which the constructor and a message without a ratio use.
constexpr std::array<double, 11> speedRatios = {0.25,     1.0 / 3.0, 0.5, 2.0 / 3.0, 0.75, 1.0,
                                                4.0 / 3.0, 1.5,      2.0, 3.0,       4.0};

int voiceValue(const IntParameter& parameter, const VoiceVectorView* voices, int voice)
{
    return RhythmicStepGeneratorStepBase::valueForVoice(parameter, voices, voice);
}

} // namespace

// The sequence control and the step list refer to each other, so both links are set before the two
// become children. applyModeEnablement comes last because it reads the mode parameter.
TimingLane::TimingLane(const std::string& name, RhythmicStepGenerator* owner, bool loopRangeOnly)
    : TypedStorableObjectBase(name, std::make_unique<SequenceControl>("Sequence Control", 7, false, loopRangeOnly),
                              "Step List", &NamedDescriptors::rsgStepTime()),
      generator(owner)
{
    TimingStepList& steps = getStepListObject();
    // The generator is still being built: its (possibly derived) step-time
    // descriptor is asked for when a step is made.
    steps.setGenerator(owner);
    getSequenceControl()->setStepList(&steps, &steps);
    steps.setSequenceControl(getSequenceControl());
    appendChild(getSequenceControl());
    appendChild(&steps);
    addParameter(&nameParameter, "Name", &NamedDescriptors::nameString(), ParameterValue(std::string()), 1);
    addParameter(&mode, "Mode", &NamedDescriptors::timingLaneMode(), ParameterValue(int32_t(modeTempo)), 1);
    addParameter(&swing, "Swing", &NamedDescriptors::swingPercent(), ParameterValue(int32_t(0)), 1);
    addParameter(&swingResolution, "Swing Resolution", &NamedDescriptors::swingResolution(),
                 ParameterValue(int32_t(5)), 1);
    addParameter(&crossfadeType, "XFade Type", &NamedDescriptors::xFadeType(), ParameterValue(int32_t(xFadeTime)), 1);
    addParameter(&speed, "Speed", &NamedDescriptors::speedScaling(), ParameterValue(int32_t(100)), 1);
    addParameter(&speedRatio, "Speed Ratio", &NamedDescriptors::speedRatio(), ParameterValue(int32_t(5)), 1);
    applyModeEnablement();
}

TimingLane::~TimingLane()
{
    // The children are members (the sequence control and the list belong to the lane base).
    removeChildren(0, getNumChildren(), false);
}

// --- Set-up and storage ----------------------------------------------------------------

void TimingLane::applyModeEnablement()
{
    // Swing and ratio work on clocks and belong to tempo mode, the free speed to time mode.
    // speedFactor makes the same choice, so the two have to stay in agreement.
    const bool tempo = getMode() == modeTempo;
    swing.setEnabled(tempo);
    swingResolution.setEnabled(tempo);
    speedRatio.setEnabled(tempo);
    speed.setEnabled(!tempo);
}

void TimingLane::updateStepsForMode(int32_t newMode)
{
    const TimingStepList& steps = stepListObject();
    for (int i = 0; i < steps.getNumChildren(); ++i)
        if (TimingStep* step = steps.getStep(i))
            step->enableForMode(newMode);
}

void TimingLane::onParameterChanged(ServerObject* child)
{
    TypedStorableObjectBase::onParameterChanged(child);
    if (child == &mode)
    {
        // With a generator the change is handed to it; a lane without one updates its own steps.
        // The lane's own parameters are switched in both cases.
        if (generator != nullptr)
            generator->applySequenceMode(getMode());
        else
            updateStepsForMode(getMode());
        applyModeEnablement();
    }
    else if (child == &crossfadeType)
    {
        const TimingStepList& steps = stepListObject();
        for (int i = 0; i < steps.getNumChildren(); ++i)
            if (TimingStep* step = steps.getStep(i))
                step->enableForCrossfadeType(getCrossfadeType());
    }
}

const int32_t* TimingLane::getDatabaseTypes() const
{
    static const int32_t types[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE, 0};
    return types;
}

void TimingLane::writeToMessage(Message& message) const
{
    message.set_name(nameParameter.getStoredValue());
    getDatabaseUuid(*message.mutable_copied_from_uuid());
    const TimingStepList& steps = stepListObject();
    // Steps are appended in list order and read back by index, so the order is all that identifies
    // them. The message is expected to hold no steps yet.
    for (int i = 0; i < steps.getNumChildren(); ++i)
        if (const TimingStep* step = steps.getStep(i))
            step->writeToMessage(*message.add_steps());
    ParameterBase::getIntValueInto(mode, *message.mutable_mode());
    ParameterBase::getIntValueInto(swingResolution, *message.mutable_swing_resolution());
    ParameterBase::getIntValueInto(crossfadeType, *message.mutable_crossfade_type());
    ParameterBase::getIntValueInto(speedRatio, *message.mutable_speed_ratio());
    ParameterBase::getFloatValueInto(swing, *message.mutable_swing_signed_percent());
    ParameterBase::getFloatValueInto(speed, *message.mutable_speed_multiplier());
    getSequenceControl()->writeToMessage(*message.mutable_sequence_control());
}

// The lane's own settings come first, then the steps, which are brought in line with them, and
// last the sequence control, which works on a step list that has its final size by then.
void TimingLane::readFromMessage(const Message& message)
{
    const bool isDefault = &message == &Message::default_instance();
    nameParameter.setValue(ParameterValue(message.name()), Object::ChangedInternallyDirect);
    setDatabaseUuid(message.copied_from_uuid());
    ParameterBase::setValueFromInt(mode, message.mode());
    ParameterBase::setValueFromFloat(swing, message.swing_signed_percent());
    ParameterBase::setValueFromInt(swingResolution, message.swing_resolution());
    ParameterBase::setValueFromInt(crossfadeType, message.crossfade_type());
    // Without a stored speed the parameter keeps its present value, whereas a missing ratio goes
    // back to index 5, which is 1.0.
    if (!isDefault && message.has_speed_multiplier())
        ParameterBase::setValueFromFloat(speed, message.speed_multiplier());
    if (!isDefault && message.has_speed_ratio())
        ParameterBase::setValueFromInt(speedRatio, message.speed_ratio());
    else
        speedRatio.setValue(ParameterValue(int32_t(5)), Object::ChangedInternallyDirect);
    applyModeEnablement();

    TimingStepList& steps = getStepListObject();
    // Steps beyond maxSteps are dropped. The list is cut or extended at its end and the other
    // steps are reused: with 12 present and 8 in the message, the four from index 8 on are
    // deleted.
    const int wanted = std::min(message.steps_size(), TimingStepList::maxSteps);
    if (steps.getNumChildren() > wanted)
        steps.deleteChildren(wanted, steps.getNumChildren() - wanted, Object::ChangedInternallyDirect);
    else if (steps.getNumChildren() < wanted)
        steps.createChildren(steps.getNumChildren(), wanted - steps.getNumChildren(), Object::ChangedInternallyDirect);
    // The list is now no longer than the message, so steps(i) stays in range.
    for (int i = 0; i < steps.getNumChildren(); ++i)
        if (TimingStep* step = steps.getStep(i))
            step->readFromMessage(message.steps(i));
    getSequenceControl()->setStepList(&steps, &steps);
    // Runs after the steps have been read, since it fits them to the mode and crossfade type
    // loaded above.
    for (int i = 0; i < steps.getNumChildren(); ++i)
        if (TimingStep* step = steps.getStep(i))
            step->syncWithLane(getMode(), getCrossfadeType());
    getSequenceControl()->readFromMessage(message.sequence_control());
}

// --- Values of a voice -----------------------------------------------------------------

float TimingLane::clocksOfNoteLength(int index)
{
    // An index outside the table counts as no length.
    return index >= 0 && index < static_cast<int>(noteLengthClocks.size()) ? noteLengthClocks[static_cast<size_t>(index)]
                                                                           : 0.0f;
}

int TimingLane::swingUnitOfResolution(int index)
{
    // An index outside the table gives 12, the unit of the initial resolution.
    return index >= 0 && index < static_cast<int>(swingUnits.size()) ? swingUnits[static_cast<size_t>(index)] : 12;
}

// Applies one modulation. With intensity 2, a source of 1 doubles the value, 0 leaves it and -1
// halves it. For intensity 0 the power would be 0, 1 or infinite depending on the source, so the
// source itself is the factor there.
float TimingLane::modulateSpeed(float value, float intensity, float source)
{
    if (intensity == 1.0f)
        return value;
    if (intensity == 0.0f)
        return value * source;
    return value * std::pow(intensity, source);
}

// Applies the modulations one after another, each to the result of the one before. The limit is
// taken once at the end, so a product in between may lie outside it.
float TimingLane::modulatedSpeed(float factor, const VoiceVectorView* voices, int voice) const
{
    speed.visitChildren([&](const ServerObject::ChildArray* modulations) {
        if (modulations == nullptr)
            return;
        for (ServerObject* child : *modulations)
        {
            const auto* modulation = dynamic_cast<const ModulationBase*>(child);
            if (modulation == nullptr)
                continue;
            // Brings the intensity to the scale modulateSpeed works with: 0.02 becomes 2.
            const float intensity = modulation->getIntensity(voices)[static_cast<size_t>(voice & 3)] * 100.0f;
            if (intensity == 1.0f)
                continue;
            const int32_t id = modulation->getSourceId();
            const ModulationSource* source = modulation->getSourceSelector().getCachedSource();
            const int32_t output = id > 318 ? (id - 2) % 4 : 0;
            // A modulation without a source counts as 0. That leaves the factor alone, except at
            // intensity 0, where the factor becomes 0 before limitSpeed sees it.
            const float value = source != nullptr ? source->getValue(voices, output)[static_cast<size_t>(voice & 3)]
                                                  : 0.0f;
            factor = modulateSpeed(factor, intensity, value);
        }
    });
    return limitSpeed(factor);
}

double TimingLane::speedRatioForVoice(const VoiceVectorView* voices, int voice) const
{
    const int index = voiceValue(speedRatio, voices, voice);
    // A modulated index may fall outside the table; the ratio is then 1.0.
    return index >= 0 && index < static_cast<int>(speedRatios.size()) ? speedRatios[static_cast<size_t>(index)] : 1.0;
}

inline double TimingLane::speedFactor(const VoiceVectorView* voices, int voice, bool tempo) const
{
    // A multiplier for lengths, so it is the inverse of the speed: ratio 2 gives 0.5 and halves a
    // step. The ratio table holds no 0, which this division relies on.
    return tempo ? 1.0 / speedRatioForVoice(voices, voice) : 1.0 / static_cast<double>(speedForVoice(voices, voice));
}

inline double TimingLane::stepLength(const TimingStep& step, const VoiceVectorView* voices, int voice, bool tempo) const
{
    // The length before speed and swing, in clocks for tempo mode and in ticks for time mode. Note
    // index 12 with multiplier 2 gives 48 clocks.
    if (tempo)
        return static_cast<double>(clocksOfNoteLength(step.durationNote(voices, voice))
                                   * static_cast<float>(step.durationNoteMultiplier(voices, voice)));
    return static_cast<double>(step.durationTime(voices, voice));
}

inline int TimingLane::gateValue(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block) const
{
    // The gate in percent of the step. Without a generator it fills the whole step.
    return generator != nullptr ? generator->gateLaneValue(voices, voice, block) : 100;
}

TimingLane::Clock TimingLane::readClock(const RhythmicStepGeneratorSubRateParams& block)
{
    Clock clock;
    // Without a clock source the Clock stays as constructed. computeStepTiming passes the rate
    // through atLeastSmallest before it divides by it.
    if (block.clocks == nullptr)
        return clock;
    const int32_t index = block.clockIndex >= 0 && block.clockIndex < 2 ? block.clockIndex : 0;
    const TempoClockReading reading = block.clocks->readTempoClock(index);
    clock.position = static_cast<double>(reading.position) * twoToMinus32;
    clock.perTick = static_cast<double>(reading.delta) * twoToMinus32;
    clock.rate = reading.rate;
    return clock;
}

// --- Run time --------------------------------------------------------------------------

bool TimingLane::isSoundingStepRest(const RhythmicStepGeneratorSubRateParams* block) const
{
    // Goes by soundingStep and not by the record's step, which the look-ahead may already have
    // moved past skipped steps.
    const TimingStep* step = block != nullptr ? getStep(block->timing.soundingStep) : nullptr;
    return step != nullptr && step->stepType() == TimingStep::stepRest;
}

void TimingLane::prepareVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    // Runs once per preparation: the calls below work on the voice's position in the record, and
    // the flag keeps a second request from moving it again.
    if (block == nullptr || block->timing.timingPrepared)
        return;
    getSequenceControl()->nextStepForVoice(voices, voice, block);
    getStepListObject().stepForVoice(voices, voice, block);
    block->timing.timingPrepared = true;
}

bool TimingLane::isRestAfterPrepare(const VoiceVectorView* voices, int voice,
                                    RhythmicStepGeneratorSubRateParams* block)
{
    // The record names the coming step only after the preparation, so this question prepares the
    // voice as a side effect. A later prepareVoice then does nothing while the flag is set.
    prepareVoice(voices, voice, block);
    const TimingStep* step = getStep(block->records[RhythmicStepGeneratorSubRateParams::timingRecord].step);
    return step != nullptr && step->stepType() == TimingStep::stepRest;
}

int TimingLane::resolvedPosition(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    // The record keeps the position before shuffling; beginStep needs the step that sounds there.
    const SequenceControlState& record = block->records[RhythmicStepGeneratorSubRateParams::timingRecord];
    return getSequenceControl()->shuffledStep(record.step, voices, voice, record.shuffleRow, block);
}

void TimingLane::restartGate(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    // Has to follow beginStep, because the gate is a share of the stepTimeLeft set there: a gate
    // of 50 with 24 clocks left gives 12 clocks. At 100 the gate and the step run out together.
    TimingLaneState& state = block->timing;
    state.gateProgress = 0.0f;
    state.gateReleaseLevel = 0.0f;
    state.gateLength = static_cast<float>(static_cast<double>(gateValue(voices, voice, block)) * 0.01
                                          * state.stepTimeLeft);
    state.gateTimeLeft = state.gateLength;
}

void TimingLane::startVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                            bool force)
{
    TimingLaneState& state = block->timing;
    const bool tempo = getMode() == modeTempo;
    const double master = generator != nullptr ? generator->masterDuration(voices, voice, getMode()) : 0.0;
    // Added and not assigned, so that the overshoot of a master duration that has just run out is
    // carried over: -0.01 plus 96 gives 95.99.
    state.masterTimeLeft += master;
    if (tempo)
    {
        const Clock clock = readClock(*block);
        // Whole and fraction are kept apart because a single float would lose the fraction at
        // large positions. applySwing measures its grid from this point, and so do voices that
        // align to this one.
        const double whole = std::floor(clock.position);
        state.startPositionWhole = saturate(whole);
        state.startPositionFraction = static_cast<float>(clock.position - whole);
    }
    state.masterLength = state.masterTimeLeft;
    const RhythmicStepGeneratorSubRateParams* source = block->syncSource;
    // Aligns only to the started block of another owner. Two voices that start in the same frame
    // need no alignment.
    const bool align = !force && source != nullptr && source->owner != block->owner && source->started != 0
                       && source->startFrame != block->startFrame;
    beginStep(resolvedPosition(voices, voice, block), voices, voice, block, align);
    restartGate(voices, voice, block);
}

void TimingLane::restartStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    // The gate runs on unchanged here; startVoice restarts it as well.
    beginStep(resolvedPosition(voices, voice, block), voices, voice, block, false);
}

// Finds the step that will follow and passes over steps whose probability fails. Each skip moves
// the record on, and the skipped length is returned in skip so that the current step is extended
// over the gap: skipped steps of 24 and 12 clocks add 36, times the speed factor.
template <bool tempo>
inline int TimingLane::probeNextStep(const VoiceVectorView* voices, int voice,
                                     RhythmicStepGeneratorSubRateParams* block, double& skip)
{
    SequenceControl& control = *getSequenceControl();
    SequenceControlState& record = block->records[RhythmicStepGeneratorSubRateParams::timingRecord];
    TimingStepList& steps = getStepListObject();
    skip = 0.0;
    const auto lookAhead = [&] {
        return control.resolveStep(record.step, voices, voice, block, &record.shuffleRow, record);
    };
    const auto skipped = [&](int index) {
        const int probability = steps.stepProbability(index, voices, voice);
        // Probability 0 is decided without a draw, so such a step uses up no random number.
        if (probability == 0)
            return true;
        return !SequenceControlledStepList::passesProbability(block->drawRandom(), probability);
    };
    int next = lookAhead();
    // At most two steps are skipped and the third is taken untested, so the search ends even if no
    // step would pass.
    for (int test = 0; test < 2; ++test)
    {
        const TimingStep* step = steps.getStep(next);
        if (step == nullptr || !skipped(next))
            break;
        skip += stepLength(*step, voices, voice, tempo);
        control.advance(voices, voice, block, record, &record.shuffleRow);
        next = lookAhead();
    }
    // The speed only scales a skipped length (it is finite and positive).
    if (skip != 0.0)
        skip *= speedFactor(voices, voice, tempo);
    return next;
}

void TimingLane::applySwing(const TimingStep& step, double skip, const VoiceVectorView* voices, int voice,
                            TimingLaneState& state, const Clock& clock)
{
    const int unit = swingUnitOfResolution(voiceValue(swingResolution, voices, voice));
    // The step's place in clocks since the start. A step begins early by half the crossfade into
    // it, so that half is added back. crossfadeOutLength still belongs to the previous step here,
    // which is why swing has to be applied before computeStepTiming.
    const double grid = static_cast<double>(static_cast<float>(static_cast<float>(state.crossfadeOutLength * 0.5)
                                                               * clock.rate))
                        + clock.position + static_cast<double>(state.swingOffset)
                        - static_cast<double>(state.startPositionWhole)
                        - static_cast<double>(state.startPositionFraction);
    const int32_t onGrid = saturate(static_cast<double>(std::round(static_cast<float>(grid))));
    const double length = stepLength(step, voices, voice, true);
    // Counts in quarter clocks so that a length of 2.25 stays whole. The test finds steps that end
    // an odd number of units after the start. With unit 12, a 12-clock step at 0 gives (12 + 12) *
    // 4 = 96, a multiple of 96, and is swung; a 24-clock step gives 144 and is not.
    const int64_t quarters = static_cast<int64_t>((length + skip + onGrid + unit) * 4.0);
    if (quarters % (8 * unit) == 0)
    {
        // Swing 50 with unit 12 gives 2 clocks. This step grows by them and the next one shrinks
        // by them, so the pair keeps its length.
        const float shift = static_cast<float>(voiceValue(swing, voices, voice)) * static_cast<float>(unit)
                            * (1.0f / 300.0f);
        state.swingOffset += shift;
        state.nextSwingOffset = -shift;
    }
}

// Step a is the one that begins and b the one after it. b is needed because swing moves the border
// between them and the crossfade has to fit into both. la and lb are lengths in the mode's own
// unit, while ga and gb are in ticks, the unit of the crossfades.
template <bool tempo>
inline void TimingLane::computeStepTiming(const TimingStep& a, const TimingStep& b, double skip,
                                          const VoiceVectorView* voices, int voice, TimingLaneState& state,
                                          const Clock& clock)
{
    const double e = speedFactor(voices, voice, tempo);
    const double rate = atLeastSmallest(clock.rate);

    // The way out of the last step is now the way into this one, so these moves must come before
    // the outgoing values are computed again below.
    state.crossfadeInLength = state.crossfadeOutLength;
    state.fadeOutShape = state.nextFadeOutShape;
    state.fadeInShape = state.nextFadeInShape;
    // A last step that was audible fades out from full level. One that was silent, such as a rest,
    // leaves fadeOutLevel as it stands.
    if (state.fadeInLevel > 0.0f)
        state.fadeOutLevel = 1.0f;
    state.fadeInLevel = 0.0f;
    state.crossfadeClocksPerTick = clock.rate;

    double la = stepLength(a, voices, voice, tempo);
    double lb = stepLength(b, voices, voice, tempo);
    double ga = la;
    double gb = lb;
    if (tempo)
    {
        // Swing leaves a step at least one clock and takes what is lacking from its neighbour. A
        // length of 2 with an offset of -1.5 would leave 0.5, so the offset becomes -1 and the
        // next one loses 0.5.
        if (state.swingOffset + la < 1.0)
        {
            const float excess = static_cast<float>(state.swingOffset + la - 1.0);
            state.swingOffset -= excess;
            state.nextSwingOffset += excess;
        }
        // The same check for the following step, with this step paying the difference.
        if (state.nextSwingOffset + lb < 1.0)
        {
            const float excess = static_cast<float>(state.nextSwingOffset + lb - 1.0);
            state.nextSwingOffset -= excess;
            state.swingOffset += excess;
        }
        // Clocks divided by clocks per tick give ticks: 24 clocks at 0.064 are 375 ticks.
        ga = (la + state.swingOffset) / rate;
        gb = (state.nextSwingOffset + lb) / rate;
    }
    ga *= e;
    gb *= e;

    // Stays 0 when the crossfade type is neither time nor tempo.
    double crossfade = 0.0;
    const int32_t type = getCrossfadeType();
    if (type == xFadeTime)
        crossfade = a.crossfadeTime(voices, voice);
    else if (type == xFadeTempo)
        crossfade = static_cast<double>(clocksOfNoteLength(a.crossfadeNote(voices, voice))) / rate
                    * a.crossfadeNoteMultiplier(voices, voice);
    crossfade *= e;

    // The incoming crossfade may take twice the shorter step less 12 ticks: for steps of 20 and 30
    // ticks that is 28. With a step of 6 ticks or less there is no crossfade in.
    const double limit = std::max(2.0 * std::min(ga, gb) - 12.0, 0.0);
    if (state.crossfadeInLength > limit)
        state.crossfadeInLength = saturate(limit);
    // The outgoing crossfade gets at most what both steps leave after the incoming one: 20 and 30
    // ticks with 28 incoming leave 22, even if the step asks for more.
    const double outgoing = std::min(std::max(ga + gb - state.crossfadeInLength, 0.0), crossfade);
    state.crossfadeOutLength = saturate(outgoing);

    if (state.crossfadeInLength != 0 && (generator == nullptr || generator->readsFadeLevels()))
    {
        state.crossfadeActive = true;
        state.crossfadeTicksLeft = state.crossfadeInLength;
    }
    else
    {
        // Without a crossfade, or when the generator does not read the fade levels, the new step
        // takes over at full level at once.
        state.fadeOutLevel = 0.0f;
        state.fadeInLevel = 1.0f;
    }

    if (tempo)
    {
        // Half the incoming crossfade is added to the step and half the outgoing one is given to
        // the next. 24 clocks with nothing incoming and 100 ticks outgoing at 0.064 and ratio 1
        // give 24 - 3.2 = 20.8. skip already contains the speed factor and is therefore added
        // outside it.
        const double t = std::max(
            ((state.crossfadeInLength - state.crossfadeOutLength) * clock.rate * 0.5 + la + state.swingOffset) * e
                + skip,
            0.0);
        // Added to what the last step left over, which is often slightly below 0, so that errors
        // of part of a tick do not pile up along the sequence.
        state.stepTimeLeft += t;
        // A crossfade must not outlast its step. It is counted in ticks and the step in clocks,
        // hence the rate.
        if (state.crossfadeTicksLeft * clock.rate > state.stepTimeLeft)
            state.crossfadeTicksLeft = saturate(state.stepTimeLeft / rate);
    }
    else
    {
        // The same sum in ticks: a length of 100 with an outgoing crossfade of 20 gives 90. The
        // speed factor is already in ga.
        const double t = std::max((state.crossfadeInLength - outgoing) * 0.5 + ga + skip, 0.0);
        state.stepTimeLeft += t;
        if (state.crossfadeTicksLeft > state.stepTimeLeft)
            state.crossfadeTicksLeft = saturate(state.stepTimeLeft);
    }
    state.stepLength = state.stepTimeLeft;
    // Held back for the next call, which uses them for the crossfade out of step a. The stored
    // hundredths become a fraction: -50 gives -0.5.
    state.nextFadeOutShape = static_cast<float>(a.getFadeOutShape().getStoredValue()) / 100.0f;
    state.nextFadeInShape = static_cast<float>(a.getFadeInShape().getStoredValue()) / 100.0f;
}

// Moves the step onto a 12-clock grid counted from the start of the sync source and takes over the
// source's master time. It corrects the finished stepTimeLeft and stepLength, so it has to run
// after computeStepTiming. The caller makes sure that syncSource is set.
void TimingLane::alignToSyncSource(RhythmicStepGeneratorSubRateParams* block)
{
    TimingLaneState& state = block->timing;
    const RhythmicStepGeneratorSubRateParams& source = *block->syncSource;
    state.masterTimeLeft = source.timing.masterTimeLeft;
    state.masterLength = source.timing.masterLength;
    const double since = state.stepStartPosition
                         - (static_cast<double>(source.timing.startPositionWhole)
                            + static_cast<double>(source.timing.startPositionFraction));
    const int64_t fixed = static_cast<int64_t>(std::llround(since * 4294967296.0));
    // The shift rounds towards minus infinity and the fraction is positive, so positions before
    // the source's start work too: -0.5 gives whole -1, which becomes 11, and fraction 0.5.
    int64_t whole = (fixed >> 32) % 12;
    if (whole < 0)
        whole += 12;
    const double fraction = static_cast<double>(static_cast<uint32_t>(fixed)) * twoToMinus32;
    const double remaining = 12.0 - (static_cast<double>(whole) + fraction);
    // Less than half a grid unit late: the step starts now and loses the time it missed. 26.5
    // clocks after the source's start 9.5 remain to the next grid point, so 2.5 come off the step.
    if (remaining > 6.0 && remaining < state.stepTimeLeft)
    {
        state.followDelay = 0.0;
        state.stepLength -= 12.0 - remaining;
        state.stepTimeLeft -= 12.0 - remaining;
    }
    else
    {
        // Otherwise the voice waits for the next grid point. 21 clocks after the source's start
        // the delay is 3, and the step ends 3 clocks later as well, so that its sounding part
        // keeps its length.
        state.followDelay = remaining;
        state.stepTimeLeft += remaining;
        state.stepLength += remaining;
        if (generator != nullptr)
            generator->applySampleLane(block);
    }
}

void TimingLane::beginStep(int index, const VoiceVectorView* voices, int voice,
                           RhythmicStepGeneratorSubRateParams* block, bool align)
{
    // Chooses the mode once; below this point it is a template argument and is not tested again.
    if (getMode() == modeTempo)
        beginStepIn<true>(index, voices, voice, block, align);
    else
        beginStepIn<false>(index, voices, voice, block, align);
}

template <bool tempo>
inline void TimingLane::beginStepIn(int index, const VoiceVectorView* voices, int voice,
                                    RhythmicStepGeneratorSubRateParams* block, bool align)
{
    TimingLaneState& state = block->timing;
    // Counts up even if the index turns out to name no step.
    state.stepCounter += 1;
    const TimingStep* step = getStep(index);
    if (step == nullptr)
        return;
    // Noted before the look-ahead, which may move the record beyond the step that sounds.
    state.soundingStep = index;
    double skip = 0.0;
    const int next = probeNextStep<tempo>(voices, voice, block, skip);
    const TimingStep* following = getStep(next);
    if (following == nullptr)
        return;
    // Time mode reads the clock just to convert a crossfade given as a note length.
    const Clock clock = tempo || getCrossfadeType() == xFadeTempo ? readClock(*block) : Clock();
    if (tempo)
    {
        state.stepStartPosition = clock.position;
        // The shift handed over by the last step becomes this step's own, and applySwing may then
        // add to it.
        state.swingOffset = state.nextSwingOffset;
        state.nextSwingOffset = 0.0f;
        applySwing(*step, skip, voices, voice, state, clock);
    }
    computeStepTiming<tempo>(*step, *following, skip, voices, voice, state, clock);
    // A rest is silent from its first tick on.
    if (step->stepType() == TimingStep::stepRest)
        state.fadeInLevel = 0.0f;
    if (tempo && align && block->syncSource != nullptr)
        alignToSyncSource(block);
    const SequenceControlState& record = block->records[RhythmicStepGeneratorSubRateParams::timingRecord];
    if (const TimingStep* consumed = getStep(record.step))
    {
        // Caches the stored values of the record's step, since that is the step whose values
        // refreshStepDuration compares. After a skip this is not the sounding step, and caching
        // that one instead would look like an edit on the next tick.
        state.cachedDuration =
            tempo ? consumed->storedDurationNote() : consumed->storedDurationTime();
        state.cachedMultiplier = consumed->storedDurationMultiplier();
    }
}

// Only a gate step can hold. It does so while the voice has not been released, and without a
// generator for good.
bool TimingLane::stepHolds(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    const TimingStep* step = getStep(block->timing.soundingStep);
    if (step == nullptr || step->stepType() != TimingStep::stepGate)
        return false;
    if (generator == nullptr || !generator->hasVoiceReleased(voices, voice))
        return true;
    SequenceControlState& record = block->records[RhythmicStepGeneratorSubRateParams::timingRecord];
    // After the release it holds on only if the look-ahead leads back to the same position.
    return getSequenceControl()->resolveStep(record.step, voices, voice, block, nullptr, record) == record.step;
}

TimingLane::BlockReads TimingLane::readsForBlock() const
{
    return readsForBlock(generator != nullptr && generator->usesMaster());
}

bool TimingLane::tickInsideStep(RhythmicStepGeneratorSubRateParams& block, BlockReads& reads) const
{
    return runInsideStep(block, reads, 1, nullptr) == 1;
}

// Returns how many of the count ticks were run. The first one it cannot run is left to the caller
// with nothing changed. views may be null; otherwise it receives one entry for each tick run.
int TimingLane::runInsideStep(RhythmicStepGeneratorSubRateParams& block, BlockReads& reads, int count,
                              TimingLaneState::LaneView* views) const
{
    // The checks come first: a tick that leaves this path has changed
    // nothing. Those before the loop hold for every tick inside the step.
    if (reads.usesMaster)
        return 0;
    const bool tempo = reads.tempo;
    // reads can be shared by several blocks, so the clock is read again only when a block uses
    // another clock index.
    if ((tempo || reads.tempoCrossfade) && reads.clockIndex != block.clockIndex)
    {
        // Reading the clock changes nothing of the block: the first tick of
        // a block stays inline too.
        reads.clock = readClock(block);
        reads.clockIndex = block.clockIndex;
    }
    TimingLaneState& state = block.timing;
    // A running delay is counted down by followClock, which this path does not call.
    if (tempo && state.followDelay > 0.0)
        return 0;
    if (!isStepSteady(block, reads))
        return 0;
    const double tick = tempo ? reads.clock.perTick : 1.0;
    // The bulk run takes the ticks it can; those it refuses, such as ticks within a crossfade, go
    // through the loop below one at a time.
    int done = tempo ? runSteadyTicks<true>(state, reads, tick, count, views)
                     : runSteadyTicks<false>(state, reads, tick, count, views);
    for (; done < count; ++done)
    {
        const double timeLeft = state.stepTimeLeft - tick;
        // The tick that ends the step is not run here, because leaveStep has to choose what comes
        // next.
        if (!(timeLeft > 0.0))
            break;
        const bool gateOpen = state.gateProgress < 1.0f;
        const float gateLeft = state.gateTimeLeft - static_cast<float>(tick);
        // A gate about to end may hold or may have to be reported to the generator, and tickGate
        // decides that.
        if (gateOpen && !(gateLeft > 0.0f))
            break;

        double elapsed = 0.0;
        if (tempo)
        {
            // If the clock has jumped back, the step's start follows it, so the elapsed time
            // cannot become negative.
            if (state.stepStartPosition > reads.clock.position)
                state.stepStartPosition = reads.clock.position;
            elapsed = reads.clock.position - state.stepStartPosition;
        }
        state.masterTimeLeft -= tick;
        state.stepTimeLeft = timeLeft;
        // The view from the values the tick computed: a read of the fields
        // just written would wait for them.
        const float gateProgress = tickGateInsideStep(state, gateOpen, gateLeft, !tempo || elapsed > 1.0 / 48000.0);
        const float stepProgress = finishTickInsideStep(state, reads, reads.soundingRest);
        if (views != nullptr)
            views[done] = {stepProgress, gateProgress};
    }
    return done;
}

template <bool tempo>
int TimingLane::runSteadyTicks(TimingLaneState& state, const BlockReads& reads, double tick, int count,
                               TimingLaneState::LaneView* views)
{
    // The ticks of runInsideStep while no crossfade runs and the gate does
    // not change from open to closed, on local copies of the state: the
    // same operations in the same order, no field read back after a write.
    // The step's inverse length, which the first tick computes when it is
    // stale, is computed before it: the length does not change meanwhile.
    if (state.crossfadeActive || !(state.stepLength > 0.0))
        return 0;
    // stepLengthInverted is the length for which the cached inverse was computed, so a changed
    // stepLength is noticed here without a separate flag.
    const bool stale = state.stepLength != state.stepLengthInverted;
    const double inverse = stale ? 1.0 / state.stepLength : state.stepLengthInverse;
    return state.gateProgress < 1.0f ? runOpenGateTicks<tempo>(state, reads, tick, count, views, inverse, stale)
                                     : runClosedGateTicks<tempo>(state, reads, tick, count, views, inverse, stale);
}

template <bool tempo>
int TimingLane::runOpenGateTicks(TimingLaneState& state, const BlockReads& reads, double tick, int count,
                                 TimingLaneState::LaneView* views, double inverse, bool stale)
{
    const double position = reads.clock.position;
    const float gateLength = state.gateLength;
    double stepTimeLeft = state.stepTimeLeft;
    double masterTimeLeft = state.masterTimeLeft;
    double stepStartPosition = state.stepStartPosition;
    float gateTimeLeft = state.gateTimeLeft;
    float gateProgress = state.gateProgress;
    float stepProgress = state.stepProgress;
    int done = 0;
    for (; done < count; ++done)
    {
        // The new times are tested before a local is changed, so a refused tick leaves no trace in
        // the values stored after the loop.
        const double timeLeft = stepTimeLeft - tick;
        const float gateLeft = gateTimeLeft - static_cast<float>(tick);
        // A progress that rounds to 1 closes the gate for the next tick.
        if (!(timeLeft > 0.0) || !(gateProgress < 1.0f) || !(gateLeft > 0.0f))
            break;
        double elapsed = 0.0;
        if (tempo)
        {
            if (stepStartPosition > position)
                stepStartPosition = position;
            elapsed = position - stepStartPosition;
        }
        masterTimeLeft -= tick;
        stepTimeLeft = timeLeft;
        gateTimeLeft = gateLeft;
        // A gate of 100 with 75 left stands at 0.25. In tempo mode the progress waits until the
        // clock has moved on from the step's start.
        if ((!tempo || elapsed > 1.0 / 48000.0) && gateLength > 0.0f)
            gateProgress = 1.0f - gateLeft / gateLength;
        // Multiplying by the inverse saves a division on each tick: a step of 24 with 6 left
        // stands at 0.75.
        stepProgress = static_cast<float>(1.0 - stepTimeLeft * inverse);
        if (views != nullptr)
            views[done] = {stepProgress, gateProgress};
    }
    // No tick was run, so the state, including the cached inverse, must stay untouched.
    if (done == 0)
        return 0;
    if (stale)
    {
        state.stepLengthInverse = inverse;
        state.stepLengthInverted = state.stepLength;
    }
    state.stepTimeLeft = stepTimeLeft;
    state.masterTimeLeft = masterTimeLeft;
    state.stepStartPosition = stepStartPosition;
    state.gateTimeLeft = gateTimeLeft;
    state.gateProgress = gateProgress;
    state.stepProgress = stepProgress;
    // The loop does not use this level, so setting it once after the last tick is enough.
    if (reads.soundingRest)
        state.fadeInLevel = 0.0f;
    return done;
}

template <bool tempo>
int TimingLane::runClosedGateTicks(TimingLaneState& state, const BlockReads& reads, double tick, int count,
                                   TimingLaneState::LaneView* views, double inverse, bool stale)
{
    const double position = reads.clock.position;
    const bool soundingRest = reads.soundingRest;
    // A closed gate does not progress, so the views repeat this value.
    const float gateProgress = state.gateProgress;
    double stepTimeLeft = state.stepTimeLeft;
    double masterTimeLeft = state.masterTimeLeft;
    double stepStartPosition = state.stepStartPosition;
    float releaseLevel = state.gateReleaseLevel;
    float fadeOutLevel = state.fadeOutLevel;
    float fadeInLevel = state.fadeInLevel;
    float stepProgress = state.stepProgress;
    int done = 0;
    for (; done < count; ++done)
    {
        const double timeLeft = stepTimeLeft - tick;
        if (!(timeLeft > 0.0))
            break;
        if (tempo && stepStartPosition > position)
            stepStartPosition = position;
        masterTimeLeft -= tick;
        stepTimeLeft = timeLeft;
        // tickGateInsideStep of a closed gate, then finishStepProgress.
        if (releaseLevel > 0.0f)
        {
            // From the 0.67 set at the gate's end the release goes to 0.33 and then to 0. The
            // levels are multiplied by it on each tick, so 0.67 becomes about 0.22 and then 0.
            releaseLevel = std::max(releaseLevel - 0.34f, 0.0f);
            fadeOutLevel *= releaseLevel;
            fadeInLevel *= releaseLevel;
        }
        stepProgress = static_cast<float>(1.0 - stepTimeLeft * inverse);
        if (soundingRest)
            fadeInLevel = 0.0f;
        if (views != nullptr)
            views[done] = {stepProgress, gateProgress};
    }
    if (done == 0)
        return 0;
    if (stale)
    {
        state.stepLengthInverse = inverse;
        state.stepLengthInverted = state.stepLength;
    }
    state.stepTimeLeft = stepTimeLeft;
    state.masterTimeLeft = masterTimeLeft;
    state.stepStartPosition = stepStartPosition;
    state.gateReleaseLevel = releaseLevel;
    state.fadeOutLevel = fadeOutLevel;
    state.fadeInLevel = fadeInLevel;
    state.stepProgress = stepProgress;
    return done;
}

// A negative done means that the steady run has still to be made. Otherwise that many ticks have
// been run already and the loop continues behind them.
int TimingLane::ticksInsideStepFrom(RhythmicStepGeneratorSubRateParams& block, BlockReads& reads, int count,
                                    TimingLaneState::LaneView* views, int done) const
{
    if (!reads.plainTime)
        return runInsideStep(block, reads, count, views);
    // The ticks on local copies of the state, as tickTimeInsideStep runs
    // them; a tick they leave (a crossfade, a step without a length) one by one.
    if (!isStepSteady(block, reads))
        return 0;
    if (done < 0)
        done = runSteadyTicks<false>(block.timing, reads, 1.0, count, views);
    // views is written here without a null test, so the plain-time path needs an array with room
    // for count entries.
    while (done < count && tickTimeInsideStep<false>(block, reads))
        views[done++] = block.timing.laneView();
    return done;
}

void TimingLane::advanceVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
{
    // A voice advanced on its own gets fresh reads, so the clock and the step are looked up for
    // this call.
    BlockReads reads = readsForBlock();
    advanceVoice(voices, voice, block, reads);
}

// --- Out-of-line advance -----------------------------------------------------------------------

// Tempo mode: a follow delay counts down (silent until it ends), the step's
// start follows the clock back; the time elapsed in the step.
inline double TimingLane::followClock(TimingLaneState& state, const Clock& clock, double tick)
{
    if (state.followDelay > 0.0)
    {
        // The tick that uses up the delay opens the level at once: with 0.05 clocks left, a tick
        // of 0.064 ends it.
        state.followDelay -= tick;
        if (state.followDelay > 0.0)
        {
            state.fadeOutLevel = 0.0f;
            state.fadeInLevel = 0.0f;
        }
        else
            state.fadeInLevel = 1.0f;
    }
    if (state.stepStartPosition > clock.position)
        state.stepStartPosition = clock.position;
    return clock.position - state.stepStartPosition;
}

// An edited duration of the current step takes effect at once: its length and gate again.
inline void TimingLane::refreshStepDuration(const TimingStep& current, const VoiceVectorView* voices, int voice,
                                            RhythmicStepGeneratorSubRateParams* block, bool tempo)
{
    TimingLaneState& state = block->timing;
    const int32_t duration = tempo ? current.storedDurationNote() : current.storedDurationTime();
    const int32_t multiplier = current.storedDurationMultiplier();
    // Compares stored numbers, so a change by modulation alone does not set the step's time again.
    // Both caches are renewed below, otherwise the step would start over on each tick and never
    // end.
    if (duration != state.cachedDuration || multiplier != state.cachedMultiplier)
    {
        state.stepTimeLeft = tempo ? stepLength(current, voices, voice, true)
                                   : static_cast<double>(current.durationTime(voices, voice));
        state.gateLength = static_cast<float>(gateValue(voices, voice, block) * state.stepTimeLeft * 0.01);
        state.gateTimeLeft = state.gateLength;
        state.cachedDuration = duration;
        state.cachedMultiplier = multiplier;
    }
}

// The master duration runs down; the generator restarts when it ends. In
// tempo mode the step holds for its last tick, and a restart ends the tick.
inline TimingLane::MasterTick TimingLane::tickMaster(const VoiceVectorView* voices, int voice,
                                                     RhythmicStepGeneratorSubRateParams* block, bool tempo,
                                                     double tick)
{
    TimingLaneState& state = block->timing;
    MasterTick result = MasterTick::run;
    state.masterTimeLeft -= tick;
    if (generator != nullptr && generator->usesMaster())
    {
        if (tempo)
        {
            // Less than one tick remains. With a tick of 0.064 and 0.05 left the step is held, and
            // the next tick brings -0.014 and the restart. A step begun in between would be cut
            // off at once.
            if (state.masterTimeLeft < tick)
                result = MasterTick::hold;
            if (state.masterTimeLeft <= 0.017)
            {
                generator->restartAtMasterDuration(voices, voice, block);
                // Tells the caller to stop this tick, because the countdown below would otherwise
                // already act on the restarted run.
                return MasterTick::restarted;
            }
        }
        else if (state.masterTimeLeft <= 0.0)
            generator->restartAtMasterDuration(voices, voice, block);
    }
    return result;
}

// Inside the step: the gate runs down and ends (unless the step holds), then
// its release fades the levels.
inline void TimingLane::tickGate(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                                 BlockReads& reads, double tick, double elapsed)
{
    TimingLaneState& state = block->timing;
    const bool tempo = reads.tempo;
    if (state.gateProgress < 1.0f)
    {
        state.gateTimeLeft -= static_cast<float>(tick);
        if (state.gateTimeLeft > 0.0f)
        {
            if ((!tempo || elapsed > 1.0 / 48000.0) && state.gateLength > 0.0f)
                state.gateProgress = 1.0f - state.gateTimeLeft / state.gateLength;
        }
        else
        {
            // A held step keeps its gate open. Nothing else is updated on this tick, and the
            // question is asked again on the next.
            if (stepHolds(voices, voice, block))
            {
                if (!tempo)
                    state.gateTimeLeft = 0.0f;
                return;
            }
            state.gateProgress = 1.0f;
            // A gate of 100 or more is not reported, since it lasts as long as the step itself.
            if (gateValue(voices, voice, block) < 100 && generator != nullptr)
                generator->notifyGateEnd(voices, voice, block);
            // A crossfade still running stops where it is, and the release brings both levels down
            // from there.
            state.crossfadeActive = false;
            state.gateReleaseLevel = 0.67f;
            state.fadeOutLevel *= 0.67f;
            state.fadeInLevel *= 0.67f;
        }
    }
    else if (state.gateReleaseLevel > 0.0f)
    {
        state.gateReleaseLevel = std::max(state.gateReleaseLevel - 0.34f, 0.0f);
        state.fadeOutLevel *= state.gateReleaseLevel;
        state.fadeInLevel *= state.gateReleaseLevel;
    }

    finishTickInsideStep(state, reads, isSoundingStepRest(block));
}

// The step's time is up: it holds, the sequence ends (fading out), or the
// next step begins (the solo step when one is set).
inline void TimingLane::leaveStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                                bool tempo)
{
    TimingLaneState& state = block->timing;
    SequenceControl& control = *getSequenceControl();
    SequenceControlState& record = block->records[RhythmicStepGeneratorSubRateParams::timingRecord];
    // Asked before the end of the sequence is tested, so a held gate step goes on sounding even as
    // the last step.
    if (stepHolds(voices, voice, block))
    {
        // Tempo mode adds a whole length, which keeps the step's end in time with the clock: a
        // length of 24 with -0.02 left gives 23.98. Time mode stays at 0 and asks again on the
        // next tick.
        if (tempo)
            state.stepTimeLeft += state.stepLength;
        else
            state.stepTimeLeft = 0.0;
        return;
    }
    // The record is not moved on, so the following ticks come back here while the level falls from
    // 1 to 0.66, 0.32 and 0.
    if (record.repeatsLeft <= 0 && record.step >= control.endStep(voices, voice))
    {
        state.fadeOutLevel = 0.0f;
        state.fadeInLevel = std::max(state.fadeInLevel - 0.34f, 0.0f);
        return;
    }
    int next = 0;
    const int solo = control.soloStep();
    if (solo != -1)
    {
        // A solo index beyond the last step is brought back to it. The record is set as well, so
        // that the look-ahead starts from the solo step.
        next = std::min(solo, control.stepCount() - 1);
        record.step = next;
    }
    else
        next = control.advance(voices, voice, block, record, &record.shuffleRow);
    // The master sequence moves before the new step begins, and the generator hears of the step
    // afterwards, when its times are set.
    if (generator != nullptr)
        generator->advanceMasterStep(voices, voice, block, nullptr);
    beginStep(next, voices, voice, block, false);
    if (generator != nullptr)
        generator->onTimingStep(voices, voice, block);
    restartGate(voices, voice, block);
}

void TimingLane::tickKeepingSteps(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams& block,
                                  BlockReads& reads)
{
    // advanceVoiceOutOfLine's steps that apply: the steady step's duration
    // is as cached and there is no master to end.
    TimingLaneState& state = block.timing;
    // Fits time mode alone: one tick is 1.0, and without a clock the elapsed time is passed as 0.
    state.masterTimeLeft -= 1.0;
    state.stepTimeLeft -= 1.0;
    tickGate(voices, voice, &block, reads, 1.0, 0.0);
}

void TimingLane::advanceVoiceOutOfLine(const VoiceVectorView* voices, int voice,
                                       RhythmicStepGeneratorSubRateParams* block, BlockReads& reads)
{
    // The step may move from here on: the next inline tick looks again.
    reads.forgetStep();
    TimingStepList& steps = getStepListObject();
    // Without steps, or before the voice has started, there is nothing to count.
    if (steps.getStepCount() == 0 || block == nullptr || block->started == 0)
        return;
    TimingLaneState& state = block->timing;
    SequenceControlState& record = block->records[RhythmicStepGeneratorSubRateParams::timingRecord];
    const bool tempo = reads.tempo;
    const bool tempoCrossfade = reads.tempoCrossfade;
    if ((tempo || tempoCrossfade) && reads.clockIndex != block->clockIndex)
    {
        reads.clock = readClock(*block);
        reads.clockIndex = block->clockIndex;
    }
    const Clock clock = tempo || tempoCrossfade ? reads.clock : Clock();
    const double tick = tempo ? clock.perTick : 1.0;
    const double elapsed = tempo ? followClock(state, clock, tick) : 0.0;

    if (record.step >= steps.getStepCount())
    {
        // The list has become shorter than the record's position, for example position 7 with 4
        // steps left. A present step is looked up and begun, and the tick ends there.
        record.step = getSequenceControl()->currentStep(voices, voice, block, nullptr, true);
        beginStep(resolvedPosition(voices, voice, block), voices, voice, block, false);
        return;
    }
    // Comes before the countdown, so that an edited length already loses this tick.
    if (const TimingStep* current = steps.getStep(record.step))
        refreshStepDuration(*current, voices, voice, block, tempo);

    const MasterTick master = tickMaster(voices, voice, block, tempo, tick);
    if (master == MasterTick::restarted)
        return;
    state.stepTimeLeft -= tick;
    // During a master hold the gate path runs even if the step's time is up, so no further step
    // begins before the restart.
    if (state.stepTimeLeft > 0.0 || master == MasterTick::hold)
        tickGate(voices, voice, block, reads, tick, elapsed);
    else
        leaveStep(voices, voice, block, tempo);
}

} // namespace Calypter
