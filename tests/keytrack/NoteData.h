#pragma once

#include "Parameter/Modulation/ModulationSourceData.h"

#include <cstddef>

namespace KeyTrackTest
{

/** Voice data of four lanes with the given notes (integer and float). */
class NoteData : public Calypter::ModulationSourceData
{
public:
    explicit NoteData(Calypter::FourFloats laneNotes = Calypter::fourFloats(60.0f)) : notes(laneNotes) {}

    void getNoteNumber(Calypter::FourInts& out) const override
    {
        for (std::size_t lane = 0; lane < 4; ++lane)
            out[lane] = static_cast<int32_t>(notes[lane]);
    }
    void getNoteNumberFloat(Calypter::FourFloats& out) const override { out = notes; }

    Calypter::FourFloats notes;
};

constexpr Calypter::FourInts allLanes{-1, -1, -1, -1};

} // namespace KeyTrackTest
