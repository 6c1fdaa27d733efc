#pragma once

#include "Performance/Scales/ScaleImplementationBase.h"

#include <array>

namespace Calypter
{

/** Twelve offsets, one per pitch class counted from the base key. */
class OctaveScale : public ScaleImplementationBase
{
public:
    float getPitchOffset(uint8_t note, uint8_t key) const override;
    int getScaleType() const override { return Octave; }
    void writeToMessage(ZarvProtocolMessage::Scale& message) const override;
    void readFromMessage(const ZarvProtocolMessage::Scale& message) override;

protected:
    std::array<float, 12> pitchOffsets{};
};

} // namespace Calypter
