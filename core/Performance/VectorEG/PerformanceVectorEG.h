#pragma once

#include "Performance/Notes/VoiceNoteListener.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Calypter
{

class RhythmicStepGeneratorSubRateParams;
class Voice;
struct VoiceNoteRecord;

/** The voices that follow one run of a performance's vector envelope, and
    the note records linked to it whose voices have not started yet. Every
    block the run's outputs and its vector weights are written into the
    lanes of these voices.

    Engine thread only; the voice list has room for the most voices, so
    adding and removing allocate nothing. */
class PerformanceVectorEG : public VoiceNoteListener
{
public:
    PerformanceVectorEG();
    ~PerformanceVectorEG() override;

    PerformanceVectorEG(const PerformanceVectorEG&) = delete;
    PerformanceVectorEG& operator=(const PerformanceVectorEG&) = delete;

    /** The voice starts sounding: one pending note less, the voice follows. */
    void addVoice(Voice& voice) override;
    /** The voice is freed: it leaves the list; a voice that never sounded
        (state below 3) takes its pending note with it. */
    void removeVoice(Voice& voice) override;
    /** The record's voice will follow this vector EG: it becomes the
        record's listener and one more note is pending. */
    void linkNote(VoiceNoteRecord& record) override;
    /** A linked record went back to its pool without a voice. */
    void dropPendingNote() override;

    /** Outputs 0 to 3 and the weights of lane 0 of block into every voice's
        lane; volumeMode 0 "Loud", 1 "Smooth". */
    void writeWeights(const RhythmicStepGeneratorSubRateParams& block, int32_t volumeMode) const;

    int getNumVoices() const { return static_cast<int>(voices.size()); }
    Voice* getVoice(int index) const { return voices[static_cast<size_t>(index)]; }
    int32_t getPendingCount() const { return pendingCount; }
    /** Forgets the voices and the pending notes. */
    void clear();

protected:
    std::vector<Voice*> voices;
    int32_t pendingCount = 0;
};

} // namespace Calypter
