/*
 * Keeps the playing state of one instrument track and passes its MIDI on to the voice allocator.
 * Each message first updates the channel values, held keys and pedal values, then may move a
 * waiting sound transition on, and reaches the allocator last. The release test reads that same
 * state, so this order matters.
 */
#include "Engine/SoundingInstrumentTrackData.h"

#include "Context/Context.h"
#include "Engine/TimbreVoiceAllocator.h"
#include "Performance/Program.h"
#include "MIDI/MidiMessage.h"

#include <algorithm>

namespace Calypter
{

SoundingInstrumentTrackData::SoundingInstrumentTrackData(Context& owner, Program& trackProgram, int startMode)
    : SoundingTrackData(owner, trackProgram, startMode), context(owner),
      allocator(std::make_unique<TimbreVoiceAllocator>(owner)), channelValues(owner, 0)
{
    setActivationState(2);
    allocator->attachTrackData(*this);
}

SoundingInstrumentTrackData::~SoundingInstrumentTrackData()
{
    // The program is deactivated while the allocator is still attached to this track data.
    deactivateProgram();
    allocator->detachTrackData();
}

void SoundingInstrumentTrackData::activateProgram(bool flag)
{
    Program* program = getProgram();
    if (programActive || program == nullptr)
        return;
    // Set before the call, so that a nested activateProgram returns at once; without a program the
    // flag stays false and a later call can still activate.
    programActive = true;
    program->activate(*this, flag);
}

void SoundingInstrumentTrackData::deactivateProgram()
{
    if (!programActive)
        return;
    programActive = false;
    if (Program* program = getProgram())
        program->deactivate();
}

bool SoundingInstrumentTrackData::isSoundTransitionPending() const
{
    return transitionFlags != nullptr && ((*transitionFlags)[0].load() || (*transitionFlags)[1].load());
}

bool SoundingInstrumentTrackData::isKeyHeld(int key) const
{
    // Entries from numHeldKeys on are leftovers of released keys and must stay out of the search.
    return std::find(heldKeys.begin(), heldKeys.begin() + numHeldKeys, key) != heldKeys.begin() + numHeldKeys;
}

void SoundingInstrumentTrackData::receiveMidiMessage(const MidiMessage& message)
{
    if (message.getSize() < 1)
        return;
    const uint8_t* data = message.getData();
    // The low four bits, the channel, are dropped: 0x93 counts as 0x90.
    const uint8_t kind = data[0] & 0xF0;
    channelValues.processMidiMessage(message);
    if (message.getSize() >= 3)
    {
        const uint8_t key = data[1] & 0x7F;
        const bool noteOn = kind == 0x90 && data[2] != 0;
        // A note-on with velocity 0 is a note-off in MIDI.
        const bool noteOff = kind == 0x80 || (kind == 0x90 && data[2] == 0);
        if (noteOn)
        {
            lastVelocity = data[2];
            // With 128 presses stored a further one is not recorded, though the message still goes
            // on to the allocator.
            if (numHeldKeys < maxHeldKeys)
                heldKeys[static_cast<size_t>(numHeldKeys++)] = key;
        }
        else if (noteOff)
        {
            auto end = heldKeys.begin() + numHeldKeys;
            auto it = std::find(heldKeys.begin(), end, key);
            if (it != end)
            {
                // Only the oldest press of the key goes, and the rest keep their order: 60, 64, 60
                // becomes 64, 60.
                std::copy(it + 1, end, it);
                --numHeldKeys;
            }
        }
        else if (kind == 0xB0 && data[1] == 64)
            controller64 = data[2];
        else if (kind == 0xB0 && data[1] == 66)
            controller66 = data[2];
    }
    // Tested after the keys and pedals have changed but before the allocator sees the message, so
    // the voice count is still the one from before it.
    if (getState() == Waiting && isReleased())
        beginHold();
    const int32_t activation = getActivationState();
    if (activation >= 1 && activation <= 3)
        allocator->handleMidiMessage(context.getBlockCounter(), message);
}

void SoundingInstrumentTrackData::releaseVoices(StealRequest& request)
{
    allocator->stealAllClusters(request);
}

bool SoundingInstrumentTrackData::isReleased() const
{
    // Without voices the pedals do not matter. With voices and no key held, controller 64 at 79
    // and controller 66 at 63 count as released, while 80 or 64 respectively do not.
    return allocator->getVoiceCount() == 0 || (numHeldKeys == 0 && controller64 < 80 && controller66 < 64);
}

bool SoundingInstrumentTrackData::wantsHoldAfterRelease() const
{
    return allocator->getVoiceCount() > 0;
}

} // namespace Calypter
