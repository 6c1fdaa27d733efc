/*
 * Builds a wave sequencer with a fixed set of six lanes on top of WaveSequencerBase. The
 * constructor sets the lane limits first, then appends one lane of each type, and sets the order
 * keys once the lanes are there.
 */
#include "Performance/Oscillators/XR9WaveSequencer.h"

#include <array>

namespace Calypter
{
namespace
{

/** One lane of each: Sample, Pitch, Step Sequencer, Volume, Gate, Shape. */
constexpr std::array<int32_t, RhythmicStepGeneratorLaneList::numTypes> laneLimits{0, 0, 0, 1, 1, 1, 0,
                                                                                   1, 1, 1, 0, 0, 0, 0};
// Lanes are appended in this order. A type listed twice would be appended twice.
constexpr std::array<ValueLaneType, 6> laneTypes{ValueLaneType::sample, ValueLaneType::pitch,   ValueLaneType::shape,
                                                 ValueLaneType::gate,   ValueLaneType::stepSeq, ValueLaneType::volume};
constexpr std::array<int32_t, 16> laneOrderKeys{9, 8, 7, 6, 5, 0, 1, 3, 4, 2, 0, 0, 0, 0, 0, 0};

} // namespace

XR9WaveSequencer::XR9WaveSequencer(const std::string& name, int32_t layerIndex)
    : WaveSequencerBase(name, layerIndex, false, nullptr, 1, true)
{
    getLaneList().setLaneTypeLimits(laneLimits);
    for (const ValueLaneType type : laneTypes)
        appendLaneOfType(type);
    getLaneList().setLaneOrderKeys(laneOrderKeys);
}

XR9WaveSequencer::~XR9WaveSequencer() = default;

} // namespace Calypter
