#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class WaveSequencerSubRateParamsPool;

/** What the wave sequencers and the performances use of their context for the sequencers' run-time blocks. The
    engine context registers it at the start of its construction and empties the member before it deletes the
    pool (null before it is made and once torn down); a context without an engine answers an empty one.
*/
struct WaveSequenceResources
{
    static constexpr ContextRole role = ContextRole::waveSequences;

    /** The wave sequencers' run-time blocks. */
    WaveSequencerSubRateParamsPool* waveSequencerPool = nullptr;
};

} // namespace Calypter
