// Every note ends as a sequencer or a keyboard plays it: streams of note-ons
// and note-offs through the engine's input and blocks (keys struck again
// while held, pedals, mono, the arpeggiator, Hold, the chord processor, a
// transposition, layer rotation, two sources, all notes off and the mode
// messages), and long seeded streams over all sixteen channels, one of them
// with more notes down than voices; no note's voice is released before its
// own note-off, and each stream ends with no voice, no held key, no note
// remembered and the pool and sample memory idle. Mono priorities and
// retriggers through the same blocks.
#include "../support/EngineOptions.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "PerformanceTestHelpers.h"

#include "../midi/MidiTestSupport.h"
#include "../support/RandomNoteStream.h"
#include "Bank/ChordProcessor.h"
#include "Bank/NoteAndVelocity.h"
#include "Bank/PCM/SampleMemoryPool.h"
#include "Bank/PCM/SampleResources.h"
#include "Context/Context.h"
#include "Engine/AudioDriverThread.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Arpeggiator/ArpeggiatorSlot.h"
#include "Performance/LayerRotate.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Voices/SoundingInstrumentTrackData.h"
#include "Performance/Voices/TimbreVoiceAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** What the voices of the rig's patches did, in order, as the block thread
    reported it: room for a whole stream is reserved before the blocks run. */
struct VoiceLog
{
    enum Kind
    {
        started, ///< a sounding voice was moved to a new key (legato or not)
        released,
        damped,
        stolen,
        ended
    };
    struct Entry
    {
        Kind kind;
        const Voice* voice;
        int track;
        int key;
        int velocity;
        bool legato;
    };
    VoiceLog() { entries.resize(1 << 20); }
    void add(Kind kind, int track, const Voice& voice, bool legato = false)
    {
        const std::size_t at = size.load(std::memory_order_relaxed);
        if (at == entries.size())
        {
            overflowed.store(true);
            return;
        }
        const VoiceNoteRecord* record = voice.getNoteRecord();
        entries[at] = {kind,
                       &voice,
                       track,
                       kind == started     ? voice.getNote()
                       : record != nullptr ? record->message.noteNumber()
                                           : -1,
                       record != nullptr ? record->message.velocity() : 0,
                       legato};
        size.store(at + 1, std::memory_order_release);
    }
    std::vector<Entry> entries;
    std::atomic<std::size_t> size{0};
    std::atomic<bool> overflowed{false};
};

/** A patch whose voices end once released, not before, and tell the log
    what happens to them. With keepReleased set a released voice sounds on,
    quiet, until it is cleared. */
class NoteEndPatch : public ProgramPatchBase
{
public:
    NoteEndPatch(VoiceLog& voiceLog, int trackIndex) : log(voiceLog), track(trackIndex) {}
    bool hasVoiceEnded(const Voice& voice) const override
    {
        return voice.getState() > Voice::stateReleasing
               || (voice.getState() == Voice::stateReleasing && !keepReleased.load());
    }
    void voiceStarted(Voice& voice, bool legato) override { log.add(VoiceLog::started, track, voice, legato); }
    void voiceReleased(Voice& voice) override { log.add(VoiceLog::released, track, voice); }
    void voiceCut(Voice& voice) override { log.add(VoiceLog::damped, track, voice); }
    void voiceStopped(Voice& voice) override { log.add(VoiceLog::stolen, track, voice); }
    void voiceEnded(Voice& voice) override { log.add(VoiceLog::ended, track, voice); }

    std::atomic<bool> keepReleased{false};

private:
    VoiceLog& log;
    const int track;
};

/** Every note-on the rig sent to a track, and how its voice ended. A
    note-on's velocity is rewritten to a tag (1-127, counting the note-ons of
    its track and key) by which its voice is found again. MIDI's rule pairs
    a note-off with the oldest note-on of its key: of its source and
    channel, or of the track that both reach, whichever the engine follows.
    A voice may end before its note's note-off only as a damped or stolen
    voice (a one-shot's end is a damped voice), or freed by the pool to make
    room; all notes off and the mode messages end every note of their source
    and channel. */
class NoteLedger
{
public:
    enum class End
    {
        none,
        released,
        damped,
        stolen,
        reclaimed
    };
    struct Note
    {
        int track;
        int key;
        int rank;
        bool offSent = false;
        End end = End::none;
    };

    /** A message of source on its way to track (-1: none, not recorded):
        a note-on is tagged in place. */
    void sent(int source, int track, std::vector<uint8_t>& bytes)
    {
        if (bytes.size() < 3 || track < 0)
            return;
        const int status = bytes[0] & 0xF0;
        const int channel = bytes[0] & 0x0F;
        const int key = bytes[1];
        std::deque<std::size_t>& mine = waitingForOff[source][channel][key];
        if (status == 0x90 && bytes[2] > 0)
        {
            const int rank = ++noteOns[track][key];
            bytes[2] = static_cast<uint8_t>(1 + (rank - 1) % 127);
            byTag[track][key][bytes[2]].push_back(notes.size());
            byRank[track][key].push_back(notes.size());
            mine.push_back(notes.size());
            notes.push_back({track, key, rank});
        }
        else if (status == 0x80 || status == 0x90)
        {
            if (!mine.empty())
            {
                notes[mine.front()].offSent = true;
                mine.pop_front();
            }
            const int rank = ++noteOffs[track][key];
            if (const std::vector<std::size_t>& ranked = byRank[track][key]; rank <= static_cast<int>(ranked.size()))
                notes[ranked[static_cast<std::size_t>(rank - 1)]].offSent = true;
        }
        else if (status == 0xB0 && key >= 123)
            for (auto& [otherKey, waiting] : waitingForOff[source][channel])
                for (const std::size_t index : waiting)
                    notes[index].offSent = true;
    }

    /** Reads the log's new entries; failures name the note. */
    void read(const VoiceLog& log, std::vector<std::string>& failures)
    {
        const std::size_t size = log.size.load(std::memory_order_acquire);
        for (; readTo < size; ++readTo)
        {
            const VoiceLog::Entry& entry = log.entries[readTo];
            if (entry.kind == VoiceLog::started)
                continue;
            if (ended.count(entry.voice) != 0)
            {
                if (entry.kind == VoiceLog::ended)
                    ended.erase(entry.voice);
                continue;
            }
            if (entry.kind != VoiceLog::ended)
                ended.insert(entry.voice);
            Note* note = take(entry);
            if (note == nullptr)
            {
                ++unknown;
                continue;
            }
            note->end = entry.kind == VoiceLog::released ? End::released
                        : entry.kind == VoiceLog::damped ? End::damped
                        : entry.kind == VoiceLog::stolen ? End::stolen
                                                         : End::reclaimed;
            if (note->end == End::stolen || note->end == End::reclaimed)
                ++steals;
            if (note->end == End::damped)
                ++damps;
            if (note->end == End::released && !note->offSent && failures.size() < 10)
                failures.push_back("note-on " + std::to_string(note->rank) + " of key " + std::to_string(note->key)
                                   + " on track " + std::to_string(note->track) + " was released before its note-off");
        }
    }
    /** Note-ons whose voice never ended. */
    int unended() const
    {
        return static_cast<int>(
            std::count_if(notes.begin(), notes.end(), [](const Note& note) { return note.end == End::none; }));
    }

    std::vector<Note> notes;
    int steals = 0;
    int damps = 0;
    int unknown = 0;

private:
    Note* take(const VoiceLog::Entry& entry)
    {
        if (entry.key < 0 || entry.key > 127 || entry.velocity < 1 || entry.velocity > 127)
            return nullptr;
        std::deque<std::size_t>& candidates = byTag[entry.track][entry.key][entry.velocity];
        if (candidates.empty())
            return nullptr;
        Note* note = &notes[candidates.front()];
        candidates.pop_front();
        return note;
    }

    std::map<int, std::map<int, std::map<int, std::deque<std::size_t>>>> byTag;
    std::map<int, std::map<int, std::map<int, std::deque<std::size_t>>>> waitingForOff;
    std::map<int, std::map<int, std::vector<std::size_t>>> byRank;
    std::map<int, std::map<int, int>> noteOns;
    std::map<int, std::map<int, int>> noteOffs;
    std::set<const Voice*> ended;
    std::size_t readTo = 0;
};

/** The driver's block time: every block takes a tenth of its period. The
    engine's load watch steals voices from blocks that run late; on the
    monotonic clock a busy machine's preempted block (or synthesis thread)
    would look late and lose notes. Read on the driver's thread only. */
class SteadyBlockClock : public AudioDriverThread::Clock
{
public:
    int64_t nowNanoseconds() override
    {
        now += static_cast<int64_t>(AudioDriverThread::blockNanoseconds / 20.0);
        return now;
    }
    void sleepUntil(int64_t deadlineNs) override { now = std::max(now, deadlineNs); }

private:
    int64_t now = 0;
};

/** A performance of instrument tracks (a one-voice patch each) selected
    through the sound-transition manager, played from the instrument's own
    keys (local) and an external input, their MIDI queued as the engine's
    input. Track 0 listens on the global channel 1; track i > 0 on channel
    i + 1. */
class NoteEndRig
{
public:
    explicit NoteEndRig(int numTracks = 1)
    {
        engine.get<EngineResources>().qftManager->stopTimer();
        MidiTest::handleAllMidi(engine);
        engine.get<EngineResources>().engine->getInternalMidiGroup().addInput(&local);
        engine.get<EngineResources>().engine->getExternalMidiGroup().addInput(&external);
        performance = std::make_unique<Performance>("Performance", engine);
        EXPECT_EQ(numTracks,
                  performance->getTrackList().createChildren(-1, numTracks, Object::ChangedInternallyDirect));
        for (int i = 0; i < numTracks; ++i)
        {
            setDirect(slot(i).getTypeParameter(), TrackTypeInstrument);
            ProgramPatchBase& patch = track(i).getProgram()->addPatch(std::make_unique<NoteEndPatch>(log, i));
            patch.getNoteVoices().voices = 1;
            // A key struck again sounds again beside its older note, as on a piano.
            patch.setSameNoteRule(ProgramPatchBase::dampSameNoteOnSingleTrigger);
            if (i > 0)
            {
                setDirect(track(i).getUseGlobalMidiChannel(), 0);
                setDirect(track(i).getMidiInputChannelParameter(), i);
            }
            performance->addTrack(slot(i));
        }
        performance->setLoadState(PoolObject::Loaded);
        if (const SampleMemoryPool* memory = engine.get<SampleResources>().sampleMemoryPool)
            idleSampleBytes = memory->getFreeBytes();
    }
    ~NoteEndRig()
    {
        driver.stop();
        engine.get<EngineResources>().qftManager->releaseAll();
        engine.get<EngineResources>().engine->getInternalMidiGroup().removeInput(&local);
        engine.get<EngineResources>().engine->getExternalMidiGroup().removeInput(&external);
        Context::WriteLock exclusive(engine);
        performance.reset();
    }

    /** Selected, then blocks until its tracks sound. */
    void play()
    {
        engine.get<EngineResources>().qftManager->requestPerformance(performance.get());
        engine.get<EngineResources>().qftManager->timerCallback();
        ASSERT_TRUE(driver.start());
        ASSERT_TRUE(runBlocksUntil(
            [&]
            {
                for (int i = 0; i < numTracks(); ++i)
                    if (!track(i).isTrackActive())
                        return false;
                return true;
            }));
    }
    /** Queued at the engine's input from input (note-ons tagged for the
        ledger), then blocks until the engine took them. */
    void send(MidiInputDevice& input, std::vector<std::vector<uint8_t>> messages)
    {
        SubrateEventProcessor& queue = *engine.get<EngineResources>().engine->getSubrateEventProcessor();
        readLog();
        for (std::vector<uint8_t>& bytes : messages)
        {
            ledger.sent(&input == &external ? 1 : 0, trackOf(input, bytes), bytes);
            ASSERT_TRUE(queue.queueMidiMessage(&input, MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size()))));
        }
        ASSERT_TRUE(runBlocksUntil([&] { return queue.getNumQueued() == 0; }));
        driver.runBlocks(2);
    }
    void send(std::vector<std::vector<uint8_t>> messages) { send(local, std::move(messages)); }
    /** The track that a note of input reaches, -1 when not recorded: the
        instrument's keys play the global channel's track; an external
        channel plays the track that listens on it. */
    int trackOf(const MidiInputDevice& input, const std::vector<uint8_t>& bytes)
    {
        if (!recordNotes || bytes.empty())
            return -1;
        const int channel = bytes[0] & 0x0F;
        return &input == &local ? 0 : channel < numTracks() ? channel : -1;
    }
    /** Takes what the voices did since the last look into the ledger. */
    void readLog() { ledger.read(log, earlyEnds); }
    /** The notes of the voices that sound (not released, damped or stolen), lowest first. */
    std::vector<int> soundingNotes()
    {
        std::vector<int> notes;
        LinkedList<Voice>& active = engine.get<EngineResources>().voicePool->getVoices(VoicePool::Active);
        for (Voice* voice = active.head(); voice != nullptr; voice = active.next(*voice))
            if (voice->getState() == Voice::stateSounding)
                notes.push_back(voice->getNote());
        std::sort(notes.begin(), notes.end());
        return notes;
    }
    NoteEndPatch& patch(int i) { return dynamic_cast<NoteEndPatch&>(track(i).getProgram()->getPatch(0)); }
    void setWhilePlaying(Object& setting, int32_t value)
    {
        changeWhilePlaying(driver, [&] { setting.setValue(ParameterValue(value), Object::ChangedInternallyDirect); });
        driver.runBlocks(2);
    }
    bool runBlocksUntil(const std::function<bool()>& done, int maxBlocks = 100000)
    {
        for (int i = 0; i < maxBlocks && !done(); ++i)
            driver.runBlocks(1);
        return done();
    }
    /** The performance's arpeggiator plays every key. */
    void useArpeggiator()
    {
        // The arpeggiator's notes are its own, not the keys'.
        recordNotes = false;
        everyNoteHasAVoice = false;
        ASSERT_TRUE(performance->getArpeggiator().readFromBuffer(playingArpeggiator()));
    }
    /** Voices of key released since log entry from, read between blocks. */
    int releasesOf(int key, std::size_t from = 0) const
    {
        int count = 0;
        for (std::size_t i = from; i < log.size.load(); ++i)
            count += log.entries[i].kind == VoiceLog::released && log.entries[i].key == key ? 1 : 0;
        return count;
    }

    int numTracks() { return performance->getTrackList().getNumChildren(); }
    DynamicTrack& slot(int i) { return *performance->getTrackList().getSignal(i); }
    InstrumentTrack& track(int i) { return dynamic_cast<InstrumentTrack&>(*slot(i).getTrack()); }
    SoundingInstrumentTrackData* data(int i)
    {
        return dynamic_cast<SoundingInstrumentTrackData*>(slot(i).getCurrentSoundingData());
    }
    /** The voices the pool holds (the "Voice Count" meter's), read between blocks. */
    int voices() { return engine.get<EngineResources>().voicePool->getVoices(VoicePool::Active).size(); }

    /** What is left of the notes once the voices had time to end: empty when
        nothing holds a voice, a key, a cluster, a remembered note, a
        withheld note-off or a note-off that a key still waits for. */
    std::string leftovers()
    {
        runBlocksUntil([&] { return voices() == 0; }, 2000);
        std::ostringstream left;
        VoicePool& pool = *engine.get<EngineResources>().voicePool;
        if (voices() != 0)
            left << voices() << " voices; ";
        if (const int busy = pool.getNumClusters() - pool.getClusters(VoicePool::Free).size(); busy != 0)
            left << busy << " clusters not free; ";
        for (int i = 0; i < numTracks(); ++i)
        {
            if (const int held = track(i).getChannelValues()->getNumHeldKeys(); held != 0)
                left << "track " << i << " holds " << held << " keys (first "
                     << track(i).getChannelValues()->getHeldKey(0) << "); ";
            SoundingInstrumentTrackData* sounding = data(i);
            if (sounding == nullptr)
                continue;
            if (sounding->getNumHeldKeys() != 0)
                left << "track " << i << "'s sound holds " << sounding->getNumHeldKeys() << " keys; ";
            TimbreVoiceAllocator& allocator = sounding->getVoiceAllocator();
            for (int state = TimbreVoiceAllocator::KeyDown; state < TimbreVoiceAllocator::numHoldingStates; ++state)
                if (const int n =
                        allocator.getClusters(static_cast<TimbreVoiceAllocator::ClusterHoldingState>(state)).size();
                    n != 0)
                    left << "track " << i << ": " << n << " clusters in holding state " << state << "; ";
            if (allocator.getNumDelayedEvents() != 0)
                left << "track " << i << ": " << allocator.getNumDelayedEvents() << " waiting events; ";
            for (int key = 0; key < TimbreVoiceAllocator::numKeys; ++key)
                if (const int32_t owed = allocator.countKeyDownNotes(key); owed != 0)
                    left << "track " << i << ": key " << key << " still waits for " << owed << " note-offs; ";
        }
        if (!performance->getActiveNotes().empty())
            left << performance->getActiveNotes().size() << " remembered notes (first "
                 << performance->getActiveNotes().begin()->first << "); ";
        if (performance->getSuppressedEvents().isWithholding())
            left << performance->getSuppressedEvents().size() << " withheld note-offs; ";
        if (const int held = performance->getChannelValues(0).getNumHeldKeys(); held != 0)
            left << "the performance holds " << held << " keys; ";
        if (pool.getVectorsInUse() != 0 || pool.getVectorsReserved() != 0 || pool.getVectorsBeingFreed() != 0
            || pool.getNumQueuedStarts() != 0 || pool.getSoundingCost() != 0 || pool.getStreamsInUse() != 0
            || pool.getStreamsReserved() != 0 || pool.getStreamsBeingFreed() != 0)
            left << "the pool keeps vectors " << pool.getVectorsInUse() << "/" << pool.getVectorsReserved() << "/"
                 << pool.getVectorsBeingFreed() << ", " << pool.getNumQueuedStarts() << " starts, sounding cost "
                 << pool.getSoundingCost() << ", streams " << pool.getStreamsInUse() << "/" << pool.getStreamsReserved()
                 << "/" << pool.getStreamsBeingFreed() << "; ";
        if (const SampleMemoryPool* memory = engine.get<SampleResources>().sampleMemoryPool;
            memory != nullptr && memory->getFreeBytes() != idleSampleBytes)
            left << "sample memory holds " << idleSampleBytes - memory->getFreeBytes() << " bytes; ";
        readLog();
        for (const std::string& early : earlyEnds)
            left << early << "; ";
        earlyEnds.clear();
        if (const int unended = ledger.unended(); everyNoteHasAVoice && recordNotes && unended != 0)
            left << unended << " note-ons whose voice never ended; ";
        if (everyNoteHasAVoice && recordNotes && ledger.unknown != 0)
            left << ledger.unknown << " voices of no note-on sent; ";
        if (log.overflowed.load())
            left << "the voice log overflowed; ";
        if (const auto* arp = dynamic_cast<const ArpeggiatorSlot*>(performance->getArpeggiator().getSlot()))
            if (const int held = arp->getEngine().getEngine().noteState.heldCount; held != 0)
                left << "the arpeggiator holds " << held << " keys; ";
        return left.str();
    }

    VoiceLog log;
    NoteLedger ledger;
    std::vector<std::string> earlyEnds;
    /** Each note-on sent plays one voice of its own key (no chord, arpeggiator or mono). */
    bool everyNoteHasAVoice = true;
    /** The ledger follows the notes sent (off where notes rotate over tracks). */
    bool recordNotes = true;
    int32_t idleSampleBytes = 0;
    AudioTest::AudioTestProduct product;
    EngineContext engine{TestSupport::clockedOptions(2)};
    MidiInputDevice local{&engine, nullptr, "Local Keys"};
    MidiInputDevice external{&engine, nullptr, "External Keys"};
    std::unique_ptr<Performance> performance;
    SteadyBlockClock blockClock;
    OfflineAudioDriver driver{engine, OfflineAudioDriver::Mode::stepped, 1.0, blockClock};
};

} // namespace

TEST(PerformanceNoteEndTest, EveryStreamEndsWithNoVoiceAndNoHeldKey)
{
    // Each stream gives every note-on its note-off.
    struct Row
    {
        const char* name;
        int tracks;
        std::function<void(NoteEndRig&)> setUp;
        std::function<void(NoteEndRig&)> stream;
    };
    const auto none = [](NoteEndRig&) {};
    const auto mono = [](bool legato)
    {
        return [legato](NoteEndRig& rig)
        {
            rig.everyNoteHasAVoice = false;
            Program::VoiceAssignment& assignment = rig.track(0).getProgram()->getVoiceAssignment();
            assignment.mode = Program::MODE_MONO;
            assignment.monoLegato = legato;
            assignment.monoPriority = Program::MONO_PRIORITY_LAST;
        };
    };
    const std::vector<Row> rows = {
        {"struck twice, 8n note-offs", 1, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x80, 60, 0}});
             EXPECT_EQ(1, rig.voices()) << "one note-off ends the older note";
             rig.send({{0x80, 60, 0}});
         }},
        {"struck three times, 9n velocity-0 note-offs", 1, none,
         [](NoteEndRig& rig) {
             rig.send({{0x90, 60, 100}, {0x90, 60, 90}, {0x90, 60, 80}, {0x90, 60, 0}, {0x90, 60, 0}, {0x90, 60, 0}});
         }},
        {"struck twice, then once more between the note-offs", 1, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 60, 100}, {0x80, 60, 0}});
             rig.send({{0x80, 60, 0}});
         }},
        {"a one-shot that ended before its key-up, struck again", 1, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}});
             // Its sample ran out: the voice model cuts it, between blocks.
             ASSERT_EQ(1, rig.voices());
             rig.engine.get<EngineResources>().voicePool->getVoices(VoicePool::Active).head()->cut();
             ASSERT_TRUE(rig.runBlocksUntil([&] { return rig.voices() == 0; }, 100)) << "the one-shot ends";
             rig.send({{0x90, 60, 100}, {0x80, 60, 0}});
             EXPECT_EQ(1, rig.voices()) << "the one-shot's note-off leaves the new note sounding";
             rig.send({{0x80, 60, 0}});
         }},
        {"struck twice under the damper", 1, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0xB0, 64, 127}, {0x90, 60, 100}, {0x90, 60, 100}, {0x80, 60, 0}, {0x80, 60, 0}});
             EXPECT_EQ(2, rig.voices()) << "the damper holds both";
             rig.send({{0xB0, 64, 0}});
         }},
        {"struck twice under sostenuto", 1, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0xB0, 66, 127}, {0x90, 60, 100}, {0x80, 60, 0}, {0x80, 60, 0}});
             EXPECT_EQ(2, rig.voices()) << "sostenuto holds the key";
             rig.send({{0xB0, 66, 0}});
         }},
        {"mono", 1, mono(false),
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 62, 100}, {0x90, 60, 100}, {0x80, 60, 0}, {0x80, 62, 0}});
             rig.send({{0x80, 60, 0}});
         }},
        {"mono legato", 1, mono(true),
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x90, 62, 100}, {0x80, 60, 0}, {0x80, 62, 0}});
             rig.send({{0x80, 60, 0}});
         }},
        {"arpeggiator on", 1, [](NoteEndRig& rig) { rig.useArpeggiator(); },
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x90, 64, 100}});
             ASSERT_TRUE(rig.runBlocksUntil([&] { return rig.releasesOf(64) > 0; }, 4000)) << "the arpeggiator plays";
             rig.send({{0x80, 60, 0}, {0x80, 64, 0}});
             // The step that sounds as the keys come up may be of 64; every later one is of 60.
             const std::size_t mark = rig.log.size.load();
             const int before64 = rig.releasesOf(64);
             EXPECT_TRUE(rig.runBlocksUntil([&] { return rig.releasesOf(60, mark) >= 3; }, 4000))
                 << "the key struck twice still plays";
             EXPECT_LE(rig.releasesOf(64) - before64, 1) << "the released key plays no more";
             rig.send({{0x80, 60, 0}});
             const std::size_t last = rig.log.size.load();
             ASSERT_TRUE(rig.runBlocksUntil([&] { return rig.voices() == 0; }, 4000));
             rig.driver.runBlocks(2000);
             EXPECT_LE(rig.releasesOf(60, last), 1) << "no step follows the last key-up";
         }},
        {"arpeggiator on, struck twice under the damper", 1, [](NoteEndRig& rig) { rig.useArpeggiator(); },
         [](NoteEndRig& rig)
         {
             rig.send({{0xB0, 64, 127}, {0x90, 60, 100}, {0x90, 60, 100}, {0x80, 60, 0}, {0x80, 60, 0}});
             rig.driver.runBlocks(300);
             rig.send({{0xB0, 64, 0}});
             rig.driver.runBlocks(300);
         }},
        {"Hold on", 1, [](NoteEndRig& rig) { setDirect(rig.performance->getHold(), 1); },
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x92, 62, 100}});
             rig.send({{0x80, 60, 0}, {0x80, 60, 0}, {0x82, 62, 0}});
             EXPECT_EQ(3, rig.voices()) << "Hold keeps the notes";
             rig.setWhilePlaying(rig.performance->getHold(), 0);
         }},
        {"chord trigger struck twice, and on channel 3", 1,
         [](NoteEndRig& rig)
         {
             rig.everyNoteHasAVoice = false;
             addTriggerChord(rig.performance->getChordProcessor());
         },
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x80, 60, 0}});
             EXPECT_EQ(2, rig.voices()) << "the second press holds its chord";
             rig.send({{0x80, 60, 0}, {0x92, 60, 100}, {0x82, 60, 0}});
         }},
        {"transposition changed between", 1, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}});
             rig.setWhilePlaying(rig.performance->getTranspose(), 3);
             rig.send({{0x80, 60, 0}, {0x80, 60, 0}});
         }},
        {"layer rotation", 3,
         [](NoteEndRig& rig)
         {
             rig.recordNotes = false;
             setDirect(rig.performance->getLayerRotate()->getEnable(), 1);
             for (int i = 1; i < 3; ++i)
                 setDirect(rig.track(i).getUseGlobalMidiChannel(), 1);
         },
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}, {0x90, 60, 100}, {0x90, 60, 100}});
             rig.send({{0x80, 60, 0}, {0x80, 60, 0}, {0x80, 60, 0}, {0x80, 60, 0}});
         }},
        {"struck four times, a block apart, then under the damper", 1, none,
         [](NoteEndRig& rig)
         {
             for (const bool damper : {false, true})
             {
                 if (damper)
                     rig.send({{0xB0, 64, 127}});
                 for (int i = 0; i < 4; ++i)
                     rig.send({{0x90, 60, 100}});
                 EXPECT_EQ(3, rig.voices()) << "the fourth note-on damps one of the three";
                 rig.send({{0x80, 60, 0}});
                 EXPECT_EQ(3, rig.soundingNotes().size()) << "the damped note took the first note-off";
                 rig.send({{0x90, 60, 0}, {0x80, 60, 0}});
                 EXPECT_EQ(damper ? 3 : 1, rig.soundingNotes().size());
                 rig.send({{0x80, 60, 0}});
                 if (damper)
                     rig.send({{0xB0, 64, 0}});
                 EXPECT_EQ(0, rig.soundingNotes().size());
             }
         }},
        {"omni off, omni on, mono and poly end the notes of their channel", 1, none,
         [](NoteEndRig& rig)
         {
             for (const uint8_t controller : {124, 125, 126, 127})
             {
                 SCOPED_TRACE(static_cast<int>(controller));
                 rig.send({{0x90, 60, 100}, {0x90, 64, 100}, {0x91, 67, 100}});
                 ASSERT_EQ(std::vector<int>({60, 64, 67}), rig.soundingNotes());
                 rig.send({{0xB0, controller, 0}});
                 EXPECT_EQ(std::vector<int>({67}), rig.soundingNotes()) << "channel 2 plays on";
                 rig.send({{0x80, 60, 0}, {0x80, 64, 0}, {0x81, 67, 0}});
             }
         }},
        {"two sources on one key", 2, none,
         [](NoteEndRig& rig)
         {
             rig.send({{0x90, 60, 100}, {0x90, 60, 100}});
             rig.send(rig.external, {{0x90, 60, 100}, {0x91, 60, 100}, {0x91, 60, 100}});
             rig.send({{0x80, 60, 0}});
             rig.send(rig.external, {{0x80, 60, 0}, {0x91, 60, 0}, {0x81, 60, 0}});
             rig.send({{0x80, 60, 0}});
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        NoteEndRig rig(row.tracks);
        row.setUp(rig);
        rig.play();
        row.stream(rig);
        EXPECT_EQ("", rig.leftovers());
    }
}

TEST(PerformanceNoteEndTest, AllNotesOffEndsANoteWhoseEntryIsGone)
{
    for (const bool damper : {false, true})
    {
        SCOPED_TRACE(damper ? "damper down" : "damper up");
        NoteEndRig rig;
        // The lost note reaches the track without passing the rig.
        rig.everyNoteHasAVoice = false;
        rig.play();
        if (damper)
            rig.send({{0xB0, 64, 127}});
        // Remembered notes: one on channel 1, one on channel 2 of the same track.
        rig.send({{0x90, 60, 100}, {0x91, 64, 100}});
        // A note that reached the track without an entry, as a key struck
        // again used to leave one: between blocks, on the engine's side.
        const uint8_t lost[3] = {0x90, 60, 100};
        rig.track(0).processMidiMessage(MidiMessage(lost, 3));
        rig.driver.runBlocks(2);
        ASSERT_EQ(3, rig.voices());
        ASSERT_EQ(2u, rig.performance->getActiveNotes().size());

        rig.send({{0xB0, 123, 0}});
        EXPECT_EQ(1, rig.performance->getChannelValues(0).getNumHeldKeys()) << "the key of channel 2 is still down";
        if (damper)
        {
            EXPECT_EQ(3, rig.voices()) << "the damper holds them as after their key-ups";
            rig.send({{0xB0, 64, 0}});
        }
        EXPECT_TRUE(rig.runBlocksUntil([&] { return rig.voices() <= 1; }, 100)) << "both notes of channel 1 end";
        EXPECT_EQ(std::vector<int>({64}), rig.soundingNotes()) << "the one of channel 2 sounds on";
        ASSERT_EQ(1u, rig.performance->getActiveNotes().size());
        // The keys come up afterwards; the played key of channel 1 ends nothing more.
        rig.send({{0x80, 60, 0}, {0x81, 64, 0}});
        EXPECT_EQ("", rig.leftovers());
    }
}

TEST(PerformanceNoteEndTest, ALongRandomStreamAtBlockRateEndsIdle)
{
    constexpr int numPairs = 12000;
    struct Stream
    {
        uint32_t seed;
        bool arpeggiator;
        TestSupport::RandomNoteStream::Shape shape;
    };
    // The third stream plays the global channel through the arpeggiator; the
    // last keeps up to 160 notes down on the four channels of the tracks,
    // more than the 96 voices, so that notes are stolen.
    for (const Stream& stream :
         {Stream{146u, false, {}}, Stream{8146u, false, {}}, Stream{20146u, true, {}}, Stream{30146u, false, {160, 4}}})
    {
        const bool poolFull = stream.shape.maxSounding > 96;
        SCOPED_TRACE("seed " + std::to_string(stream.seed) + (stream.arpeggiator ? ", arpeggiator on" : "")
                     + (poolFull ? ", the pool full" : ""));
        NoteEndRig rig(4);
        if (stream.arpeggiator)
            rig.useArpeggiator();
        // Notes of channels without a track, and those stolen or cut before they sounded, play no voice.
        rig.everyNoteHasAVoice = false;
        rig.play();
        SubrateEventProcessor& queue = *rig.engine.get<EngineResources>().engine->getSubrateEventProcessor();
        TestSupport::RandomNoteStream player(stream.seed, stream.shape);
        int messages = 0;
        const auto start = std::chrono::steady_clock::now();
        while (!player.done(numPairs))
        {
            rig.readLog();
            // A few events a block, as a busy sequencer sends them.
            for (int i = 0; i < 3 && !player.done(numPairs); ++i)
                for (TestSupport::RandomNoteStream::Event& event : player.next(numPairs))
                {
                    MidiInputDevice& input = event.external ? rig.external : rig.local;
                    const int channel = event.bytes[0] & 0x0F;
                    // The arpeggiator plays the global channel's track with notes of its own: only the
                    // other tracks are recorded then.
                    const int track = !stream.arpeggiator ? rig.trackOf(input, event.bytes)
                                      : event.external && channel != 0 && channel < rig.numTracks() ? channel
                                                                                                    : -1;
                    rig.ledger.sent(event.external ? 1 : 0, track, event.bytes);
                    ASSERT_TRUE(queue.queueMidiMessage(
                        &input, MidiMessage(event.bytes.data(), static_cast<int32_t>(event.bytes.size()))));
                    ++messages;
                }
            rig.driver.runBlocks(1);
        }
        ASSERT_TRUE(rig.runBlocksUntil([&] { return queue.getNumQueued() == 0; }));
        EXPECT_EQ(numPairs, player.getEnded());
        EXPECT_EQ("", rig.leftovers());
        if (poolFull)
            EXPECT_GT(rig.ledger.steals, 100) << "the stream runs the pool full";
        if (!stream.arpeggiator)
            EXPECT_GT(rig.ledger.damps, 0) << "keys struck a fourth time damp one of their notes";
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::cout << "seed " << stream.seed << ": " << messages << " messages in " << took.count() << " ms, "
                  << rig.ledger.steals << " stolen, " << rig.ledger.damps << " damped, " << rig.ledger.unknown
                  << " voices unmatched, " << rig.ledger.unended() << " note-ons without a voice end" << std::endl;
    }
}

TEST(PerformanceNoteEndTest, MonoPrioritiesSoundTheirHeldKey)
{
    // After each press or release: the key that sounds (-1 none) and how it
    // came to: a new voice, the sounding voice moved (restarted or legato),
    // or nothing changed.
    enum How
    {
        fresh,
        moved,
        legato,
        same,
        silent
    };
    struct Step
    {
        uint8_t status;
        uint8_t key;
        int sounds;
        How how;
    };
    struct Row
    {
        const char* name;
        int32_t priority;
        bool legato;
        int32_t retriggerMode;
        std::vector<Step> steps;
    };
    const auto low = [](How move) -> std::vector<Step>
    {
        return {{0x90, 60, 60, fresh}, {0x90, 62, 60, same}, {0x90, 59, 59, move},
                {0x80, 59, 60, move},  {0x80, 62, 60, same}, {0x80, 60, -1, silent}};
    };
    const auto high = [](How move) -> std::vector<Step>
    {
        return {{0x90, 60, 60, fresh}, {0x90, 59, 60, same}, {0x90, 62, 62, move},
                {0x80, 62, 60, move},  {0x80, 59, 60, same}, {0x80, 60, -1, silent}};
    };
    const auto last = [](How move) -> std::vector<Step>
    {
        return {{0x90, 60, 60, fresh}, {0x90, 62, 62, move}, {0x90, 59, 59, move}, {0x80, 59, 62, move},
                {0x90, 64, 64, move},  {0x80, 60, 64, same}, {0x80, 64, 62, move}, {0x80, 62, -1, silent}};
    };
    const std::vector<Row> rows = {
        {"LOW", Program::MONO_PRIORITY_LOW, false, 2, low(moved)},
        {"LOW legato", Program::MONO_PRIORITY_LOW, true, 2, low(legato)},
        {"HIGH", Program::MONO_PRIORITY_HIGH, false, 2, high(moved)},
        {"HIGH legato", Program::MONO_PRIORITY_HIGH, true, 2, high(legato)},
        {"LAST", Program::MONO_PRIORITY_LAST, false, 2, last(moved)},
        {"LAST legato", Program::MONO_PRIORITY_LAST, true, 2, last(legato)},
        // A patch that retriggers in mono only: without legato every key takes new voices.
        {"LAST, mono-only retrigger", Program::MONO_PRIORITY_LAST, false, 1, last(fresh)},
        {"LAST legato, mono-only retrigger", Program::MONO_PRIORITY_LAST, true, 1, last(legato)},
        {"LOW legato, mono-only retrigger", Program::MONO_PRIORITY_LOW, true, 1, low(legato)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        NoteEndRig rig;
        rig.everyNoteHasAVoice = false;
        Program::VoiceAssignment& assignment = rig.track(0).getProgram()->getVoiceAssignment();
        assignment.mode = Program::MODE_MONO;
        assignment.monoLegato = row.legato;
        assignment.monoPriority = row.priority;
        rig.patch(0).setRetriggerMode(row.retriggerMode);
        rig.play();
        const Voice* sounding = nullptr;
        for (const Step& step : row.steps)
        {
            SCOPED_TRACE(std::string(step.status == 0x90 ? "press " : "release ") + std::to_string(step.key));
            const std::size_t mark = rig.log.size.load();
            rig.send({{step.status, step.key, step.status == 0x90 ? uint8_t{100} : uint8_t{0}}});
            std::vector<const Voice*> voices;
            LinkedList<Voice>& active = rig.engine.get<EngineResources>().voicePool->getVoices(VoicePool::Active);
            for (Voice* voice = active.head(); voice != nullptr; voice = active.next(*voice))
                if (voice->getState() == Voice::stateSounding)
                    voices.push_back(voice);
            if (step.sounds < 0)
            {
                EXPECT_TRUE(voices.empty());
                sounding = nullptr;
                continue;
            }
            ASSERT_EQ(1u, voices.size()) << "one voice sounds";
            EXPECT_EQ(step.sounds, voices[0]->getNote());
            How how = voices[0] == sounding ? same : fresh;
            for (std::size_t i = mark; i < rig.log.size.load(); ++i)
                if (rig.log.entries[i].kind == VoiceLog::started && rig.log.entries[i].voice == voices[0])
                    how = rig.log.entries[i].legato ? legato : moved;
            EXPECT_EQ(step.how, how) << "0 new voice, 1 moved, 2 moved legato, 3 unchanged";
            sounding = voices[0];
        }
        EXPECT_EQ("", rig.leftovers());
    }
}

TEST(PerformanceNoteEndTest, PolyRetriggerTakesAQuietReleasedNoteFromThreeSounding)
{
    // Every patch retriggers in poly too: with three notes sounding, one of
    // them released and quiet, a new key moves the released note's voice.
    NoteEndRig rig;
    rig.everyNoteHasAVoice = false;
    rig.patch(0).setRetriggerMode(2);
    rig.patch(0).keepReleased.store(true);
    rig.play();
    rig.send({{0x90, 60, 100}, {0x90, 62, 100}, {0x90, 64, 100}, {0x80, 60, 0}});
    ASSERT_EQ(3, rig.voices()) << "the released note sounds on, quiet";
    const std::size_t mark = rig.log.size.load();
    rig.send({{0x90, 65, 100}});
    EXPECT_EQ(3, rig.voices()) << "no new voice";
    EXPECT_EQ(std::vector<int>({62, 64, 65}), rig.soundingNotes());
    bool moved = false;
    for (std::size_t i = mark; i < rig.log.size.load(); ++i)
        moved = moved || (rig.log.entries[i].kind == VoiceLog::started && rig.log.entries[i].key == 65);
    EXPECT_TRUE(moved);
    rig.send({{0x80, 62, 0}, {0x80, 64, 0}, {0x80, 65, 0}});
    rig.patch(0).keepReleased.store(false);
    EXPECT_EQ("", rig.leftovers());
}

TEST(PerformanceNoteEndTest, FullPoolStealsNotesOfAnotherUnisonInsteadOfTakingThemOver)
{
    // Every patch retriggers in poly: a note that needs voices of a full pool
    // may take over a note of its own track, but not one that started with
    // another unison.
    NoteEndRig rig;
    rig.everyNoteHasAVoice = false;
    rig.patch(0).setRetriggerMode(2);
    rig.play();
    VoicePool& pool = *rig.engine.get<EngineResources>().voicePool;
    std::vector<std::vector<uint8_t>> keys;
    for (uint8_t key = 0; key < pool.getNumVectors() * 4; ++key)
        keys.push_back({0x90, key, 100});
    rig.send(keys);
    ASSERT_TRUE(rig.runBlocksUntil([&] { return rig.soundingNotes().size() == keys.size(); }, 1000));
    rig.setWhilePlaying(rig.track(0).getProgram()->getVoiceAssignSettings().getNumUnisonVoices(), 2);
    const std::size_t mark = rig.log.size.load();
    rig.send({{0x90, 120, 100}});
    ASSERT_TRUE(rig.runBlocksUntil(
        [&]
        {
            const std::vector<int> notes = rig.soundingNotes();
            return std::count(notes.begin(), notes.end(), 120) >= 2;
        },
        1000))
        << "the new note sounds in two unison voices";
    int stolen = 0;
    for (std::size_t i = mark; i < rig.log.size.load(); ++i)
    {
        EXPECT_NE(VoiceLog::started, rig.log.entries[i].kind) << "no voice was moved to the new note";
        stolen += rig.log.entries[i].kind == VoiceLog::stolen ? 1 : 0;
    }
    EXPECT_GE(stolen, 1);
    for (std::vector<uint8_t>& key : keys)
        key[0] = 0x80;
    rig.send(keys);
    rig.send({{0x80, 120, 0}});
    EXPECT_EQ("", rig.leftovers());
}
