#pragma once

#include "Context/CostRecord.h"
#include "Performance/SignalSelectorRegistry.h"

namespace Calypter
{

class ProgramPatchBase;
class SoundingInstrumentTrackData;

/** A track of a playing performance as the audio threads see it: each block
    its preparation runs on one audio thread, then its patches render in the
    three synthesis phases, and the performance mixes it.

    It also keeps the registry of the mixer signal selectors that pick it
    (edited where its tree is edited); when it goes, it detaches them before
    anything else of it is torn down, so either side may go first.

    Every operation runs on an audio thread (or the audio callback thread in
    single-threaded mode) and allocates nothing. The defaults do nothing; the
    performance's tracks fill them in.
*/
class DynamicTrack
{
public:
    DynamicTrack() = default;
    DynamicTrack(const DynamicTrack&) = delete;
    DynamicTrack& operator=(const DynamicTrack&) = delete;
    /** Detaches the selectors that pick this track first. */
    virtual ~DynamicTrack();

    /** The track's per-block preparation before synthesis; each track on one
        thread per block. */
    virtual void prepareBlock();
    /** The work of the track's patches that is placed on synthesis thread
        threadIndex, before their voices. */
    virtual void renderPatchesBeforeVoices(int threadIndex);
    /** The track's voice vectors that run on synthesis thread threadIndex. */
    virtual void renderVoices(int threadIndex);
    /** The work of the track's patches placed on threadIndex, after their voices. */
    virtual void renderPatchesAfterVoices(int threadIndex);
    /** The track's part of its performance's mix. */
    virtual void mix();
    /** Ends every note the track sounds (a panic); nothing here. */
    virtual void releaseAllNotes();
    /** Forgets the keys the track holds and its note state; nothing here. */
    virtual void resetHeldNotes();
    /** True when no key, damper or sostenuto holds the track's sound any
        more; always here. */
    virtual bool isReleased() const { return true; }

    /** The patches of the track's programs, for the placement of their
        fixed work; none here. */
    virtual int getNumPatches() const;
    virtual ProgramPatchBase* getPatch(int index) const;

    /** The run-time data of an instrument track, to which the sound-transition
        manager hands the block's MIDI messages; none here. */
    virtual SoundingInstrumentTrackData* getSoundingTrackData() const { return nullptr; }

    SignalSelectorRegistry& getSignalSelectorRegistry() { return signalSelectors; }

private:
    SignalSelectorRegistry signalSelectors;
};

} // namespace Calypter
