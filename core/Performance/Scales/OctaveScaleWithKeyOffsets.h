#pragma once

#include "Performance/Scales/OctaveScale.h"

namespace Calypter
{

/** An octave scale with a correction per base key, subtracted from the
    pitch-class offset. */
class OctaveScaleWithKeyOffsets : public OctaveScale
{
public:
    /** Key offsets are indexed by the key modulo 12. */
    float getPitchOffset(uint8_t note, uint8_t key) const override;
    int getScaleType() const override { return OctaveWithKeyOffsets; }
    void writeToMessage(ZarvProtocolMessage::Scale& message) const override;
    void readFromMessage(const ZarvProtocolMessage::Scale& message) override;

private:
    std::array<float, 12> keyOffsets{};
};

} // namespace Calypter
