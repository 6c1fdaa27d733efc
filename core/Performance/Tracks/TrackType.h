#pragma once

#include <cstdint>

namespace Calypter
{

/** The kind of concrete track a dynamic track holds ("Track Type"). */
enum TrackType : int32_t
{
    TrackTypeOff = 0,
    TrackTypeInstrument = 1,
    TrackTypeAudio = 2,
    TrackTypeAux = 3
};

} // namespace Calypter
