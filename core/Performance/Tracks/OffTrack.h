#pragma once

#include "Performance/Tracks/Track.h"

namespace Calypter
{

/** The track of type Off: takes no MIDI, makes no sound, is always finished.
    Stands in for the types whose tracks are not built yet. */
class OffTrack : public Track
{
public:
    explicit OffTrack(DynamicTrack* owner);

    bool takesMidiInput() const override { return false; }
    bool hasFinishedSounding() const override { return true; }
};

} // namespace Calypter
