#include "Performance/DynamicTrack.h"

namespace Calypter
{

DynamicTrack::~DynamicTrack()
{
    signalSelectors.detachAll();
}

void DynamicTrack::prepareBlock()
{
}

void DynamicTrack::renderPatchesBeforeVoices(int)
{
}

void DynamicTrack::renderVoices(int)
{
}

void DynamicTrack::renderPatchesAfterVoices(int)
{
}

void DynamicTrack::mix()
{
}

int DynamicTrack::getNumPatches() const
{
    return 0;
}

ProgramPatchBase* DynamicTrack::getPatch(int) const
{
    return nullptr;
}

void DynamicTrack::releaseAllNotes()
{
}

void DynamicTrack::resetHeldNotes()
{
}

} // namespace Calypter
