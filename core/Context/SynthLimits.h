#pragma once

#include <cstdint>

namespace Calypter
{

/** The process-wide limits that size the synthesizer. They hold the defaults
    of Configuration from program start and do not change afterwards, so the
    getters read them without a lock from any thread. */
class SynthLimits
{
public:
    /** The synthesis threads of the audio blocks. */
    static constexpr int numSynthesisThreads = 3;

    /** The limits as one record, in their fixed order, with the defaults. */
    struct Configuration
    {
        int32_t nominalMaxInstrumentTracks = 4;
        int32_t nominalMaxAuxTracks = 1;
        int32_t maxNumVoices = 96;
        int32_t maxNumPatchesPerProgram = 1;
        int32_t maxNumPatchesPerPerformance = 4;
        int32_t maxNumInsertEffectsPerRack = 3;
        int32_t maxNumPerformanceEffects = 14;
        int32_t maxNumStreamingBuffers = 96;
        /** The note maximum of voice assignment; 0 stands for maxNumVoices. */
        int32_t maxNumNotes = 0;
        int32_t maxNumVoicesPerKey = 3;
        float maxProgramVolume = 0.0f;
    };

    /** Instrument plus aux tracks of one performance (4 + 1). */
    static int32_t getNominalMaxPerformanceTracks();
    /** Instrument tracks of one performance (4). */
    static int32_t getNominalMaxInstrumentTracks();
    /** Patch slots one performance may hold (4). */
    static int32_t getMaxNumPatchesPerPerformance();
    /** Voice clusters that may sound one key in one voice allocator (3). */
    static int32_t getMaxNumVoicesPerKey();
    /** The voices of the engine (96). */
    static int32_t getMaxNumVoices();
    /** The sample streaming buffers (96). */
    static int32_t getMaxNumStreamingBuffers();
    /** The note maximum of voice assignment, maxNumVoices while it is 0. */
    static int32_t getMaxNumNotes();
};

} // namespace Calypter
