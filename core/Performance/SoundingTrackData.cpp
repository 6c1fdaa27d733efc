/*
 * Joins a sound-transition machine to the program it plays, and works out its answers on request
 * from the activation state and the program's patches.
 */
#include "Performance/SoundingTrackData.h"

#include "Performance/Program.h"

namespace Calypter
{

SoundingTrackData::SoundingTrackData(Context& context, Program& trackProgram, int startMode)
    : QftStateMachine(context, startMode), program(trackProgram)
{
}

SoundingTrackData::~SoundingTrackData() = default;

bool SoundingTrackData::isActive() const
{
    const int32_t state = getActivationState();
    return state == 2 || state == 3;
}

void SoundingTrackData::receiveMidiMessage(const MidiMessage&)
{
}

// Counted afresh on each call; patches with slot indices 3, -1 and 0 give 2.
int32_t SoundingTrackData::getNumPatchSlots() const
{
    int32_t slotted = 0;
    for (int i = 0; i < program.getNumPatches(); ++i)
        if (program.getPatch(i).getSlotIndex() >= 0)
            ++slotted;
    return slotted;
}

} // namespace Calypter
