#pragma once

#include <cstdint>

namespace Calypter
{

/** The MIDI note range and its octaves. */
namespace MidiNote
{

constexpr int32_t lowest = 0;
constexpr int32_t highest = 127;
constexpr int32_t count = highest + 1;
constexpr int32_t perOctave = 12;
/** The lowest note of the top octave (116). */
constexpr int32_t topOctaveLowest = count - perOctave;
/** The release velocity of a note-on of velocity 0 (a note-off) and of a
    note-off that has none. */
constexpr int32_t defaultReleaseVelocity = 64;

/** A note folded by octaves into 0..127: notes below 0 into the bottom
    octave (0..11), notes above 127 into the top one (116..127). */
constexpr int32_t foldNote(int32_t note)
{
    if (note < lowest)
        return ((note % perOctave) + perOctave) % perOctave;
    if (note > highest)
        return (note - count) % perOctave + topOctaveLowest;
    return note;
}

} // namespace MidiNote

} // namespace Calypter
