#pragma once

#include <cstdint>

namespace Calypter
{

/** The two numberings of modulation sources: the engine's dense source ids
    (0 "Off", 1 "Tempo", ..., four consecutive ids per multi-output source)
    and the wire's ModulationSource type with an output index. Pure
    functions, callable from any thread. */

/** The wire type of an engine source id; the output within a multi-output
    source is dropped. 0 ("Off") for ids without a wire counterpart (5, 277). */
int32_t mapTypeCode(uint32_t sourceId);

/** The engine id of a wire type and an output index: the type's first id
    advanced by outputIndex for the multi-output types (performance vector
    EG and physics sources, modulators, voice-model sources); outputIndex is
    ignored for the others. 0 ("Off") for types without an engine source,
    modulator numbers of 32 and above (voice-model sources excepted), and an
    output index outside 0..3 of a multi-output type. */
int32_t mapTypeCodeBack(int32_t type, int32_t outputIndex);

} // namespace Calypter
