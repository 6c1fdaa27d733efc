// The program as a server object: its children, its stored form with the
// upgrade of older transpositions, its patch list's limits, and the note
// allocation that its stored voice settings give.
#include "../../support/SetListVoiceModel.h"
#include "../../support/TestTrackData.h"
#include "../PerformanceTree.h"
#include "../SynthTestHelpers.h"

#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Program.pb.h"
#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "Database/SampleReferenceRemap.h"
#include "Engine/EngineContext.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/Programs/DynamicProgramPatch.h"
#include "Performance/Programs/PatchSlotPool.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/ProgramPatchOff.h"
#include "Performance/Programs/ProgramVoiceControl.h"
#include "Performance/Programs/ProgramVoiceModel.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/Track.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "SubRate/VoiceModels/VoiceModelPatch.pb.h"
#include "Utility/ObjectUuid.h"
#include "Utility/SoundLibraryNames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

// A failed write is reported as a non-fatal expectation, so the calling test goes on with whatever
// bytes were produced.
std::string serialise(const Program& program)
{
    std::string bytes;
    EXPECT_TRUE(program.writeToBuffer(bytes));
    return bytes;
}

// Goes through the message instead of the bytes, so tests can ask field by field what was written.
// The message starts empty, so a field that is present afterwards was set by the program.
ZarvProtocolMessage::Program written(const Program& program)
{
    ZarvProtocolMessage::Program message;
    program.writeToMessage(message);
    return message;
}

} // namespace

TEST(ProgramTest, ChildrenComeInTheirOrderAndANewProgramWritesItsDefaults)
{
    Program program;
    const std::vector<std::string> names = {"Name",       "Voice Assign",      "Macro Modifiers",   "Patches",
                                            "Modulators", "Modulation Matrix", "Effect Rack",       "Scale List",
                                            "Scale",      "Octave",            "Transpose",         "Random Pitch Range",
                                            "Volume",     "Mixer MIDI Control"};
    // This has to be a fatal assertion: the loop below indexes the names by child number, and with
    // more children than names it would read past the end of the vector.
    ASSERT_EQ(static_cast<int>(names.size()), program.getNumChildren());
    for (int i = 0; i < program.getNumChildren(); ++i)
        EXPECT_EQ(names[static_cast<size_t>(i)], program.getChild(i)->getName());
    EXPECT_EQ("ZarvProtocolMessage.Program", program.getStorageTypeName());
    EXPECT_EQ(2, program.getStorageVersion());

    const ZarvProtocolMessage::Program message = written(program);
    EXPECT_EQ("Test Name", message.name());
    EXPECT_EQ(0, message.patch_size());
    EXPECT_EQ(0, message.modulator_size());
    // Presence is checked apart from the value, because a missing wrapper message also reads as 0.
    // Without this check the comparison with 0.0f would pass for a volume that was never written.
    ASSERT_TRUE(message.has_volume_db());
    EXPECT_EQ(0.0f, message.volume_db().value());
    ASSERT_TRUE(message.has_random_pitch_range());
    EXPECT_EQ(0.0f, message.random_pitch_range().value());
    EXPECT_TRUE(message.has_octave()) << "the octave is always written, so no reader splits the transposition";
    EXPECT_TRUE(message.copied_from_uuid().empty());
}

// The split truncates towards zero and the remainder keeps the sign: 14 gives 1 octave and 2
// semitones, -14 gives -1 and -2, not -2 and 10. A value within one octave, such as 11, stays
// whole, and -24 leaves no semitones.
TEST(ProgramTest, TransposeWithoutOctaveSplitsIntoOctaveAndSemitones)
{
    struct Case
    {
        bool withOctave;
        int32_t octave;
        int32_t transpose;
        int32_t expectedOctave;
        int32_t expectedTranspose;
    } const cases[] = {
        {false, 0, 14, 1, 2},  {false, 0, -14, -1, -2}, {false, 0, 11, 0, 11}, {false, 0, -24, -2, 0},
        {true, 0, 14, 0, 12}, // beside an octave nothing is split: the range limits it
        {true, 1, -2, 1, -2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.withOctave) + " " + std::to_string(c.transpose));
        ZarvProtocolMessage::Program stored;
        // The message is created only when the case asks for it, since the presence of the octave,
        // not its value, decides whether the transposition is split. The case with a stored octave
        // of 0 depends on this.
        if (c.withOctave)
            stored.mutable_octave()->set_value(c.octave);
        stored.mutable_transpose_semitones()->set_value(c.transpose);
        Program program;
        // Starts from an octave that no case expects, so a read that left the old value in place
        // would fail. With 11 semitones and no stored octave, for instance, the result must be 0
        // and not 3.
        setInt(program.getOctaveParameter(), 3);
        ASSERT_TRUE(program.readFromBuffer(stored.SerializeAsString()));
        EXPECT_EQ(c.expectedOctave, program.getOctave());
        EXPECT_EQ(c.expectedTranspose, program.getTransposeSemitones());
        EXPECT_EQ(0, program.getOctaveParameter().getNumChildren());
        EXPECT_EQ(0, program.getTransposeParameter().getNumChildren());
    }
}

TEST(ProgramTest, APatchOfEmptyOrUnknownTypeReadsAsOffKeepsItsNameAndIsWrittenBackByteForByte)
{
    std::string unknownUuid;
    // This case relies on no voice model being registered under built-in index 9. If one were, the
    // read would find a type and the patch would no longer come back as off.
    uuidToBytes(makeBuiltInVoiceModelUuid(9), unknownUuid);
    for (const std::string& typeUuid : {std::string(), unknownUuid})
    {
        SCOPED_TRACE(typeUuid.empty() ? "empty type" : "unknown type");
        ZarvProtocolMessage::Program stored;
        ZarvProtocolMessage::VoiceModelPatch& patch = *stored.add_patch();
        patch.set_name("Strings");
        patch.set_type_uuid(typeUuid);
        // The literal is split after the second escape because a, b and c are hex digits and would
        // otherwise be taken into it. The length of 7 counts the bytes of the joined literal.
        patch.set_data(std::string("\x0a\x03" "abc\x10\x01", 7));

        Program program;
        ASSERT_TRUE(program.readFromBuffer(stored.SerializeAsString()));
        ASSERT_EQ(1, program.getNumPatches());
        // The read succeeds and the patch keeps its place in the list; only the object that stands
        // in for the type is the off patch.
        EXPECT_NE(nullptr, dynamic_cast<ProgramPatchOff*>(&program.getPatch(0)));
        EXPECT_EQ("Strings", program.getPatchSlot(0).getNameParameter().getStoredValue());
        // The children of the list are the slots, not the patches inside them, so the name lives
        // on the slot and can outlast a patch whose type is not available.
        EXPECT_EQ(&program.getPatchSlot(0), program.getPatchList().getChild(0));

        const ZarvProtocolMessage::Program back = written(program);
        ASSERT_EQ(1, back.patch_size());
        // Comparing the whole serialised patch covers the name, type and data together, so saving
        // a program does not lose the settings of a type that could not be created.
        EXPECT_EQ(patch.SerializeAsString(), back.patch(0).SerializeAsString());
    }
}

TEST(ProgramTest, StoredSettingsComeBackAsWrittenAndBadBytesChangeNothing)
{
    Program program;
    program.getNameParameter().setValue(ParameterValue(std::string("Pad")), Object::ChangedInternallyDirect);
    setInt(program.getOctaveParameter(), 2);
    setInt(program.getTransposeParameter(), -3);
    // The parameter holds tenths as an integer, so 125 is written as 12.5. The volume below works
    // the same way: -60 is written as -6.0.
    setInt(program.getRandomPitchRangeParameter(), 125);
    setInt(program.getVolumeParameter(), -60);
    // The list gets two entries before the scale parameter is set to 1, so that the chosen index
    // refers to an entry that exists.
    program.getScaleList().resize(2);
    setInt(program.getScaleParameter(), 1);
    setInt(program.getMixerMidiControl().getCc7Switch(), 0);

    const ZarvProtocolMessage::Program message = written(program);
    EXPECT_FLOAT_EQ(12.5f, message.random_pitch_range().value()) << "stored in cents";
    EXPECT_FLOAT_EQ(-6.0f, message.volume_db().value()) << "stored in dB";
    EXPECT_EQ(2, message.scale_and_key_size());

    const std::string bytes = serialise(program);
    Program copy;
    ASSERT_TRUE(copy.readFromBuffer(bytes));
    // Writing the copy again and comparing the bytes checks the settings that are stored but not
    // read back one by one here, such as the name, the scale choice and the controller switch.
    EXPECT_EQ(bytes, serialise(copy));
    EXPECT_EQ(2, copy.getOctave());
    EXPECT_EQ(-3, copy.getTransposeSemitones());

    // Each of these bytes has its high bit set, so the protobuf tag they begin is never finished
    // and parsing fails.
    EXPECT_FALSE(copy.readFromBuffer(std::string("\xff\xff\xff", 3)));
    // The copy holds values that differ from the defaults by now, so this catches a failed read
    // that resets the program as well as one that applies part of its input.
    EXPECT_EQ(bytes, serialise(copy));
}

// Too many entries do not make the read fail: the first 3000 are kept and the last two are
// dropped. Names are zero-based indices, so the last child is called 2999.
TEST(ProgramTest, TheScaleListKeepsAtMost3000StoredEntries)
{
    ZarvProtocolMessage::Program stored;
    for (int i = 0; i < 3002; ++i)
        stored.add_scale_and_key();
    Program program;
    ASSERT_TRUE(program.readFromBuffer(stored.SerializeAsString()));
    EXPECT_EQ(3000, program.getScaleList().getNumChildren());
    EXPECT_EQ("2999", program.getScaleList().getChild(2999)->getName());
}

TEST(ProgramTest, PatchListIsLimitedAndNamesFollowTheIndex)
{
    Program program;
    EXPECT_EQ(1, Program::PatchList::maxPatches());
    EXPECT_EQ(1, program.getPatchList().maxAddablePatches(3));
    // A request beyond the limit is cut down, not refused: three are asked for and one is made.
    // Once there is no room at all, as in the second call below, the result is false.
    program.getPatchList().createChildren(0, 3, Object::ChangedInternallyDirect);
    EXPECT_EQ(1, program.getNumPatches()) << "three asked, one made";
    EXPECT_EQ(0, program.getPatchList().maxAddablePatches(1)) << "a program with one patch can add none";
    EXPECT_FALSE(program.getPatchList().createChildren(1, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(1, program.getNumPatches());

    // Patches made elsewhere bypass the limit; removal renumbers the rest.
    program.addPatch(nullptr);
    // The program now holds three patches, two more than the list itself would have allowed.
    program.addPatch(nullptr);
    // Removing the first patch moves the other two from indices 1 and 2 to 0 and 1. The checks
    // below follow that change through the child names, the slot's index, the default patch name
    // and the patch's own index.
    program.removePatch(0);
    ASSERT_EQ(2, program.getNumPatches());
    EXPECT_EQ("0", program.getPatchList().getChild(0)->getName());
    EXPECT_EQ("1", program.getPatchList().getChild(1)->getName());
    EXPECT_EQ(1, program.getPatchSlot(1).getIndex());
    // The default patch name counts from one while the child name counts from zero. This slot was
    // at index 1 before the removal, so its name has followed the move too.
    EXPECT_EQ("Patch 1", program.getPatchSlot(0).getNameParameter().getStoredValue());
    EXPECT_EQ(0, program.getPatch(0).getPatchIndex());
}

TEST(ProgramTest, StoredUnisonAndChordGiveTwelveRecordsInChordMajorOrder)
{
    ZarvProtocolMessage::Program stored;
    ZarvProtocolMessage::VoiceAssignmentSettings& settings = *stored.mutable_voice_assignment_settings();
    // The total is a product: 3 unison voices, 2 chord notes and 2 voices per note in the patch
    // added below make 3 * 2 * 2 = 12 records.
    settings.mutable_num_unison_voices()->set_value(3);
    ZarvProtocolMessage::ProgramChordProcessor& chord = *settings.mutable_chord_processor();
    chord.mutable_enable()->set_value(true);
    for (const auto& note : {std::make_pair(60, 100), std::make_pair(64, 90)})
    {
        ZarvProtocolMessage::NoteAndVelocity& entry = *chord.add_note_and_velocity();
        entry.mutable_note()->set_value(note.first);
        entry.mutable_velocity()->set_value(note.second);
    }
    Program program;
    ASSERT_TRUE(program.readFromBuffer(stored.SerializeAsString()));
    program.updateSubRate();
    ProgramPatchBase& patch = program.addPatch(std::make_unique<ProgramPatchBase>());
    patch.getNoteVoices().voices = 2;

    // A pool of 32 leaves room for all 12 records, so the allocation is not cut short by a lack of
    // records.
    NoteRecordPool records(32);
    NoteVoiceRequest request;
    ASSERT_TRUE(program.allocateNoteVoices(noteOn(60, 100), request, records, nullptr));
    EXPECT_EQ(3, request.unisonVoices);
    EXPECT_EQ(2, request.chordNotes);
    // The request has a single entry, for the one patch, and all its records hang on that entry as
    // a linked list. This must hold before entries[0] is followed.
    ASSERT_EQ(1, request.numEntries);
    EXPECT_EQ(12, request.totalVoices);
    std::vector<const VoiceNoteRecord*> list;
    for (const VoiceNoteRecord* r = request.entries[0].head; r != nullptr; r = r->nextInEntry)
        list.push_back(r);
    ASSERT_EQ(12u, list.size());
    for (size_t t = 0; t < list.size(); ++t)
    {
        SCOPED_TRACE(t);
        // Each chord note takes six records in a row, and within them each unison voice takes two.
        // Record 7 gives i = 7 / 6 = 1 and j = (7 / 2) % 3 = 0, so it belongs to the second chord
        // note and the first unison voice.
        const size_t i = t / 6;
        const size_t j = (t / 2) % 3;
        EXPECT_EQ(i, list[t]->chordNoteIndex);
        // The second chord note lies 64 - 60 = 4 semitones above the first. Its velocity of 90
        // comes from the stored chord entry, not from the 100 of the played note.
        EXPECT_EQ(i == 0 ? 0 : 4, list[t]->noteOffset);
        EXPECT_EQ(i == 0 ? 100 : 90, list[t]->chordVelocity);
        // The first unison voice of a chord note carries the number of those that follow it, here
        // 3 - 1 = 2, on both of its records. The followers carry 0.
        EXPECT_EQ(j == 0 ? 2 : 0, list[t]->unisonFollowers);
    }
}

namespace
{

/** A patch that logs what the synthesis passes ask of it. */
class PassPatch : public ProgramPatchBase
{
public:
    PassPatch(std::vector<std::string>& sharedLog, std::string patchName, bool duo = false)
        : log(sharedLog), name(std::move(patchName)), duoPriority(duo)
    {
    }
    void processBlock() override { log.push_back(name + " block"); }
    void processVoices(int thread) override { log.push_back(name + " voices " + std::to_string(thread)); }
    void finishVoices(int thread) override { log.push_back(name + " voices done " + std::to_string(thread)); }
    bool offersDuo() const override { return duoPriority; }

private:
    // Held by reference so that patches and slot pool write into one list and their relative order
    // can be checked. The log must outlive the patches, so the tests declare it before the program
    // that owns them.
    std::vector<std::string>& log;
    std::string name;
    bool duoPriority;
};

/** Logs the slot steps of the passes. */
class LoggingSlotPool : public PatchSlotPool
{
public:
    explicit LoggingSlotPool(std::vector<std::string>& sharedLog) : log(sharedLog) {}
    bool addWaitingPatch() override { return true; }
    void removeWaitingPatch() override {}
    // The test assigns slot 5 by hand, so a logged 5 shows that the patch's own index is used and
    // not one taken from this pool.
    int32_t takePatchSlot() override { return 0; }
    void bindPatchSlot(int32_t, ProgramPatchBase&) override {}
    void releasePatchSlot(int32_t) override {}
    void processPatchSlot(int32_t slot, ProgramPatchBase&) override { log.push_back("slot " + std::to_string(slot)); }
    void finishPatchSlot(int32_t slot, ProgramPatchBase&) override { log.push_back("slot done " + std::to_string(slot)); }

private:
    std::vector<std::string>& log;
};

/** Records what the program asks of its voice allocator. */
class RecordingControl : public ProgramVoiceControl
{
public:
    // Left out of the record, so a call to it would not show up in the expected lists.
    void quickReleaseTimbre(int32_t) override {}
    void stopProgramVoices() override { calls.push_back("stop"); }
    void patchListChanged() override { calls.push_back("lists"); }
    void clearProgramVoices() override { calls.push_back("clear"); }
    std::vector<std::string> calls;
};

/** Track data that a program can be active on, without an engine. */
class PlainTrackData : public SoundingTrackData
{
public:
    PlainTrackData(Context& context, Program& program) : SoundingTrackData(context, program) { setActivationState(2); }
    bool isReleased() const override { return true; }
    bool wantsHoldAfterRelease() const override { return false; }
};

} // namespace

// Update and finish passes pick patches by their synthesis thread, while the voice pass runs over
// both patches on each thread and hands them the thread number. That is why "B voices 0" appears
// although B belongs to thread 1.
TEST(ProgramTest, EachPassReachesThePatchesOfItsThreadAndTheVoicePassReachesAll)
{
    std::vector<std::string> log;
    LoggingSlotPool slots(log);
    Program program;
    program.addPatch(std::make_unique<PassPatch>(log, "A"));
    program.addPatch(std::make_unique<PassPatch>(log, "B"));
    ProgramPatchBase& a = program.getPatch(0);
    ProgramPatchBase& b = program.getPatch(1);
    a.setSynthesisThread(0);
    a.setSlotIndex(5);
    a.setSlotPool(&slots);
    // B gets neither a slot index nor a pool, so the expected log has slot steps for A alone.
    b.setSynthesisThread(1);

    for (int thread = 0; thread < 2; ++thread)
    {
        program.runPatchUpdatePass(thread);
        program.runVoicePass(thread);
        program.runPatchFinishPass(thread);
    }
    // Thread 0 runs A's block and its slot step before any voices, and ends with "slot done 5"
    // from the finish pass. Thread 1 then runs B's block and again the voices of both patches.
    EXPECT_EQ((std::vector<std::string>{"A block", "slot 5", "A voices 0", "A voices done 0", "B voices 0",
                                        "B voices done 0", "slot done 5", "B block", "A voices 1",
                                        "A voices done 1", "B voices 1", "B voices done 1"}),
              log);

    // A slot paused for a type change skips its patch's work, not the slot step.
    log.clear();
    // Pausing removes A's block and voice entries from the log, while B still gets its voices on
    // thread 0. No finish pass is run here, so no "slot done" is expected.
    program.getPatchSlot(0).pause();
    program.runPatchUpdatePass(0);
    program.runVoicePass(0);
    EXPECT_EQ((std::vector<std::string>{"slot 5", "B voices 0", "B voices done 0"}), log);
    program.getPatchSlot(0).resume();
}

TEST(ProgramTest, VoiceAssignChangesReachTheAllocatorAsAJobWhileActive)
{
    EngineContext context;
    Program program;
    RecordingControl control;
    program.addPatch(nullptr);
    // Set after the patch is added, so that the recorded calls start empty and do not depend on
    // that change to the list.
    program.setVoiceControl(&control);
    VoiceAssignmentSettings& settings = program.getVoiceAssignSettings();
    const auto set = [](ServerObject& parameter, int32_t value) { setInt(parameter, value); };

    set(settings.getModeParameter(), VoiceAssignmentSettings::ModeMono);
    EXPECT_TRUE(program.isMono()) << "the allocator's copy follows";
    // The mode takes effect at once even without active voices; only the request to clear them is
    // left out.
    EXPECT_TRUE(control.calls.empty()) << "an inactive program has no voices";

    PlainTrackData data(context, program);
    program.activate(data, false);
    EXPECT_TRUE(program.getPatchSlot(0).isActivated());
    set(settings.getModeParameter(), VoiceAssignmentSettings::ModePoly);
    set(settings.getSingleTriggerParameter(), 1);
    set(settings.getHoldRange().getBottom(), 36); // hold is off: nothing to clear
    set(settings.getHoldParameter(), 1);          // hold on: nothing to clear
    set(settings.getHoldRange().getTop(), 60);
    // The top of the range is inclusive: with 36 to 60 and hold on, note 60 is held and 61 is not.
    EXPECT_TRUE(program.holdsNote(60));
    EXPECT_FALSE(program.holdsNote(61));
    set(settings.getHoldParameter(), 0);
    // The four entries come from the change to poly, the single trigger switch, the top of the
    // range moved while hold is on, and hold being switched off. Moving the bottom while hold is
    // off and switching hold on add none.
    EXPECT_EQ((std::vector<std::string>{"clear", "clear", "clear", "clear"}), control.calls);
    EXPECT_FALSE(program.isMono());

    program.deactivate();
    EXPECT_FALSE(program.isActive());
    EXPECT_FALSE(program.getPatchSlot(0).isActivated());
    // The control is declared after the program and so is destroyed before it. Clearing the
    // pointer keeps the program from reaching a dead object in its destructor.
    program.setVoiceControl(nullptr);
}

// The parameter's upper limit depends on the patches present: it is 2 with the plain patch, 3 once
// one patch offers duo, and 2 again after that patch is removed. One offering patch is enough,
// even beside another that does not offer it.
TEST(ProgramTest, MonoPriorityOffersDuoWhileAPatchPlaysIt)
{
    std::vector<std::string> log;
    Program program;
    IntParameter& priority = program.getVoiceAssignSettings().getMonoPriorityParameter();
    program.addPatch(nullptr);
    EXPECT_EQ(2, priority.getParameterDescriptor()->getMaxIntValue());
    program.addPatch(std::make_unique<PassPatch>(log, "Duo", true));
    EXPECT_EQ(3, priority.getParameterDescriptor()->getMaxIntValue());
    program.removePatch(1);
    EXPECT_EQ(2, priority.getParameterDescriptor()->getMaxIntValue());
}

TEST(ProgramTest, AttachingToATrackCutsPatchesBeyondThePerformanceLimit)
{
    PerformanceTree tree;
    ASSERT_EQ(1, tree.tracks().createChildren(-1, 1, Object::ChangedInternallyDirect));
    Track& track = *tree.track(0).getTrack();
    Program program("Program", &tree.context, nullptr);
    // Six patches can be added before there is a track because addPatch does not apply the list's
    // own limit. The cut happens on attaching.
    for (int i = 0; i < 6; ++i)
        program.addPatch(nullptr);
    // Fixes the limit that the numbers below rest on, so that a changed constant fails here and
    // not as a puzzling patch count.
    ASSERT_EQ(4, SynthLimits::getMaxNumPatchesPerPerformance());

    program.attachToTrack(track);
    EXPECT_EQ(4, program.getNumPatches()) << "two patches beyond the performance's four go from the end";
    EXPECT_EQ(&track, program.getTrack());
    EXPECT_EQ(tree.performance.get(), program.getPerformanceServices());
    // The list is now full by the performance's limit, so a request for two more gets none.
    EXPECT_EQ(0, program.getPatchList().maxAddablePatches(2));

    program.detachFromTrack();
    EXPECT_EQ(nullptr, program.getTrack());
    // Detaching also drops the parent context that was passed to the constructor, not just the
    // link to the track.
    EXPECT_EQ(nullptr, program.getParentContext());
}

namespace
{

/** A model whose patches render through patch slots. */
class SlotBoundModel : public VoiceModelBase
{
public:
    SlotBoundModel() : VoiceModelBase(91, Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")) {}
    std::string getName() const override { return "Slotted"; }
    bool usesPatchSlots() const override { return true; }
};

/** A slot pool that never has a free slot. */
class FullSlotPool : public PatchSlotPool
{
public:
    // Refusing the waiting patch here and answering -1 below leaves an activated patch without a
    // slot, which is the waiting state that the count test needs.
    bool addWaitingPatch() override { return false; }
    void removeWaitingPatch() override {}
    int32_t takePatchSlot() override { return -1; }
    void bindPatchSlot(int32_t, ProgramPatchBase&) override {}
    void releasePatchSlot(int32_t) override {}
};

/** Remembers the track data it was last given and reports a cost record of its own. */
class TrackDataPatch : public ProgramPatchBase
{
public:
    explicit TrackDataPatch(CostRecord record) : record(record) {}
    // Replaces the base method without calling it, and counts calls with null as well, so a test
    // can tell how often the patch was told and not just what it holds last.
    void setTrackData(SoundingTrackData* data) override
    {
        trackData = data;
        ++calls;
    }
    CostRecord getCostRecord() const override { return record; }
    SoundingTrackData* trackData = nullptr;
    int calls = 0;

private:
    CostRecord record;
};

} // namespace

TEST(ProgramTest, ThePatchListCountsSlottedPatchesAndSumsCostRecords)
{
    Program program;
    SlotBoundModel slotted;
    FullSlotPool full;

    ProgramPatchBase& holding = program.addPatch(std::make_unique<ProgramPatchBase>());
    // Giving the index by hand is enough to count as holding a slot; no pool or slot-bound model
    // is involved for this patch.
    holding.setSlotIndex(3);
    holding.setFixedSynthesisCost(4);
    ProgramPatchBase& waiting = program.addPatch(std::make_unique<ProgramPatchBase>(slotted, &program));
    waiting.setSlotPool(&full);
    // The pool has nothing to give, so activation leaves the patch waiting with index -1. It must
    // still be counted, since it needs a slot as much as one that already holds it.
    waiting.requestActivation(false);
    ASSERT_TRUE(waiting.isWaitingForSlot());
    ASSERT_EQ(waiting.getSlotIndex(), -1);
    EXPECT_TRUE(waiting.isSlotBound()) << "from its voice model";
    ProgramPatchBase& neither = program.addPatch(std::make_unique<ProgramPatchBase>());
    neither.setFixedSynthesisCost(6);
    EXPECT_FALSE(neither.isSlotBound());

    EXPECT_EQ(program.getPatchList().countSlottedPatches(), 2) << "holding and waiting, not neither";
    EXPECT_EQ(program.getNumPatchSlotsInUse(), 2);

    // Each patch answers {0, its fixed synthesis cost, 0}, committed or not; the list adds field by field.
    EXPECT_EQ(holding.getCostRecord().fixedSynthesis, 4);
    // Added after the slot counts were checked. Its three different values show that the list does
    // not mix up the fields when it adds them.
    program.addPatch(std::make_unique<TrackDataPatch>(CostRecord{1, 2, 3}));
    const CostRecord sum = program.getPatchList().getCostRecord();
    EXPECT_EQ(sum.voice, 1);
    // The 0 is the waiting patch, whose fixed cost was never set. The total is 4 + 0 + 6 + 2 = 12.
    EXPECT_EQ(sum.fixedSynthesis, 4 + 0 + 6 + 2);
    EXPECT_EQ(sum.fixedMixer, 3);
}

TEST(ProgramTest, BindingToTrackDataReachesEveryPatchAndUnbindingClearsIt)
{
    EngineContext context;
    TestSupport::TestTrackData data(context);
    Program& program = *data.getProgram();
    auto first = std::make_unique<TrackDataPatch>(CostRecord{});
    auto second = std::make_unique<TrackDataPatch>(CostRecord{});
    // The references are taken before the pointers are moved. Moving a unique_ptr hands over
    // ownership and leaves the patch at its address, so they stay valid while the program keeps
    // the patches.
    TrackDataPatch& a = *first;
    TrackDataPatch& b = *second;
    program.addPatch(std::move(first));
    program.addPatch(std::move(second));

    program.activate(data, false);
    EXPECT_EQ(a.trackData, &data);
    EXPECT_EQ(b.trackData, &data);
    program.deactivate();
    EXPECT_EQ(a.trackData, nullptr);
    EXPECT_EQ(b.trackData, nullptr);
    // One call came from activating and one from deactivating, so adding a patch to an inactive
    // program makes none.
    EXPECT_EQ(a.calls, 2);

    // Calls the list directly, without activating the program, and so makes the third call for
    // each patch.
    program.getPatchList().setTrackData(&data);
    EXPECT_EQ(b.trackData, &data);
    EXPECT_EQ(b.calls, 3);
}

namespace
{

/** A built-in voice model of a legacy field number (12, index 3) whose
    patches keep their settings as a set list, so that they can be remapped. */
class LegacySetListModel : public ProgramVoiceModel
{
public:
    // Static, because the constructor needs the identifier for its base class and registerOnce
    // looks it up before an instance exists.
    static Poco::UUID typeUuid() { return makeBuiltInVoiceModelUuid(3); }
    LegacySetListModel() : ProgramVoiceModel(3, typeUuid()) {}
    std::string getName() const override { return "Legacy set list"; }
    // Defined further down, because it creates a patch class that is declared after this one.
    ProgramPatchBase* createPatch(Program* program) override;
    int32_t remapPatchSampleReferences(std::string& data, const UuidRemapTable& table, std::string& log) override
    {
        return TestSupport::SetListVoiceModel().remapPatchSampleReferences(data, table, log);
    }

    // The manager is a singleton that outlives a single test, so a repeated run in the same
    // process must not add the model twice. A lookup that finds nothing still returns a model,
    // hence the comparison of identifiers instead of a null check.
    static void registerOnce()
    {
        VoiceModelManager& models = *VoiceModelManager::getInstance();
        if (models.findVoiceModelByUuid(typeUuid()).getUuid() != typeUuid())
            models.addVoiceModel(std::make_unique<LegacySetListModel>());
    }
};

/** Keeps its settings as the bytes it was given. */
class SettingsBytesPatch : public ProgramPatchBase
{
public:
    SettingsBytesPatch(VoiceModelBase& model, Program* program) : ProgramPatchBase(model, program) {}
    bool isStorable() const override { return true; }
    // Accepts any bytes without parsing them, so a test can compare exactly what the program
    // handed over.
    bool readFromBuffer(const std::string& bytes) override
    {
        settings = bytes;
        return true;
    }
    bool writeToBuffer(std::string& bytes) const override
    {
        bytes = settings;
        return true;
    }
    std::string settings;
};

ProgramPatchBase* LegacySetListModel::createPatch(Program* program)
{
    return new SettingsBytesPatch(*this, program);
}

// Builds the smallest set list with a sample reference: one set with one velocity zone. The test
// uses it both as input and as the expected result, so the two differ in the identifier alone.
std::string setListReferring(const Poco::UUID& sample)
{
    ZarvProtocolMessage::MultiSampleSetCollection sets;
    std::string bytes;
    uuidToBytes(sample, bytes);
    sets.add_multisample_set()->add_velocity_zone()->mutable_multisample_reference()->set_uuid(bytes);
    return sets.SerializeAsString();
}

} // namespace

TEST(ProgramTest, ALegacyPatchKeepsItsSettingsOnReadAndASampleRemapRewritesThem)
{
    // Must come before the first read: without a registered model the legacy field would lead to
    // no type, and the patch would not be a SettingsBytesPatch.
    LegacySetListModel::registerOnce();
    const Poco::UUID oldSample("10000000-0000-0000-0000-000000000001");
    const Poco::UUID newSample("10000000-0000-0000-0000-000000000002");
    ZarvProtocolMessage::Program stored;
    ZarvProtocolMessage::VoiceModelPatch& legacy = *stored.add_patch();
    legacy.set_name("Old");
    // The field is added through reflection as an unknown field, since it is addressed by its
    // number and not through a setter. The type identifier stays empty, so the field number is the
    // one hint at the model.
    legacy.GetReflection()->MutableUnknownFields(&legacy)->AddLengthDelimited(12, setListReferring(oldSample));
    ZarvProtocolMessage::Program parsed;
    // Parsing the serialised form gives the message the state it would have after loading, instead
    // of the one built up by hand.
    ASSERT_TRUE(parsed.ParseFromString(stored.SerializeAsString()));

    Program program;
    ASSERT_TRUE(program.readFromBuffer(parsed.SerializeAsString()));
    ASSERT_EQ(1, program.getNumPatches());
    const auto* patch = dynamic_cast<SettingsBytesPatch*>(&program.getPatch(0));
    ASSERT_NE(nullptr, patch) << "the legacy field names the model";
    EXPECT_EQ(setListReferring(oldSample), patch->settings);
    const ZarvProtocolMessage::Program back = written(program);
    ASSERT_EQ(1, back.patch_size());
    std::string typeBytes;
    uuidToBytes(LegacySetListModel::typeUuid(), typeBytes);
    // Reading and writing through a program moves the patch to the current form: the type
    // identifier is filled in and the settings go to the data field, unchanged.
    EXPECT_EQ(typeBytes, back.patch(0).type_uuid()) << "written back in the current form";
    EXPECT_EQ(setListReferring(oldSample), back.patch(0).data());
    EXPECT_EQ("Old", back.patch(0).name());

    std::string log;
    // Works on the parsed message, which the program above did not alter, so it still has the
    // legacy form. The result of 1 matches the single reference in the set list.
    EXPECT_EQ(1, remapProgramSampleReferences(parsed, {{oldSample, newSample}}, log)) << log;
    EXPECT_EQ(setListReferring(newSample), getPatchVoiceModelData(parsed.patch(0))) << "in the legacy field";
    // The remap rewrites the settings where they are and does not convert the patch; the move to
    // the current form happens when a program writes it.
    EXPECT_TRUE(parsed.patch(0).type_uuid().empty());
    Program remapped;
    // A fresh program reads the remapped message, which shows that the rewritten legacy field is
    // still recognised and leads to the same model.
    ASSERT_TRUE(remapped.readFromBuffer(parsed.SerializeAsString()));
    const auto* remappedPatch = dynamic_cast<SettingsBytesPatch*>(&remapped.getPatch(0));
    ASSERT_NE(nullptr, remappedPatch);
    EXPECT_EQ(setListReferring(newSample), remappedPatch->settings);
}
