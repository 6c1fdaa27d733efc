#pragma once

#include "Engine/AudioThread.h"

#include <cstdint>

namespace Calypter
{

class SoundingVoiceVector;

/** A "Synthesis" thread: it renders the patches and voice vectors placed on
    it in three phases, meeting the other synthesis threads between them, and
    keeps the voice vectors assigned to it in a list sorted by cost.

    The vector list is intrusive (a node inside each vector) and is changed
    on the engine's processing path, never while the thread renders.
*/
class SynthesisThread : public AudioThread
{
public:
    SynthesisThread(Context& context, AudioThreadManager& manager);

    /** Sorted insertion, then the thread's load grows by the vector's cost. */
    void addVector(SoundingVoiceVector& vector);
    /** Unlinks the vector and clears its node; the load drops by its cost. */
    void removeVector(SoundingVoiceVector& vector);
    /** Inserts the vector before the first vector whose cost is at least its
        own (so it goes ahead of vectors of equal cost), else at the tail. */
    void insertVectorSorted(SoundingVoiceVector& vector);
    /** Unlinks the vector without changing the load. */
    void unlinkVector(SoundingVoiceVector& vector);

    SoundingVoiceVector* getFirstVector() const { return head; }
    SoundingVoiceVector* getLastVector() const { return tail; }
    int32_t getNumVectors() const { return count; }
    /** The sum of the costs of its vectors. */
    int32_t getLoad() const { return load; }
    void addToLoad(int32_t cycles) { load += cycles; }

protected:
    void renderBlock(CycleStopwatch& stopwatch) override;
    /** Also raises the system meters' usage of this thread's index. */
    void reportCycles(int32_t meanCycles) override;

private:
    SoundingVoiceVector* head = nullptr;
    SoundingVoiceVector* tail = nullptr;
    int32_t count = 0;
    int32_t load = 0;
};

} // namespace Calypter
