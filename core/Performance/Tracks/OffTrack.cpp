/*
 * Builds the silent track, whose constructor registers parameters with false.
 */
#include "Performance/Tracks/OffTrack.h"

namespace Calypter
{

OffTrack::OffTrack(DynamicTrack* owner) : Track(owner)
{
    registerParameters(false);
}

} // namespace Calypter
