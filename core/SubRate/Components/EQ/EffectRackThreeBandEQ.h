#pragma once

#include "SubRate/Components/EQ/ThreeBandEQ.h"

namespace Calypter
{

/** The equaliser of an effect rack: "EQ" with modulatable parameters and
    "Mid Freq" as its child, corners 80 Hz and 10000 Hz, mid frequency
    3200 Hz, gains within +-18 dB. */
class EffectRackThreeBandEQ : public ThreeBandEQ
{
public:
    EffectRackThreeBandEQ(Context* context, OwnerTrack* ownerTrack)
        : ThreeBandEQ("EQ", context, ownerTrack, true, true, 80.0f, 3200.0f, 10000.0f, 18.0f)
    {
    }
};

} // namespace Calypter
