#pragma once

#include "Parameter/Modulation/FourLanes.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Calypter
{

/** What the voice engine tells the amplitude envelopes of a voice vector
    about its four voices: per lane the attack modifiers, the piano voice
    flag and its hold test; for the vector the damper value of the voices'
    channel, whether their patch takes the damper, and the product's choice
    of damper curve. Written by the voice engine on the thread that runs the
    vector, read by the envelopes on the same thread. Plain data. */
struct AmpVoiceLanes
{
    /** Two values per lane; the record's value-set selector picks one. */
    std::array<FourFloats, 2> attackModifier{};
    /** -1 in lanes whose voice carries the piano voice engine's flag. */
    FourInts flagged{};
    /** -1 in lanes whose voice the voice engine's hold test keeps. */
    FourInts held{};
    /** Controller 64 of the voices' channel, 0..127. */
    uint8_t damperValue = 0;
    /** The voices' patch takes the damper (its query and its setting). */
    bool damperAccepted = false;
    /** The product asks for the extended damper curve of the general amplitude envelope. */
    bool extendedDamperCurve = false;

    float getAttackModifier(bool valueSet, int lane) const
    {
        return attackModifier[valueSet ? 1 : 0][static_cast<std::size_t>(lane & 3)];
    }
    bool isFlagged(int lane) const { return flagged[static_cast<std::size_t>(lane & 3)] != 0; }
    bool isHeld(int lane) const { return held[static_cast<std::size_t>(lane & 3)] != 0; }
};

} // namespace Calypter
