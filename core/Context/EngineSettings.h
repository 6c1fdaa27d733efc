#pragma once

#include <cstdint>

namespace Calypter
{

class Object;
class TempoClockReader;

/** The engine's settings and tempo clocks as the layers below the engine
    read them through their Context, and the performances' tempos that
    drive those clocks (see the forwarders of the same names there). */
class EngineSettings
{
public:
    /** The system preferences' keyboard shift, and whether a change of a
        performance's own shift releases its sounding notes ("Convert
        Position" absent or 1). */
    struct GlobalKeyShift
    {
        int32_t octaves = 0;
        int32_t semitones = 0;
        bool releasesNotes = true;
    };

    virtual GlobalKeyShift getGlobalKeyShift() const = 0;
    /** The setting behind the octaves (transpose false) or semitones of
        the global key shift; null without one. */
    virtual Object* getGlobalKeyShiftSetting(bool transpose) const = 0;
    virtual int32_t getGlobalMidiChannel() const = 0;
    /** The system preferences' "CMT ID". */
    virtual int32_t getCmtId() const = 0;
    virtual int32_t getAftertouchSource() const = 0;
    virtual int32_t getQftHoldTimeTicks() const = 0;
    /** The system preferences' "Master Tune" in semitones. */
    virtual float getMasterTuneSemitones() const = 0;
    /** "Patch/Prog/Perf Transpose" is "Transposes Scale": a transposed
        note keeps the tuning of its key before the shift. */
    virtual bool transposeMovesScale() const = 0;
    virtual int32_t getForcedTrackMidiChannel() const = 0;
    virtual bool alwaysLoadsOriginalPrograms() const = 0;
    virtual int32_t getWhirlaPhysicsMidiProtocol() const = 0;
    virtual int64_t getTempoClockAdvance(int32_t clockIndex, bool previousBlock) const = 0;
    virtual int64_t getTempoClockDelta(int32_t slot) const = 0;
    virtual float getLogTempo(int32_t slot, bool previousBlock) const = 0;
    virtual const TempoClockReader* getTempoClockReader() const = 0;
    virtual void setPerformanceTempo(int32_t slot, float bpm) = 0;
    virtual void setSlotTempo(int32_t slot, float bpm) = 0;
    /** (Re)starts the engine's delayed write of its settings files. */
    virtual void scheduleGlobalSettingsWrite() = 0;

protected:
    ~EngineSettings() = default;
};

} // namespace Calypter
