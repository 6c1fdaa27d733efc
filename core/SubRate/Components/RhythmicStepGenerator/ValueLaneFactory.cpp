/*
 * Turns a lane type number into a newly allocated lane object, named from the placeholder's name
 * table. Most types map straight to a class; the sample lane goes through a function pointer that
 * another layer installs at run time, with a placeholder standing in until then.
 */
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneFactory.h"

#include "SubRate/Components/RhythmicStepGenerator/FixedModPitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModQuoxPitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModQuoxSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModStepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLanePlaceholder.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"

#include <atomic>

namespace Calypter
{
namespace ValueLaneFactory
{
namespace
{

// One pointer for the whole process, atomic because it may be installed on one thread while create
// reads it on another.
std::atomic<SampleLaneCreator> sampleLaneCreator{nullptr};

} // namespace

void setSampleLaneCreator(SampleLaneCreator creator)
{
    sampleLaneCreator.store(creator);
}

// Type 7 has no case of its own and reaches the default along with 0 to 2 and unknown numbers, so
// the result is never null for them.
RhythmicStepGeneratorLaneBase* create(int32_t type, int laneIndex, bool loopRangeOnly)
{
    const char* name = ValueLanePlaceholder::objectNameOfType(type);
    switch (type)
    {
    case 4: return new PitchLane(name, laneIndex, loopRangeOnly);
    case 5: return new StepSeqLane(name, laneIndex, loopRangeOnly);
    case 6: return new VectorEGLane(name, laneIndex, loopRangeOnly);
    case 8: return new PulseWidthLane(name, laneIndex, loopRangeOnly);
    case 9: return new ShapeLane(name, laneIndex, loopRangeOnly);
    case 10: return new FixedModPitchLane(name, laneIndex, loopRangeOnly);
    case 11: return new FixedModStepSeqLane(name, laneIndex, loopRangeOnly);
    case 12: return new FixedModQuoxSeqLane(name, laneIndex, loopRangeOnly);
    case 13: return new FixedModQuoxPitchLane(name, laneIndex, loopRangeOnly);
    case 3:
        // Loaded once into a local, so the pointer tested is the pointer called even if it is
        // exchanged meanwhile. Placeholders already handed out are not replaced by a later
        // install.
        if (SampleLaneCreator creator = sampleLaneCreator.load())
            return creator(name, laneIndex, loopRangeOnly);
        return new ValueLanePlaceholder(name, laneIndex, loopRangeOnly, type);
    default: return new VolumeLane(name, laneIndex, loopRangeOnly);
    }
}

} // namespace ValueLaneFactory
} // namespace Calypter
