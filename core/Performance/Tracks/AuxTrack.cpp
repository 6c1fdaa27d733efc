/*
 * Builds the shared audio track without solo and adds no state.
 */
#include "Performance/Tracks/AuxTrack.h"

namespace Calypter
{

AuxTrack::AuxTrack(DynamicTrack* owner) : StorableServerObject(owner, false) {}

AuxTrack::~AuxTrack() = default;

} // namespace Calypter
