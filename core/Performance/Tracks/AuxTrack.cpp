#include "Performance/Tracks/AuxTrack.h"

namespace Calypter
{

AuxTrack::AuxTrack(DynamicTrack* owner) : TypedStorableObjectBase(owner, false)
{
}

AuxTrack::~AuxTrack() = default;

} // namespace Calypter
