#pragma once

#include <cstdint>

namespace Calypter
{

/** The process-wide limits that size the synthesizer. They hold the defaults
    of Configuration from program start; configure may replace them before
    the engine and its threads exist, never later, so the getters read them
    without a lock from any thread. */
class SynthLimits
{
public:
    /** The synthesis threads of the audio blocks. */
    static constexpr int numSynthesisThreads = 3;
    /** Performances that sound at once during a sound transition; every
        engine-wide slot table is sized for this many. */
    static constexpr int32_t NumQftPerformances = 2;

    /** The fixed bounds a Configuration is tested against (all inclusive). */
    struct UpperBounds
    {
        static constexpr int32_t NumInstrumentTracks = 16;
        static constexpr int32_t NumPerformanceTracks = 18;
        static constexpr int32_t NumVoices = 128;
        static constexpr int32_t NumPatchesPerProgram = 10;
        static constexpr int32_t NumPatchSlots = 320;
        static constexpr int32_t NumInsertEffectsPerRack = 4;
        static constexpr int32_t NumPerformanceEffects = 68;
        static constexpr int32_t NumStreamingBuffers = 256;
    };

    /** Lanes of a voice vector; the voice count must be a multiple of it. */
    static constexpr int32_t NumVoiceLanes = 4;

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
        /** The top of the "Program Volume" range, in decibels. */
        float maxProgramVolume = 0.0f;

        /** Runs every test against UpperBounds (none stops the others) and
            writes one "Error: SynthLimits::Configuration::Validate(): ..."
            line to the standard error stream per failed test; true when all
            passed. */
        bool Validate() const;
    };

    /** Takes the configuration when its Validate passes; otherwise leaves the
        limits as they are. Only before the engine and its threads exist. */
    static void configure(const Configuration& configuration);

    /** Instrument tracks of one performance (4). */
    static int32_t getNominalMaxInstrumentTracks();
    /** Aux tracks of one performance (1). */
    static int32_t getNominalMaxAuxTracks();
    /** Instrument plus aux tracks of one performance (4 + 1). */
    static int32_t getNominalMaxPerformanceTracks();
    /** The voices of the engine (96). */
    static int32_t getMaxNumVoices();
    /** Patches in one program's patch list (1). */
    static int32_t getMaxNumPatchesPerProgram();
    /** Patch slots one performance may hold (4). */
    static int32_t getMaxNumPatchesPerPerformance();
    /** Insert effects in one rack (3). */
    static int32_t getMaxNumInsertEffectsPerRack();
    /** Effects one performance may hold in all (14). */
    static int32_t getMaxNumPerformanceEffects();
    /** The sample streaming buffers (96). */
    static int32_t getMaxNumStreamingBuffers();
    /** The note maximum of voice assignment, maxNumVoices while it is 0. */
    static int32_t getMaxNumNotes();
    /** Voice clusters that may sound one key in one voice allocator (3). */
    static int32_t getMaxNumVoicesPerKey();
    /** The top of the "Program Volume" range in decibels (0.0). */
    static float getMaxProgramVolume();

    /** The capacity of an engine-wide slot allocator of fixed size N for the
        per-performance limit L: 2 × L when that lies in 1..N, else N. */
    static int32_t getSlotCapacity(int32_t limit, int32_t fixedSize);
};

} // namespace Calypter
