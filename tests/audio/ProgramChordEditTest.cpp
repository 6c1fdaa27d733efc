// Edits of a sounding program's chord, made as a client makes them while the
// engine runs blocks: the next note starts the edited chord's voices, and a
// note that sounded before the edit still ends with its note-off. Undoable
// edits and their undo reach the chord the same way.
#include "../soundlibrary/UndoRoot.h"
#include "../support/EngineOptions.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "PerformanceTestHelpers.h"

#include "Bank/NoteAndVelocity.h"
#include "Bank/ProgramChordProcessor.h"
#include "Bank/VoiceAssignmentSettings.h"
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Undo/UndoManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace Calypter;

namespace
{

/** A patch whose voices end as soon as they are released. */
class ChordEditPatch : public ProgramPatchBase
{
public:
    bool hasVoiceEnded(const Voice& voice) const override { return voice.getState() >= Voice::stateReleasing; }
};

/** A performance with one instrument track (a one-voice patch) whose
    program's chord is on and holds the note 60, selected through the
    sound-transition manager and played through the engine's local input. */
class ProgramChordEditTest : public ::testing::Test
{
protected:
    ProgramChordEditTest()
    {
        context.get<EngineResources>().qftManager->stopTimer();
        context.get<EngineResources>().engine->getInternalMidiGroup().addInput(&local);
        performance = std::make_unique<Performance>("Performance", context);
        EXPECT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        setDirect(slot().getTypeParameter(), TrackTypeInstrument);
        program().addPatch(std::make_unique<ChordEditPatch>()).getNoteVoices().voices = 1;
        setDirect(chord().getEnable(), 1);
        addNote(60);
        performance->addTrack(slot());
        performance->setLoadState(PoolObject::Loaded);
    }
    ~ProgramChordEditTest() override
    {
        driver.stop();
        context.get<EngineResources>().qftManager->releaseAll();
        context.get<EngineResources>().engine->getInternalMidiGroup().removeInput(&local);
        Context::WriteLock exclusive(context);
        performance.reset();
    }

    void select()
    {
        Object* stealing = context.get<EngineResources>().engine->findSystemSetting("Enable Reactive Stealing");
        ASSERT_NE(nullptr, stealing);
        setDirect(*static_cast<ServerObject*>(stealing), 0);
        QftManager& qft = *context.get<EngineResources>().qftManager;
        qft.requestPerformance(performance.get());
        qft.timerCallback();
        ASSERT_TRUE(driver.start());
        ASSERT_TRUE(runBlocksUntil([&] { return track().isTrackActive(); }, 5000));
        ASSERT_EQ(Performance::Active, performance->getState());
    }
    /** The message arrives at the input; two blocks take it in and compute. */
    void play(const std::vector<uint8_t>& bytes)
    {
        local.handleIncomingMessage(&local, MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        driver.runBlocks(2);
    }
    bool runBlocksUntil(const std::function<bool()>& done, int maxBlocks = 1000)
    {
        for (int i = 0; i < maxBlocks && !done(); ++i)
            driver.runBlocks(1);
        return done();
    }
    /** An edit on another thread, taken by the engine between the blocks run here. */
    void edit(const std::function<void()>& change) { changeWhilePlaying(driver, change); }

    struct ChangeCase
    {
        const char* what;
        std::function<void()> change;
        int voices;
    };

    /** Makes each change in turn, then plays the next key (from 41 up) and
        expects the case's count of voices on it until its note-off ends them. */
    void playAfterEachChange(const std::vector<ChangeCase>& cases, bool whilePlaying)
    {
        uint8_t key = 40;
        for (const ChangeCase& c : cases)
        {
            SCOPED_TRACE(c.what);
            if (whilePlaying)
                edit(c.change);
            else
                c.change();
            ++key;
            EXPECT_EQ(c.voices, voicesOfKey(key));
            play({0x80, key, 0});
            EXPECT_TRUE(runBlocksUntil([&] { return voices() == 0; })) << voices();
        }
    }
    /** Puts the performance in a tree that records a client's edits for undo. */
    void recordUndo()
    {
        root = std::make_unique<TestSupport::UndoRoot>(context);
        root->appendChild(performance.get());
        performance->addUse();
    }
    UndoManager& history() { return performance->getOwnUndoManager(); }
    /** A client's undoable edit of its own, made while the engine plays. */
    void userEdit(const char* name, const std::function<void()>& change)
    {
        edit(
            [&]
            {
                Context::WriteLock exclusive(context);
                history().beginNewTransaction(name);
                change();
            });
    }
    /** Undo (or redo) of the last transaction, made while the engine plays. */
    void userUndo(bool redo = false)
    {
        edit(
            [&]
            {
                Context::WriteLock exclusive(context);
                EXPECT_TRUE(redo ? history().redo() : history().undo());
            });
    }
    void setByUser(ServerObject& parameter, int32_t value)
    {
        parameter.setValue(ParameterValue(value), Object::ChangedByUserAction);
    }
    void removeNoteByUser(int index) { chord().getNotes().deleteChildren(index, 1, Object::ChangedByUserAction); }
    /** The voices the pool holds, read between blocks. */
    int voices() { return context.get<EngineResources>().voicePool->getVoices(VoicePool::Active).size(); }
    /** The voices a key's note-on starts. */
    int voicesOfKey(uint8_t key)
    {
        const int before = voices();
        play({0x90, key, 100});
        return voices() - before;
    }

    DynamicTrack& slot() { return *performance->getTrackList().getSignal(0); }
    InstrumentTrack& track() { return dynamic_cast<InstrumentTrack&>(*slot().getTrack()); }
    Program& program() { return *track().getProgram(); }
    ProgramChordProcessor& chord() { return program().getVoiceAssignSettings().getChordProcessor(); }
    NoteAndVelocity& note(int index) { return dynamic_cast<NoteAndVelocity&>(*chord().getNotes().getChild(index)); }
    /** A new note at the end of the chord, set to key, as an undoable edit adds one. */
    void addNote(int32_t key)
    {
        const int index = chord().getNotes().getNumChildren();
        ASSERT_EQ(1, chord().getNotes().createChildren(-1, 1, Object::ChangedInternally));
        note(index).getNoteParameter().setValue(ParameterValue(key), Object::ChangedInternally);
    }

    AudioTest::AudioTestProduct product;
    EngineContext context{TestSupport::clockedOptions(2)};
    MidiInputDevice local{&context, nullptr, "Local Keys"};
    std::unique_ptr<Performance> performance;
    OfflineAudioDriver driver{context};
    std::unique_ptr<TestSupport::UndoRoot> root;
};

} // namespace

TEST_F(ProgramChordEditTest, TheNextNoteStartsTheEditedChordsVoices)
{
    select();
    ASSERT_EQ(1, voicesOfKey(40));
    play({0x80, 40, 0});
    ASSERT_TRUE(runBlocksUntil([&] { return voices() == 0; }));

    const std::vector<ChangeCase> cases = {
        {"a note added", [&] { addNote(64); }, 2},
        {"another note added", [&] { addNote(67); }, 3},
        {"a note removed", [&] { chord().getNotes().deleteChildren(1, 1, Object::ChangedInternally); }, 2},
        {"a note switched off",
         [&] { note(1).getNoteParameter().setValue(ParameterValue(int32_t(-1)), Object::ChangedInternally); }, 1},
        {"the chord switched off",
         [&]
         {
             note(1).getNoteParameter().setValue(ParameterValue(int32_t(72)), Object::ChangedInternally);
             chord().getEnable().setValue(ParameterValue(int32_t(0)), Object::ChangedInternally);
         },
         1},
        {"the chord switched on",
         [&] { chord().getEnable().setValue(ParameterValue(int32_t(1)), Object::ChangedInternally); }, 2},
    };
    playAfterEachChange(cases, true);
}

TEST_F(ProgramChordEditTest, ANoteSoundingAcrossAnEditEndsWithItsNoteOff)
{
    addNote(64);
    addNote(67);
    select();
    ASSERT_EQ(3, voicesOfKey(40));
    edit([&] { chord().getNotes().deleteChildren(1, 2, Object::ChangedInternally); });
    EXPECT_EQ(1, voicesOfKey(41));
    edit([&] { addNote(62); });
    EXPECT_EQ(2, voicesOfKey(42));
    for (const uint8_t key : {40, 41, 42})
        play({0x80, key, 0});
    EXPECT_TRUE(runBlocksUntil([&] { return voices() == 0; })) << voices();
    EXPECT_EQ(0, track().getChannelValues()->getNumHeldKeys());
}

TEST_F(ProgramChordEditTest, ANoteBroughtBackByUndoIsPlayedAndFollowedAgain)
{
    addNote(64);
    recordUndo();
    select();
    ASSERT_EQ(2, voicesOfKey(40));
    play({0x80, 40, 0});
    ASSERT_TRUE(runBlocksUntil([&] { return voices() == 0; }));

    const std::vector<ChangeCase> cases = {
        {"the note removed", [&] { userEdit("Delete", [&] { removeNoteByUser(1); }); }, 1},
        {"the removal undone", [&] { userUndo(); }, 2},
        {"the note brought back switched off",
         [&] { userEdit("Note", [&] { setByUser(note(1).getNoteParameter(), -1); }); }, 1},
        {"and on again", [&] { userEdit("Note", [&] { setByUser(note(1).getNoteParameter(), 67); }); }, 2},
        {"removed again", [&] { userEdit("Delete", [&] { removeNoteByUser(1); }); }, 1},
        {"undone again", [&] { userUndo(); }, 2},
        {"redone", [&] { userUndo(true); }, 1},
    };
    playAfterEachChange(cases, false);
}

TEST_F(ProgramChordEditTest, ANoteRemovedBeforeItsProgramWentComesBackIntoTheRestoredProgram)
{
    addNote(64);
    recordUndo();
    select();
    userEdit("Delete", [&] { removeNoteByUser(1); });
    userEdit("Track Type", [&] { setByUser(slot().getTypeParameter(), TrackTypeAudio); });
    ASSERT_EQ(nullptr, dynamic_cast<InstrumentTrack*>(slot().getTrack())) << "the program is gone";
    userUndo();
    ASSERT_NE(nullptr, dynamic_cast<InstrumentTrack*>(slot().getTrack()));
    ASSERT_EQ(1, chord().getNotes().getNumChildren());
    userUndo();
    ASSERT_EQ(2, chord().getNotes().getNumChildren());
    EXPECT_EQ(64, note(1).getNote());
    ASSERT_TRUE(runBlocksUntil([&] { return track().isTrackActive(); }));
    EXPECT_EQ(2, voicesOfKey(40));
    userEdit("Note", [&] { setByUser(note(1).getNoteParameter(), -1); });
    EXPECT_EQ(1, voicesOfKey(41)) << "the restored program follows the restored note";
    edit(
        [&]
        {
            Context::WriteLock exclusive(context);
            history().clearUndoHistory();
        });
}
