#pragma once

#include "Performance/Oscillators/WaveSequencerBase.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** The wave sequencer of a wave-sequence velocity layer: one Sample, Pitch,
    Shape, Gate, Step Seq and Volume lane, no trigger. Threads: as the base. */
class XR9WaveSequencer : public WaveSequencerBase
{
public:
    /** layerIndex: the layer's index, which is also the modulation source's index. */
    XR9WaveSequencer(const std::string& name, int32_t layerIndex);
    ~XR9WaveSequencer() override;

    int32_t getLayerIndex() const { return getSourceIndex(); }
};

} // namespace Calypter
