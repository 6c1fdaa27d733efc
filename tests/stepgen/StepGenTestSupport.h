/*
 * Gives the step generator tests a small stage on which to play steps without a full engine.
 * Sequence joins a step list, its control and a voice block in one context, SteppedClock supplies
 * tempo time by hand, and KindGenerator stands in where only the owner's kind or its lanes matter.
 * The block refers to the context, so it is reset against it before use and again before the end.
 */
#pragma once

#include "Context/Context.h"
#include "Context/ShufflePool.h"
#include "Engine/EngineContext.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"
#include "SubRate/Components/RhythmicStepGenerator/TempoClockReader.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStepList.h"

#include <vector>

namespace StepGenTest
{

using namespace Calypter;

inline void set(ServerObject& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

/** A tempo clock that a test moves on tick by tick. */
class SteppedClock : public TempoClockReader
{
public:
    explicit SteppedClock(int64_t perTick) : delta(perTick) {}
    TempoClockReading readTempoClock(int32_t) const override
    {
        // Positions are fixed-point numbers with 32 fraction bits: 274877907 / 4294967296 is about
        // 0.064 clocks.
        return {position, delta, static_cast<double>(delta) / 4294967296.0};
    }
    void tick() { position += delta; }
    double clocks() const { return static_cast<double>(position) / 4294967296.0; }

    int64_t position = 0;
    int64_t delta;
};

/** 120 BPM: 0.064 clocks per tick. */
constexpr int64_t advanceAt120 = 274877907;

/** A step list of n timing steps with its own sequence control and a block
    in a real context. */
struct Sequence
{
    explicit Sequence(int numSteps, bool loopRangeOnly = false)
        : control("Sequence Control", 0, false, loopRangeOnly)
    {
        steps.createChildren(0, numSteps, Object::ChangedInternallyDirect);
        control.setStepList(&steps, &steps);
        steps.setSequenceControl(&control);
        // The block has to be tied to the context before a step is asked for.
        block.reset(&context);
    }
    ~Sequence()
    {
        // The reset hands back a shuffle row the voice may still hold, while the context and its
        // pool are alive.
        block.reset(&context);
        steps.deleteChildren(0, steps.getNumChildren(), Object::ChangedInternallyDirect);
    }

    /** Start, end, loop start, loop end, repeats, loop type. */
    void range(int start, int end, int loopStart, int loopEnd, int repeats, int type = SequenceControl::loopForward)
    {
        // The end is set before the start because a start beyond the current end would be cut back
        // to it.
        if (!control.isLoopRangeOnly())
        {
            set(control.getEndStep(), end);
            set(control.getStartStep(), start);
        }
        set(control.getLoopEndStep(), loopEnd);
        set(control.getLoopStartStep(), loopStart);
        set(control.getLoopRepeatCount(), repeats);
        set(control.getLoopType(), type);
    }

    SequenceControlState& record() { return block.records[0]; }

    /** The first step, then count - 1 advances. */
    std::vector<int> play(int count)
    {
        // The first step is taken even for a count of 0 or less, so the result has at least one
        // entry.
        std::vector<int> played{steps.stepForVoice(nullptr, 0, &block)};
        while (static_cast<int>(played.size()) < count)
            played.push_back(steps.advanceWithProbability(nullptr, 0, &block));
        return played;
    }

    // Declared first and so destroyed last, after the block that was reset against it.
    EngineContext context;
    TimingStepList steps{"Step List", nullptr};
    SequenceControl control;
    RhythmicStepGeneratorSubRateParams block;
};

/** A generator that answers only its kind. */
class KindGenerator : public RhythmicStepGenerator
{
public:
    explicit KindGenerator(int32_t generatorKind)
        : RhythmicStepGenerator("Generator", 1, nullptr, false), kind(generatorKind)
    {
    }
    std::string getTypeName() const override { return "Generator"; }
    // Left empty, as the tests that use this class do not render it.
    void processSubRateBlock(const ModulationSourceData*, ModulatorBaseSubRateParams&, const FourInts&) override {}
    int32_t getDataType() const override { return 10; }
    int32_t getGeneratorKind() const override { return kind; }

private:
    int32_t kind;
};

} // namespace StepGenTest
