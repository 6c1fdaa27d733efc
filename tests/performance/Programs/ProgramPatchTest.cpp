// Program patches and their slots: names, the stored form of patches whose
// model is not played, zone gain, soft pedal, transposition, voice indices,
// vector compaction and activation while the sound-transition lock is busy.
#include "../../support/AllocationCounter.h"
#include "../SynthTestHelpers.h"
#include "Bank/ProgramDescriptorInstances.h"
#include "Context/Context.h"
#include "Context/SoundTransitionLock.h"
#include "Engine/EngineContext.h"
#include "Engine/PatchSlotManager.h"
#include "Performance/Notes/ChannelValuesBase.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/Notes/PatchEntry.h"
#include "Performance/Programs/DynamicProgramPatch.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchOff.h"
#include "Performance/Programs/ProgramVoiceControl.h"
#include "Performance/Programs/ProgramVoiceModel.h"
#include "Performance/Programs/Voice.h"
#include "SubRate/Components/PitchMod/UnisonTables.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "SubRate/VoiceModels/VoiceModelPatch.pb.h"
#include "Utility/ObjectUuid.h"
#include "Utility/PearsonHash.h"
#include "Utility/SoundLibraryNames.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

/** A model whose patches render through patch slots; not registered. */
class SlotModel : public VoiceModelBase
{
public:
    SlotModel() : VoiceModelBase(7, makeBuiltInVoiceModelUuid(7)) {}
    std::string getName() const override { return "Slot Model"; }
    // Because of this, a patch of the model needs a slot from the PatchSlotManager to become
    // active. The tests of pending activation depend on it.
    bool usesPatchSlots() const override { return true; }
};

/** A patch type with the common settings; each note gets one record. */
class SettingsPatch : public ProgramPatchBase
{
public:
    SettingsPatch(VoiceModelBase& model, Program* program) : ProgramPatchBase(model, program)
    {
        registerParameters();
    }
    // The message arrives here after startNote() has applied transposition and soft pedal, so
    // keeping it lets a test read the final note and velocity. The record pool is left unused; the
    // records belong to the patch.
    void startVoices(const MidiMessage& message, PatchEntry& entry, NoteRecordPool*) override
    {
        records.emplace_back(std::make_unique<VoiceNoteRecord>());
        records.back()->message = message;
        entry.append(*records.back());
    }
    // Each record is allocated on its own because entries link to the records themselves. When the
    // vector grows only the pointers move, and the links stay valid.
    std::vector<std::unique_ptr<VoiceNoteRecord>> records;
};

/** Moves a voice into the target's first free lane by exchanging voices. */
class LaneExchangeMover : public PatchVoiceAccess
{
public:
    // Lanes are tried from 0 upwards, and false is returned when the target is full. Nothing has
    // been changed in that case.
    bool moveVoiceToVector(SoundingVoiceVector& target, Voice& voice) override
    {
        for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
            if (target.getVoice(lane).isFree())
            {
                // An exchange leaves the free voice of the target in the lane the sounding voice
                // came from. So one vector gains a sounding lane and the other loses one, with no
                // lane left without a voice.
                voice.getVector().exchangeVoice(voice.getLane(), target, lane);
                return true;
            }
        return false;
    }
    // A released voice has to be free and its lane inactive; the reclaim test checks both the
    // count kept here and the active lanes.
    void releaseVoice(Voice& voice) override
    {
        voice.setState(Voice::stateFree);
        voice.getVector().setLaneActive(voice.getLane(), false);
        ++released;
    }
    int released = 0;
};

/** Records what the program's patches ask of the voice allocator. */
class RecordingVoiceControl : public ProgramVoiceControl
{
public:
    void quickReleaseTimbre(int32_t timbreIndex) override { calls.push_back("quick release " + std::to_string(timbreIndex)); }
    void stopProgramVoices() override { calls.push_back("stop voices"); }
    void patchListChanged() override { ++listChanges; }
    void clearProgramVoices() override { calls.push_back("clear voices"); }
    std::vector<std::string> calls;
    // Counted apart from calls, so that the expected lists of the tests contain only requests
    // about voices and do not change when patches are added or removed.
    int listChanges = 0;
};

/** A patch that records its release. */
class ReleasedPatch : public SettingsPatch
{
public:
    ReleasedPatch(VoiceModelBase& model, std::vector<std::string>& record) : SettingsPatch(model, nullptr), log(record) {}
    void releasePatch() override { log.push_back("released"); }
    // A reference to a list owned by the test, because the patch is deleted during the steps under
    // test and the entry has to be readable afterwards.
    std::vector<std::string>& log;
};

std::string slotName(const Program& program, int index)
{
    return program.getPatchSlot(index).getNameParameter().getStoredValue();
}

} // namespace

// Removing the first patch moves the second to index 0. A name nobody changed is renumbered from
// "Patch 2" to "Patch 1", while the edited "Pad" stays with its patch.
TEST(ProgramPatchSlotTest, DefaultNamesFollowTheIndexUnlessEdited)
{
    for (const bool edited : {false, true})
    {
        SCOPED_TRACE(edited ? "edited" : "default");
        Program program;
        program.addPatch(nullptr);
        program.addPatch(nullptr);
        EXPECT_EQ("Patch 1", slotName(program, 0));
        EXPECT_EQ("Patch 2", slotName(program, 1));
        // The slot's object name is its index in digits and is separate from the name parameter
        // that the user sees.
        EXPECT_EQ("1", program.getPatchSlot(1).getName());
        EXPECT_NE(nullptr, dynamic_cast<ProgramPatchOff*>(&program.getPatch(1)));
        if (edited)
            program.getPatchSlot(1).getNameParameter().setValue(ParameterValue(std::string("Pad")),
                                                                Object::ChangedInternallyDirect);
        program.removePatch(0);
        ASSERT_EQ(1, program.getNumPatches());
        EXPECT_EQ(edited ? "Pad" : "Patch 1", slotName(program, 0));
        EXPECT_EQ(0, program.getPatch(0).getPatchIndex());
    }
}

// A patch whose model is not available must survive loading and saving. In memory it acts as an
// Off patch, but its stored bytes are kept and written again. Only a patch that was stored as Off
// is written from its current state.
TEST(ProgramPatchSlotTest, PatchOfAModelNotPlayedReadsAsOffAndWritesItsElementBackUnchanged)
{
    std::string offUuid;
    uuidToBytes(makeBuiltInVoiceModelUuid(0), offUuid);
    std::string unknownUuid;
    uuidToBytes(makeBuiltInVoiceModelUuid(9), unknownUuid);

    // olderPayload and varintFirst add fields the message type does not know, the way an older
    // form would carry them. keepsStoredForm is the expected outcome: whether the slot holds on to
    // the bytes it read.
    struct Case
    {
        const char* name;
        std::string typeUuid;
        bool olderPayload;
        bool keepsStoredForm;
        bool varintFirst = false;
    };
    const Case cases[] = {
        {"empty type", "", false, true},
        {"model not registered", unknownUuid, false, true},
        {"older form of a model not registered", "", true, true},
        {"type of 5 bytes", "abcde", false, true},
        {"the Off model", offUuid, false, false},
        {"older form whose first legacy field is a varint", "", true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZarvProtocolMessage::VoiceModelPatch stored;
        stored.set_name("Strings");
        stored.set_type_uuid(c.typeUuid);
        // The literal is split after the second escape because a hex escape takes in all hex
        // digits that follow, and a, b and c are such digits. The length of 7 is given so that it
        // does not depend on where a terminator would be found.
        stored.set_data(std::string("\x0a\x03" "abc\x10\x01", 7));
        // Field 11 has to be added before field 10: unknown fields keep the order in which they
        // were added, and this case is about which of them comes first.
        if (c.varintFirst)
            stored.GetReflection()->MutableUnknownFields(&stored)->AddVarint(11, 7);
        if (c.olderPayload)
            stored.GetReflection()->MutableUnknownFields(&stored)->AddLengthDelimited(10, "payload");
        if (c.varintFirst)
        {
            EXPECT_EQ(makeBuiltInVoiceModelUuid(2), getPatchVoiceModelUuid(stored)) << "named by the first field";
            EXPECT_EQ("", getPatchVoiceModelData(stored)) << "a varint carries no payload";
            ZarvProtocolMessage::VoiceModelPatch copy(stored);
            // There is no payload to replace when the first legacy field is a varint. A copy is
            // used so that the attempt cannot alter the message the rest of the case compares
            // with.
            EXPECT_FALSE(setPatchVoiceModelData(copy, "new"));
        }
        std::string bytes;
        ASSERT_TRUE(stored.SerializeToString(&bytes));

        Program program;
        program.addPatch(nullptr);
        DynamicProgramPatch& slot = program.getPatchSlot(0);
        // After this the slot reports type 0 and holds an Off patch in every case, with the name
        // taken from the message. The difference between the cases shows only in keepsStoredForm()
        // and in what is written.
        ASSERT_TRUE(slot.readFromBuffer(bytes));
        EXPECT_EQ(0, slot.getObjectType());
        EXPECT_NE(nullptr, dynamic_cast<ProgramPatchOff*>(&slot.getPatch()));
        EXPECT_EQ("Strings", slot.getNameParameter().getStoredValue());
        EXPECT_EQ(c.keepsStoredForm, slot.keepsStoredForm());

        std::string written;
        ASSERT_TRUE(slot.writeToBuffer(written));
        // A kept form is compared as raw bytes, which also covers the unknown fields. The Off case
        // is built anew when written, so there only type and name are compared.
        if (c.keepsStoredForm)
            EXPECT_EQ(bytes, written) << "written back byte for byte";
        else
        {
            ZarvProtocolMessage::VoiceModelPatch back;
            ASSERT_TRUE(back.ParseFromString(written));
            EXPECT_EQ(offUuid, back.type_uuid());
            EXPECT_EQ("Strings", back.name());
        }

        // A new name is written with the kept type and data.
        slot.getNameParameter().setValue(ParameterValue(std::string("Renamed")), Object::ChangedInternallyDirect);
        ZarvProtocolMessage::VoiceModelPatch renamed;
        slot.writeToMessage(renamed);
        EXPECT_EQ("Renamed", renamed.name());
        if (c.keepsStoredForm)
            EXPECT_EQ(c.typeUuid, renamed.type_uuid());
    }
}

// A slot that was never read from a message has no stored form to repeat. It writes its default
// name, the Off model's uuid and no data.
TEST(ProgramPatchSlotTest, ANewSlotWritesTheOffModel)
{
    Program program;
    program.addPatch(nullptr);
    ZarvProtocolMessage::VoiceModelPatch message;
    program.getPatchSlot(0).writeToMessage(message);
    std::string offUuid;
    uuidToBytes(makeBuiltInVoiceModelUuid(0), offUuid);
    EXPECT_EQ("Patch 1", message.name());
    EXPECT_EQ(offUuid, message.type_uuid());
    EXPECT_TRUE(message.data().empty());
}

TEST(ProgramPatchTest, TheOffPatchHasNoSettings)
{
    VoiceModelBase& off = VoiceModelManager::getInstance()->getVoiceModel(0);
    std::unique_ptr<ProgramPatchBase> patch(ProgramVoiceModel::createPatchOf(off, nullptr));
    EXPECT_EQ(0, patch->getNumChildren());
    EXPECT_EQ(DelayedActivationBase::Inactive, patch->getActivationState());
    // With no zones to consult the gain depends on the voice count alone: four voices give one
    // over the square root of 4, which is 0.5.
    EXPECT_FLOAT_EQ(0.5f, patch->getZoneGain(noteOn(60, 100), 4));
}

TEST(ProgramPatchTest, ZoneGainFollowsTheVoiceCountAndTheZones)
{
    SlotModel model;
    SettingsPatch patch(model, nullptr);
    const struct
    {
        // The gain is one over the square root of the voice count, with the count held between 1
        // and 16. So 2 voices give 0.7071 and 16 give 0.25; 40 count as 16, and 0 or -3 count as
        // 1.
        int32_t voices;
        float gain;
    } counts[] = {{0, 1.0f}, {1, 1.0f}, {2, 0.707107f}, {4, 0.5f}, {16, 0.25f}, {40, 0.25f}, {-3, 1.0f}};
    for (const auto& c : counts)
        EXPECT_FLOAT_EQ(c.gain, patch.getZoneGain(noteOn(60, 100), c.voices)) << c.voices << " voices";

    // The lower end belongs to the zone: with a bottom of 61, note 60 gets gain 0 and note 61
    // plays in full.
    setInt(patch.getKeyZone().getBottom(), 61);
    EXPECT_FLOAT_EQ(0.0f, patch.getZoneGain(noteOn(60, 100), 1)) << "below the key zone";
    EXPECT_FLOAT_EQ(1.0f, patch.getZoneGain(noteOn(61, 100), 1));
    // Note 61 lies inside the key zone, so the zero can only come from the velocity. The bottom of
    // 65 is just above the 64 that stands for velocity 0.
    setInt(patch.getVelocityZone().getBottom(), 65);
    EXPECT_FLOAT_EQ(0.0f, patch.getZoneGain(noteOn(61, 0), 1)) << "a note-on of velocity 0 counts as 64";
}

TEST(ProgramPatchTest, SoftPedalLowersVelocity)
{
    SlotModel model;
    SettingsPatch patch(model, nullptr);
    const struct
    {
        int pedal;
        int32_t velocity;
        // The numbers match a drop of one eighth of the pedal value, rounded down, once the pedal
        // reaches 64: 100 / 8 gives 12, so 90 becomes 78, and 127 / 8 gives 15, so 90 becomes 75.
        // The result does not go below 1, as 5 - 12 shows.
        int32_t expected;
    } cases[] = {{100, 90, 78}, {100, 5, 1}, {63, 90, 90}, {64, 90, 82}, {127, 90, 75}};
    for (const auto& c : cases)
    {
        ChannelValuesBase values;
        // A control change on the first channel; 67 is the MIDI controller number of the soft
        // pedal.
        const uint8_t controller[3] = {0xB0, 67, static_cast<uint8_t>(c.pedal)};
        values.processMidiMessage(0, controller, 3);
        ASSERT_EQ(c.pedal, values.getController(67).value);
        EXPECT_EQ(c.expected, patch.softPedalVelocity(&values, c.velocity)) << "pedal " << c.pedal;
    }
    // Without channel values there is no pedal to read, and the velocity is returned unchanged.
    EXPECT_EQ(90, patch.softPedalVelocity(nullptr, 90));
}

TEST(ProgramPatchTest, NotesAreTransposedByProgramAndPatchAndGetTheZoneGain)
{
    Program program;
    setInt(program.getOctaveParameter(), 1);
    setInt(program.getTransposeParameter(), -2);
    SlotModel model;
    auto owned = std::make_unique<SettingsPatch>(model, &program);
    // Ownership goes to the program with the move below, so a reference is taken first in order to
    // reach the patch afterwards.
    SettingsPatch& patch = *owned;
    program.addPatch(std::move(owned));
    setInt(patch.getTransposeParameter(), 5);
    // One octave is 12 semitones, the program takes 2 off and the patch adds 5: 12 - 2 + 5 = 15.
    EXPECT_EQ(15, patch.getTransposeSemitones());

    ChannelValuesBase values;
    const uint8_t pedal[3] = {0xB0, 67, 100};
    values.processMidiMessage(0, pedal, 3);
    PatchEntry entry;
    // The note comes out as 60 + 15 = 75. The pedal at 100 lowers velocity 90 by 12 to 78, and
    // four voices give a level of 0.5.
    patch.startNote(noteOn(60, 90), 4, entry, &values);
    ASSERT_EQ(1, entry.count);
    EXPECT_EQ(&patch, entry.patch);
    EXPECT_EQ(75, entry.head->message.getData()[1]);
    EXPECT_EQ(78, entry.head->message.getData()[2]);
    EXPECT_FLOAT_EQ(0.5f, entry.head->level);

    PatchEntry none;
    // Status 0x91 is a note-on for the second channel. The entry stays empty, so callers have to
    // expect a count of 0.
    patch.startNote(noteOn(60, 90, 0x91), 1, none, &values);
    EXPECT_EQ(0, none.count) << "a channel beyond the model's one channel starts nothing";
}

// Starting on key-off shuts out both the delay and the damper control. In the other direction the
// damper control shuts out only the key-off trigger and leaves the delay usable.
TEST(ProgramPatchTest, SettingsEnableEachOther)
{
    SlotModel model;
    SettingsPatch patch(model, nullptr);
    setInt(patch.getTriggerOnKeyOffParameter(), 1);
    EXPECT_FALSE(patch.getDelayParameter().isEnabled());
    EXPECT_FALSE(patch.getDamperControlParameter().isEnabled());
    // The key-off trigger is switched off again first; while it is on, the damper control is
    // disabled and the second half would not start from a neutral state.
    setInt(patch.getTriggerOnKeyOffParameter(), 0);
    setInt(patch.getDamperControlParameter(), 1);
    EXPECT_FALSE(patch.getTriggerOnKeyOffParameter().isEnabled());
    EXPECT_TRUE(patch.getDelayParameter().isEnabled());
}

TEST(ProgramPatchTest, VoiceIndicesRunOutAtTheVoiceLimit)
{
    EngineContext context;
    std::vector<std::unique_ptr<SoundingVoiceVector>> vectors;
    // 25 vectors of 4 lanes make 100 voices, more than the 96 indices, so that there is a voice
    // left to be refused.
    for (int i = 0; i < 25; ++i)
        vectors.push_back(std::make_unique<SoundingVoiceVector>(context, i));
    ProgramPatchBase patch;
    ASSERT_EQ(96, patch.getVoiceIndexCapacity());
    // Indices are handed out in rising order, so voice i lies in vector i / 4, lane i % 4, and has
    // index i. The voice in vector 1, lane 1 therefore has index 5.
    for (int i = 0; i < 96; ++i)
        ASSERT_EQ(i, patch.allocateVoiceIndex(vectors[static_cast<size_t>(i / 4)]->getVoice(i % 4)));
    Voice& ninetySeventh = vectors[24]->getVoice(0);
    // A refused voice must also keep -1 as its own index; otherwise giving it back later would
    // free an index that belongs to another voice.
    EXPECT_EQ(-1, patch.allocateVoiceIndex(ninetySeventh));
    EXPECT_EQ(-1, ninetySeventh.getPatchVoiceIndex());

    Voice& sixth = vectors[1]->getVoice(1);
    // The identity key is derived from the patch's seed and the voice's index, so it is the same
    // whenever the same index is given out under that seed.
    EXPECT_EQ(PearsonHash::hash(patch.getVoiceHashSeed(), uint8_t(5)), sixth.getIdentityKey());
    patch.releaseVoiceIndex(sixth);
    EXPECT_EQ(-1, sixth.getPatchVoiceIndex());
    EXPECT_EQ(95, patch.getNumVoiceIndices());
    // The index was reset to -1 by the first call, so the second has nothing to give back. Without
    // that rule the count would drop to 94 and no longer match the voices in use.
    patch.releaseVoiceIndex(sixth);
    EXPECT_EQ(95, patch.getNumVoiceIndices()) << "an index given back twice counts once";
    // Index 5 is the only free one, so the voice that was refused before gets it now.
    EXPECT_EQ(5, patch.allocateVoiceIndex(ninetySeventh));
}

// Vectors 0, 1 and 2 hold 1, 2 and 3 voices. The single voice of vector 0 fills the last lane of
// vector 2, which makes 0, 2 and 4. The empty and the full vector both leave the list, and vector
// 1 stays as the only one with voices and free lanes.
TEST(ProgramPatchTest, CompactionFillsTheFullestVector)
{
    EngineContext context;
    std::vector<std::unique_ptr<SoundingVoiceVector>> vectors;
    ProgramPatchBase patch;
    const int voices[3] = {1, 2, 3};
    for (int i = 0; i < 3; ++i)
    {
        vectors.push_back(std::make_unique<SoundingVoiceVector>(context, i));
        for (int lane = 0; lane < voices[i]; ++lane)
            vectors.back()->getVoice(lane).setState(Voice::stateSounding);
        patch.getFreeLaneVectors().append(*vectors.back());
    }
    // Fullest first in the list, so the sort matters.
    patch.getFreeLaneVectors().remove(*vectors[0]);
    // The list now runs vector 1, vector 2, vector 0, with 2, 3 and 1 voices. It is in neither
    // rising nor falling order, so compaction cannot get the result by just walking it.
    patch.getFreeLaneVectors().append(*vectors[0]);

    LaneExchangeMover mover;
    patch.compactVoiceVectors(mover);
    ASSERT_EQ(1, patch.getFreeLaneVectors().size());
    EXPECT_EQ(vectors[1].get(), patch.getFreeLaneVectors().head());
    EXPECT_EQ(4, vectors[2]->countSoundingLanes());
    EXPECT_EQ(0, vectors[0]->countSoundingLanes());
    EXPECT_EQ(2, vectors[1]->countSoundingLanes());
}

// The voice of vector 1 moves into vector 2, making 4. Vector 0 was empty from the start, vector 1
// has become empty and vector 2 is full, so all three leave the list and only vector 3 with its 3
// voices remains.
TEST(ProgramPatchTest, AnEmptyVectorLeavesTheListWithoutLoweringTheFreeLaneCount)
{
    // Voices 0, 1, 3 and 3: the single voice fits into one of the vectors of 3
    // only while the emptied vector is not counted against the free lanes.
    EngineContext context;
    std::vector<std::unique_ptr<SoundingVoiceVector>> vectors;
    ProgramPatchBase patch;
    const int voices[4] = {0, 1, 3, 3};
    for (int i = 0; i < 4; ++i)
    {
        vectors.push_back(std::make_unique<SoundingVoiceVector>(context, i));
        for (int lane = 0; lane < voices[i]; ++lane)
            vectors.back()->getVoice(lane).setState(Voice::stateSounding);
        patch.getFreeLaneVectors().append(*vectors.back());
    }
    LaneExchangeMover mover;
    patch.compactVoiceVectors(mover);
    // Sorted 0, 1, 3 (the later), 3 (the earlier): the earlier vector of 3 is the destination.
    EXPECT_EQ(0, vectors[1]->countSoundingLanes());
    EXPECT_EQ(4, vectors[2]->countSoundingLanes());
    ASSERT_EQ(1, patch.getFreeLaneVectors().size());
    EXPECT_EQ(vectors[3].get(), patch.getFreeLaneVectors().head());
}

// The patch decides voice by voice whether it may be taken. If it agrees, all three sounding
// voices are released; if not, none is, and the vectors are compacted instead.
TEST(ProgramPatchTest, ReclaimReleasesWhatThePatchLetsGoAndCompactsTheRest)
{
    for (const bool letsGo : {true, false})
    {
        SCOPED_TRACE(letsGo ? "lets go" : "keeps its voices");
        struct KeepingPatch : ProgramPatchBase
        {
            bool letsGo = true;
            bool mayReleaseVoice(Voice&, bool) override { return letsGo; }
        };
        EngineContext context;
        KeepingPatch patch;
        patch.letsGo = letsGo;
        std::vector<std::unique_ptr<SoundingVoiceVector>> vectors;
        for (int i = 0; i < 2; ++i)
        {
            vectors.push_back(std::make_unique<SoundingVoiceVector>(context, i));
            // Vector 0 gets one sounding voice and vector 1 gets two, three in all. Together they
            // fit into one vector, which is what the second case checks.
            for (int lane = 0; lane <= i; ++lane)
            {
                vectors.back()->getVoice(lane).setState(Voice::stateSounding);
                vectors.back()->setLaneActive(lane, true);
            }
            // Every vector is entered twice: in the list of one thread, a different one for each
            // vector, and in the shared list of vectors with free lanes. The second list is the
            // one compaction shortens.
            patch.getThreadVectors(i).append(*vectors.back());
            patch.getFreeLaneVectors().append(*vectors.back());
        }
        LaneExchangeMover pool;
        patch.reclaimVoices(pool);
        EXPECT_EQ(letsGo ? 3 : 0, pool.released);
        // No lane is active afterwards in either case. When the voices are kept they still count
        // as sounding, as the last check shows, so the active flag and the voice state have to be
        // looked at separately.
        EXPECT_FALSE(vectors[0]->hasActiveLane());
        EXPECT_FALSE(vectors[1]->hasActiveLane());
        if (!letsGo)
        {
            EXPECT_EQ(1, patch.getFreeLaneVectors().size()) << "compacted into one vector";
            EXPECT_EQ(3, patch.getFreeLaneVectors().head()->countSoundingLanes());
        }
    }
}

// Follows a patch from pending to active and back to inactive, with the sound-transition lock held
// by another thread at both changes. The cost state goes along: 1 while pending, 2 when active and
// 0 when inactive.
TEST(ProgramPatchTest, APendingPatchActivatesTheBlockAfterTheLockIsFree)
{
    EngineContext context;
    PatchSlotManager slots(context, 2);
    SlotModel model;
    SettingsPatch patch(model, nullptr);
    // The patch needs to know its slot manager before activation is requested, since becoming
    // active means taking one of the manager's slots.
    patch.setSlotPool(&slots);
    patch.requestActivation(true);
    ASSERT_EQ(DelayedActivationBase::ActivationPending, patch.getActivationState());
    EXPECT_EQ(1, patch.getCostState());

    std::promise<void> locked;
    std::promise<void> mayUnlock;
    // The lock has to be held by a second thread. It is recursive, so the test's own thread could
    // take it again, and the attempt inside advanceBlock() would succeed.
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(getSoundTransitionLock());
        locked.set_value();
        mayUnlock.get_future().wait();
    });
    // Waits until the other thread really has the lock; without this the patch could find it free
    // and become active at once.
    locked.get_future().wait();
    // This call has to return while the lock is busy. If it waited, the test would never reach the
    // line that lets the other thread unlock.
    patch.advanceBlock();
    EXPECT_EQ(DelayedActivationBase::ActivationPending, patch.getActivationState()) << "the lock is only tried";
    EXPECT_EQ(-1, patch.getSlotIndex());
    mayUnlock.set_value();
    // Joining makes sure the lock is released before the next block tries it.
    holder.join();

    patch.advanceBlock();
    EXPECT_EQ(DelayedActivationBase::Active, patch.getActivationState());
    EXPECT_EQ(0, patch.getSlotIndex());
    EXPECT_EQ(2, patch.getCostState());
    EXPECT_TRUE(slots.isTaken(0));
    EXPECT_FALSE(patch.isWaitingForSlot());

    // A due deactivation waits for the lock in the same way.
    patch.setDueFrame(-1);
    ASSERT_TRUE(patch.changeActivationState(DelayedActivationBase::Active, DelayedActivationBase::DeactivationPending));
    // A promise can be fulfilled only once, so the second round needs a new pair.
    std::promise<void> lockedAgain;
    std::promise<void> mayUnlockAgain;
    std::thread again([&] {
        std::lock_guard<std::recursive_mutex> lock(getSoundTransitionLock());
        lockedAgain.set_value();
        mayUnlockAgain.get_future().wait();
    });
    lockedAgain.get_future().wait();
    patch.advanceBlock();
    EXPECT_EQ(DelayedActivationBase::DeactivationPending, patch.getActivationState());
    // The slot stays taken as long as the deactivation is pending; it is given up together with
    // the change to Inactive.
    EXPECT_TRUE(slots.isTaken(0));
    mayUnlockAgain.set_value();
    again.join();

    patch.advanceBlock();
    EXPECT_EQ(DelayedActivationBase::Inactive, patch.getActivationState());
    EXPECT_FALSE(slots.isTaken(0));
    EXPECT_EQ(-1, patch.getSlotIndex());
    EXPECT_EQ(0, patch.getCostState());
}

TEST(ProgramPatchSlotTest, AModelIndexOutsideTheListGivesAnOffPatchShownEmpty)
{
    Program program;
    program.addPatch(nullptr);
    DynamicProgramPatch& slot = program.getPatchSlot(0);
    // The number of models is the first index past the end of the list. The call returns a raw
    // pointer that the caller owns, hence the unique_ptr around it.
    std::unique_ptr<ProgramPatchBase> made(slot.createObjectForType(VoiceModelManager::getInstance()->getNumVoiceModels()));
    ASSERT_NE(nullptr, dynamic_cast<ProgramPatchOff*>(made.get()));
    EXPECT_EQ(0, made->getVoiceModel().getType());
    // A type without a model is shown as empty text instead of as "Off". In the other direction, a
    // text that names no model is read as 0, the Off model.
    EXPECT_EQ("", NamedDescriptors::patchVoiceType().convertValueToText(ParameterValue(int32_t(5))));
    EXPECT_EQ("Off", NamedDescriptors::patchVoiceType().convertValueToText(ParameterValue(int32_t(0))));
    EXPECT_EQ(0, NamedDescriptors::patchVoiceType().convertTextToValue("No Such Model").toInt());
}

// Covers the steps that belong to running blocks: activation, compaction and the handling of voice
// indices. Anything that may allocate has to be done before the counter is created.
TEST(ProgramPatchTest, PerBlockStepsAllocateNothing)
{
    EngineContext context;
    PatchSlotManager slots(context, 2);
    SlotModel model;
    SettingsPatch patch(model, nullptr);
    patch.setSlotPool(&slots);
    patch.requestActivation(true);
    std::vector<std::unique_ptr<SoundingVoiceVector>> vectors;
    for (int i = 0; i < 2; ++i)
    {
        vectors.push_back(std::make_unique<SoundingVoiceVector>(context, i));
        vectors.back()->getVoice(0).setState(Voice::stateSounding);
        patch.getFreeLaneVectors().append(*vectors.back());
    }
    // Called once ahead of the count, so that whatever the table needs on its first use is not
    // charged to the steps below.
    PearsonHash::table();
    LaneExchangeMover mover;

    TestSupport::AllocationCounter counter;
    patch.advanceBlock();
    patch.advanceBlock();
    // Two vectors with one voice each are joined into one, so the count covers a compaction that
    // really moves a voice.
    patch.compactVoiceVectors(mover);
    patch.allocateVoiceIndex(vectors[0]->getVoice(1));
    patch.releaseVoiceIndex(vectors[0]->getVoice(1));
    EXPECT_EQ(0u, counter.getCount());
    EXPECT_EQ(DelayedActivationBase::Active, patch.getActivationState());
    EXPECT_EQ(1, patch.getFreeLaneVectors().size());
}

// Replacing the patch of an active slot has to stop the program's voices, release the old patch
// and bring the new one to the same activation. An inactive slot gets the same exchange without
// stopping any voices.
TEST(ProgramPatchSlotTest, TypeChangeOfAnActiveSlotSwapsThePatchesOnTheEngineSide)
{
    for (const bool active : {true, false})
    {
        SCOPED_TRACE(active ? "active slot" : "inactive slot");
        Program program;
        RecordingVoiceControl control;
        program.setVoiceControl(&control);
        SlotModel model;
        std::vector<std::string> log;
        // The program owns this patch and deletes it when the type changes. The raw pointer is
        // only good up to that call; afterwards the log is the way to see what happened.
        ReleasedPatch* old = new ReleasedPatch(model, log);
        program.addPatch(std::unique_ptr<ProgramPatchBase>(old));
        DynamicProgramPatch& slot = program.getPatchSlot(0);
        if (active)
            slot.activate();
        EXPECT_EQ(active ? DelayedActivationBase::Active : DelayedActivationBase::Inactive, old->getActivationState());

        // The old patch is disabled through the queue and deleted: watch it through its log.
        slot.setObjectType(0);
        EXPECT_EQ((std::vector<std::string>{"released"}), log);
        EXPECT_EQ(active ? std::vector<std::string>{"stop voices"} : std::vector<std::string>{}, control.calls);
        ProgramPatchBase& fresh = slot.getPatch();
        EXPECT_NE(nullptr, dynamic_cast<ProgramPatchOff*>(&fresh));
        // Activated while the slot was paused: it takes effect from the next block.
        EXPECT_EQ(active ? DelayedActivationBase::ActivationPending : DelayedActivationBase::Inactive,
                  fresh.getActivationState());
        // The pause taken for the exchange has to be given back, or the slot would stay silent
        // with its new patch.
        EXPECT_EQ(0, slot.getPauseCount());
        fresh.advanceBlock();
        EXPECT_EQ(active ? DelayedActivationBase::Active : DelayedActivationBase::Inactive, fresh.getActivationState());
        EXPECT_EQ(&program, fresh.getProgram());
    }
}

// The program has a second patch, so removing the first does not leave it empty and the remaining
// count can be checked.
TEST(ProgramPatchSlotTest, RemovingAnActiveSlotStopsTheProgramsVoicesFirst)
{
    Program program;
    RecordingVoiceControl control;
    program.setVoiceControl(&control);
    SlotModel model;
    std::vector<std::string> log;
    ReleasedPatch* patch = new ReleasedPatch(model, log);
    program.addPatch(std::unique_ptr<ProgramPatchBase>(patch));
    program.addPatch(nullptr);
    program.getPatchSlot(0).activate();
    ASSERT_EQ(DelayedActivationBase::Active, patch->getActivationState());

    program.removePatch(0);
    // The voices are stopped for the whole program, not only for the timbre of the removed patch;
    // no quick release appears in the list.
    EXPECT_EQ((std::vector<std::string>{"stop voices"}), control.calls);
    EXPECT_EQ((std::vector<std::string>{"released"}), log);
    EXPECT_EQ(1, program.getNumPatches());
}

// Switching the setting on while the patch is inactive asks for nothing. Switching it back while
// active releases the voices of timbre 3, the index the patch was given, because they were started
// under the other rule.
TEST(ProgramPatchTest, TriggerOnKeyOffQuickReleasesAnActivePatch)
{
    Program program;
    RecordingVoiceControl control;
    program.setVoiceControl(&control);
    SlotModel model;
    auto owned = std::make_unique<SettingsPatch>(model, &program);
    SettingsPatch& patch = *owned;
    program.addPatch(std::move(owned));
    patch.setTimbreIndex(3);
    setInt(patch.getTriggerOnKeyOffParameter(), 1);
    EXPECT_TRUE(control.calls.empty()) << "an inactive patch has no voices";
    program.getPatchSlot(0).activate();
    setInt(patch.getTriggerOnKeyOffParameter(), 0);
    EXPECT_EQ((std::vector<std::string>{"quick release 3"}), control.calls);
}

TEST(PearsonHashTest, TableIsAPermutationStartingWithTheFixedValues)
{
    const auto& table = PearsonHash::table();
    const uint8_t head[16] = {0x2B, 0x30, 0xE9, 0x41, 0xD5, 0x77, 0x4A, 0xE8,
                              0x56, 0x4B, 0x86, 0x4E, 0x1B, 0x07, 0x7E, 0x0B};
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(head[i], table[i]);
    // A set drops duplicates, so 256 different values among 256 entries mean that each byte occurs
    // exactly once.
    EXPECT_EQ(256u, std::set<uint8_t>(table.begin(), table.end()).size());
    // The seed is looked up first, the result is combined with the value by exclusive or, and that
    // is looked up again. For seed 0 and value 5 this is table[0x2B ^ 5], which is table[0x2E].
    EXPECT_EQ(table[table[0] ^ 5], PearsonHash::hash(uint8_t(0), uint8_t(5)));
}

namespace
{

/** A patch type with the common settings whose voices come from the pool. */
class PooledPatch : public ProgramPatchBase
{
public:
    // Sets the state to Active directly, without a slot or a block in between, so that notes can
    // be allocated at once. The cost of 7 for each voice makes the cost sum easy to tell from the
    // number of voices.
    PooledPatch(VoiceModelBase& model, Program* program, int32_t voices) : ProgramPatchBase(model, program)
    {
        registerParameters();
        getNoteVoices().voices = voices;
        getNoteVoices().cost = 7;
        setState(DelayedActivationBase::Active);
    }
};

ChannelValuesBase valuesWithController(int number, int value)
{
    ChannelValuesBase values;
    const uint8_t bytes[3] = {0xB0, static_cast<uint8_t>(number), static_cast<uint8_t>(value)};
    values.processMidiMessage(0, bytes, 3);
    return values;
}

} // namespace

// Two chord notes, three unison voices and two patch voices make 2 * 3 * 2 = 12 records. At a cost
// of 7 each the sum is 84.
TEST(ProgramNoteAllocationTest, UnisonChordAndPatchVoicesAreLaidOutChordMajor)
{
    Program program;
    program.setUnisonSnapshot(UnisonSnapshot{3, true, 0});
    Program::ChordLayout chord;
    chord.enabled = true;
    chord.baseNote = 60;
    chord.count = 2;
    chord.notes = {{60, 64}};
    chord.velocities = {{100, 90}};
    program.setChordLayout(chord);
    SlotModel model;
    program.addPatch(std::make_unique<PooledPatch>(model, &program, 2));
    NoteRecordPool records(64);
    NoteVoiceRequest request;
    const ChannelValuesBase values;

    ASSERT_TRUE(program.allocateNoteVoices(noteOn(60, 100), request, records, &values));
    EXPECT_EQ(3, request.unisonVoices);
    EXPECT_EQ(2, request.chordNotes);
    EXPECT_TRUE(request.chordActive);
    ASSERT_EQ(1, request.numEntries);
    const PatchEntry& entry = request.entries[0];
    ASSERT_EQ(12, entry.count);
    EXPECT_EQ(12, request.totalVoices);
    EXPECT_EQ(12 * 7, request.costSum);

    // The linked records are copied into an array so that each can be compared with others by
    // position, such as the first record of its chord note.
    std::vector<const VoiceNoteRecord*> list;
    for (const VoiceNoteRecord* record = entry.head; record != nullptr; record = record->nextInEntry)
        list.push_back(record);
    ASSERT_EQ(12u, list.size());
    const float detune[3] = {-1.0f, 0.0f, 1.0f};
    const int32_t side[3] = {-1, 0, 1};
    for (size_t t = 0; t < list.size(); ++t)
    {
        SCOPED_TRACE("record " + std::to_string(t));
        const VoiceNoteRecord& r = *list[t];
        // The chord note changes slowest and the patch voice fastest. Record 9, for example, has i
        // = 9 / 6 = 1, j = (9 / 2) % 3 = 1 and k = 9 % 2 = 1: second chord note, middle unison
        // voice, second patch voice.
        const size_t i = t / 6;
        const size_t j = (t / 2) % 3;
        const size_t k = t % 2;
        EXPECT_EQ(i, r.chordNoteIndex);
        // The offset is counted from the chord's base note: 60 - 60 is 0 for the first note and 64
        // - 60 is 4 for the second.
        EXPECT_EQ(i == 0 ? 0 : 4, r.noteOffset);
        EXPECT_EQ(i == 0 ? 100 : 90, r.chordVelocity);
        EXPECT_FLOAT_EQ(detune[j], r.unisonDetune);
        EXPECT_EQ(side[j], r.unisonSpreadSign);
        EXPECT_EQ(j == 0 ? 2 : 0, r.unisonFollowers);
        // The first record of each chord note leads the other five and has no leader itself.
        // Records 0 and 6 are the two leaders.
        EXPECT_EQ(j == 0 && k == 0 ? nullptr : list[i * 6], r.leader);
        EXPECT_EQ(list[i * 6]->randomValue, r.randomValue);
        // Only the first two records are made by the patch, and they are their own source. All
        // later ones are copies, so record 9 points back to record 1, the one with the same patch
        // voice.
        EXPECT_EQ(t < 2 ? &r : list[k], r.source) << "copies point at the patch-made record of their voice";
        EXPECT_EQ(VoiceNoteRecord::startAtOnce, r.startKind);
        EXPECT_EQ(&program.getPatch(0), r.patch);
    }
    EXPECT_NE(list[0]->randomValue, list[6]->randomValue) << "one random value per chord note";
}

// The limit lies at 80 and includes it: a damper of 79 yields no entry and a false result, 80
// plays.
TEST(ProgramNoteAllocationTest, DamperControlledPatchesPlayFromDamper80)
{
    Program program;
    SlotModel model;
    auto owned = std::make_unique<PooledPatch>(model, &program, 1);
    PooledPatch& patch = *owned;
    program.addPatch(std::move(owned));
    setInt(patch.getDamperControlParameter(), 1);
    NoteRecordPool records(8);
    for (const auto& c : {std::make_pair(79, false), std::make_pair(80, true), std::make_pair(127, true)})
    {
        SCOPED_TRACE(c.first);
        const ChannelValuesBase values = valuesWithController(64, c.first);
        ASSERT_EQ(c.first, values.getController(64).value);
        NoteVoiceRequest request;
        EXPECT_EQ(c.second, program.allocateNoteVoices(noteOn(60, 100), request, records, &values));
        EXPECT_EQ(c.second ? 1 : 0, request.numEntries);
        for (int e = 0; e < request.numEntries; ++e)
            for (VoiceNoteRecord* r = request.entries[static_cast<size_t>(e)].head; r != nullptr;)
            {
                // The link is read before the record is given back, because afterwards the pool
                // owns the record and may use it again.
                VoiceNoteRecord* next = r->nextInEntry;
                records.giveBack(r);
                r = next;
            }
    }
    // All 8 records are free again, which also shows that the refused note at 79 took none from
    // the pool.
    EXPECT_EQ(8, records.getNumFree());
}

// Either a delay or a pending activation leads to a delayed start. The pending case keeps a delay
// of 0, so a start kind of "after delay" does not mean that the delay is greater than zero.
TEST(ProgramNoteAllocationTest, StartKindFollowsKeyOffDelayAndPendingActivation)
{
    const struct
    {
        const char* name;
        int keyOff;
        int delay;
        int32_t state;
        int32_t kind;
    } cases[] = {
        {"at once", 0, 0, DelayedActivationBase::Active, VoiceNoteRecord::startAtOnce},
        {"on key off", 1, 0, DelayedActivationBase::Active, VoiceNoteRecord::startOnRelease},
        {"after a delay", 0, 750, DelayedActivationBase::Active, VoiceNoteRecord::startAfterDelay},
        {"activation pending", 0, 0, DelayedActivationBase::ActivationPending, VoiceNoteRecord::startAfterDelay},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Program program;
        SlotModel model;
        auto owned = std::make_unique<PooledPatch>(model, &program, 1);
        PooledPatch& patch = *owned;
        program.addPatch(std::move(owned));
        setInt(patch.getTriggerOnKeyOffParameter(), c.keyOff);
        setInt(patch.getDelayParameter(), c.delay);
        // Overrides the Active state set by the constructor; the last case needs a patch that is
        // still waiting to be activated.
        patch.setState(c.state);
        NoteRecordPool records(4);
        NoteVoiceRequest request;
        ASSERT_TRUE(program.allocateNoteVoices(noteOn(60, 100), request, records, nullptr));
        EXPECT_EQ(c.kind, request.entries[0].head->startKind);
        EXPECT_EQ(c.delay, request.entries[0].head->delay);
    }
}

// Four unison voices of two patch voices each need 8 records, but the pool has 5 and the function
// given to it returns false. The note fails as a whole: no entry is left and all 5 records are
// free again, including those already taken.
TEST(ProgramNoteAllocationTest, AnEntryWhoseCopiesCannotBeHadIsGivenBack)
{
    Program program;
    program.setUnisonSnapshot(UnisonSnapshot{4, true, 0});
    SlotModel model;
    program.addPatch(std::make_unique<PooledPatch>(model, &program, 2));
    NoteRecordPool records(5, [] { return false; });
    NoteVoiceRequest request;
    EXPECT_FALSE(program.allocateNoteVoices(noteOn(60, 100), request, records, nullptr));
    EXPECT_EQ(0, request.numEntries);
    EXPECT_EQ(5, records.getNumFree());
}

// Signs alternate on each side of the middle voice, and only an odd count has a middle voice with
// sign 0. Detune runs evenly from -1 to 1: entry 3 of 5 is -1 + 2 * 3 / 4 = 0.5.
TEST(UnisonTablesTest, SpreadSignsAndDetuneEntries)
{
    const std::vector<int32_t> five = {-1, 1, 0, -1, 1};
    const std::vector<int32_t> four = {-1, 1, -1, 1};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(five[static_cast<size_t>(i)], alternatingSpreadSign(i, 5)) << i;
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(four[static_cast<size_t>(i)], alternatingSpreadSign(i, 4)) << i;
    EXPECT_EQ(0, alternatingSpreadSign(0, 1));
    // A single voice is not detuned; the even spread would otherwise divide by a count less one,
    // which is zero here.
    EXPECT_FLOAT_EQ(0.0f, unisonDetuneEntry(0, 1));
    EXPECT_FLOAT_EQ(-1.0f, unisonDetuneEntry(0, 5));
    EXPECT_FLOAT_EQ(0.5f, unisonDetuneEntry(3, 5));
    // An index past the last voice gives 0 instead of continuing the spread beyond 1.
    EXPECT_FLOAT_EQ(0.0f, unisonDetuneEntry(5, 5));
}
