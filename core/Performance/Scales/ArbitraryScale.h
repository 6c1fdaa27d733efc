#pragma once

#include "Performance/Scales/ScaleImplementationBase.h"

#include <array>

namespace Calypter
{

/** One offset per MIDI note; the key is not used. */
class ArbitraryScale : public ScaleImplementationBase
{
public:
    float getPitchOffset(uint8_t note, uint8_t key) const override;
    int getScaleType() const override { return Arbitrary; }
    void writeToMessage(ZarvProtocolMessage::Scale& message) const override;
    void readFromMessage(const ZarvProtocolMessage::Scale& message) override;

private:
    std::array<float, 128> pitchOffsets{};
};

} // namespace Calypter
