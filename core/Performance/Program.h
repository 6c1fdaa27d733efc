#pragma once

#include "Performance/NotePlan.h"
#include "Performance/ProgramPatchBase.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Calypter
{

class ChannelValuesBase;
class DynamicProgramPatch;
class MidiMessage;
class NoteRecordPool;
class PatchThreadAssignment;
class VoiceAssignmentSettings;
class ProgramVoiceControl;

/** A program as a track's voice allocator sees it: its patches, its voice
    assignment and its unison settings, and the note plan it makes for a note.
    Patches are changed while no block runs; the note path reads them. */
class Program
{
public:
    enum Mode : int32_t
    {
        MODE_POLY = 0,
        MODE_MONO = 1
    };
    enum MonoPriority : int32_t
    {
        MONO_PRIORITY_LOW = 0,
        MONO_PRIORITY_HIGH = 1,
        MONO_PRIORITY_LAST = 2,
        MONO_PRIORITY_DUO = 3
    };

    /** "Voice Assign Mode" with the mono override, "Single Trigger",
        "Stealing Priority", "Max # of Notes" (0 or less: no limit), "Mono
        Legato" and "Mono Priority". */
    struct VoiceAssignment
    {
        int32_t mode = MODE_POLY;
        bool monoOverride = false;
        bool singleTrigger = false;
        bool stealingPriority = false;
        int32_t maxNotes = 0;
        bool monoLegato = false;
        int32_t monoPriority = MONO_PRIORITY_LOW;
    };

    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    VoiceAssignment& getVoiceAssignment() { return assignment; }
    const VoiceAssignment& getVoiceAssignment() const { return assignment; }
    /** Takes the assignment values of a program's "Voice Assign" (the mono
        override when its performance's chord mode keeps it out of mono).
        Edit side, while no block runs. */
    void takeVoiceAssignment(const VoiceAssignmentSettings& settings);
    /** Mono mode is in force when the mode is mono and the override does not switch it off. */
    bool isMono() const { return assignment.mode == MODE_MONO && !assignment.monoOverride; }

    /** Appends a patch (owned) in a new patch slot, numbered by its position;
        the patch learns the program. Without a patch the slot holds an Off patch. */
    ProgramPatchBase& addPatch(std::unique_ptr<ProgramPatchBase> patch);
    int getNumPatches() const { return static_cast<int>(patches.size()); }
    ProgramPatchBase& getPatch(int index) const;
    /** The patch slot that holds patch index. */
    DynamicProgramPatch& getPatchSlot(int index) const { return *patches[static_cast<size_t>(index)]; }

    /** Gives every patch with fixed synthesis work (rendered through a patch
        slot) a synthesis thread, in list order; such a patch without a slot
        is skipped and makes the answer false. Audio callback thread;
        allocates nothing. */
    bool assignPatchesToThreads(PatchThreadAssignment& assignment) const;

    const UnisonSnapshot& getUnisonSnapshot() const { return unison; }
    void setUnisonSnapshot(const UnisonSnapshot& snapshot) { unison = snapshot; }
    /** Every patch allows a retrigger (mode above 0) / a retrigger in poly (mode 2). */
    bool allPatchesRetrigger() const;
    bool allPatchesPolyRetrigger() const;

    /** Fills the plan with one entry per enabled patch: its voices' note
        records from records, with the patch's costs and streams. A patch
        whose records cannot all be had (the audio side never grows the pool)
        gets no entry. True when any voice is needed. Allocates nothing while
        records are free. */
    bool buildNotePlan(const MidiMessage& message, NotePlan& plan, NoteRecordPool& records,
                       const ChannelValuesBase* channelValues = nullptr);

    // --- What the patches and voices read of the program --------------------------------
    // Plain values until the program's parameters feed them; read on the note
    // path and the synthesis threads.
    /** "Octave" (-4..4) and "Transpose" (-12..12). */
    int32_t getOctave() const { return octave; }
    void setOctave(int32_t value) { octave = value; }
    int32_t getTransposeSemitones() const { return transposeSemitones; }
    void setTransposeSemitones(int32_t value) { transposeSemitones = value; }
    /** "Hold" and its "Hold Range" (inclusive). */
    struct HoldSettings
    {
        bool on = false;
        int32_t bottomKey = 0;
        int32_t topKey = 127;
    };
    const HoldSettings& getHoldSettings() const { return hold; }
    void setHoldSettings(const HoldSettings& settings) { hold = settings; }
    /** "Hold" is on and note lies in its range. */
    bool holdsNote(int32_t note) const { return hold.on && note >= hold.bottomKey && note <= hold.topKey; }
    /** The chord the program's chord processor plays: on or off, its base
        note and up to maxChordNotes notes with their velocities. */
    static constexpr int maxChordNotes = 16;
    struct ChordLayout
    {
        bool enabled = false;
        int32_t baseNote = 60;
        int32_t count = 0;
        std::array<int32_t, maxChordNotes> notes{};
        std::array<int32_t, maxChordNotes> velocities{};
    };
    const ChordLayout& getChordLayout() const { return chord; }
    /** The count is limited to 0..maxChordNotes. */
    void setChordLayout(const ChordLayout& layout);

    /** What one note multiplies into: unison voices, chord notes and whether
        the chord applies. */
    struct VoiceMultiplier
    {
        int32_t unisonVoices = 1;
        int32_t chordNotes = 0;
        bool chordActive = false;
    };
    /** Unison from the program's unison settings (count 1..16 while enabled,
        else 1; 1 when a playable patch
        refuses unison); the chord when it is on and no playable patch refuses it. */
    void getVoiceMultiplier(VoiceMultiplier& out) const;
    /** Fills request with the records every playable patch starts for note:
        "Damper Control" patches only with the damper (controller 64 of
        channelValues) at 80 or more; each entry multiplied by unison and chord
        with copies from records, laid out chord note by unison voice by patch
        voice, with start kind, delay, unison detune and side, chord offset and
        velocity, one random value per chord note and its leader. An entry
        whose records cannot all be had is given back. True when any voice is
        requested. Note path; allocates nothing while records are free. */
    bool allocateNoteVoices(const MidiMessage& note, NoteVoiceRequest& request, NoteRecordPool& records,
                            const ChannelValuesBase* channelValues);
    /** The note-allocation seed (tests). */
    uint32_t getRandomSeed() const { return randomSeed; }
    void setRandomSeed(uint32_t seed) { randomSeed = seed; }

    /** The chord processor's "Fixed Velocity". */
    bool isChordVelocityFixed() const { return chordVelocityFixed; }
    void setChordVelocityFixed(bool fixed) { chordVelocityFixed = fixed; }
    /** The note of chord note index in the chord processor as its offset from
        the chord's base note and its velocity; false when there is none. */
    bool getChordNote(int32_t index, int32_t& offset, int32_t& velocity) const;
    /** The track's key and velocity zone weight of a note; 1 until the track has zones. */
    float getTrackZoneGain(int32_t key, int32_t velocity) const;
    /** The index of the program's track in its performance's list; 0 for none. */
    int32_t getTrackIndex() const { return trackIndex; }
    void setTrackIndex(int32_t index) { trackIndex = index; }
    /** The voice allocator the program sounds through; null while none. */
    ProgramVoiceControl* getVoiceControl() const { return voiceControl; }
    void setVoiceControl(ProgramVoiceControl* control) { voiceControl = control; }
    /** Takes patch slot index out (its patch released first) and renumbers the following slots. */
    void removePatch(int index);

private:
    int32_t octave = 0;
    int32_t transposeSemitones = 0;
    HoldSettings hold;
    bool chordVelocityFixed = false;
    ChordLayout chord;
    uint32_t randomSeed;
    int32_t trackIndex = 0;
    ProgramVoiceControl* voiceControl = nullptr;

    VoiceAssignment assignment;
    std::vector<std::unique_ptr<DynamicProgramPatch>> patches;
    UnisonSnapshot unison;
};

} // namespace Calypter
