// A wave-sequence note played through the engine with the offline driver:
// the note's two voices share one run-time block of the context's pool, the
// performance ticks it once per block, consecutive steps sound on alternate
// oscillator slots, and the note's end gives the block back; unison copies
// take blocks of their own.
#include "../../support/AllocationCounter.h"
#include "../../support/DirectValue.h"
#include "../../support/EngineOptions.h"
#include "../../support/TestProductBase.h"
#include "../../support/WaitFor.h"
#include "../VoiceTestBank.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "Performance/Oscillators/WaveSequenceResources.h"
#include "Performance/Programs/ProgramResources.h"

#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/SystemCost.h"
#include "MIDI/MidiMessage.h"
#include "MIDI/MidiMessageContext.h"
#include "Object/EditTransactionFifoSet.h"
#include "Performance/Notes/NotePlan.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Notes/WaveSequencerSubRateParams.h"
#include "Performance/Oscillators/DynamicMultiSampleSetVelocityZone.h"
#include "Performance/Oscillators/MultiSampleSet.h"
#include "Performance/Oscillators/PcmOsc.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Voices/SoundingInstrumentTrackData.h"
#include "Performance/Voices/TimbreVoiceAllocator.h"
#include "Performance/Oscillators/WaveSequenceVelocityZone.h"
#include "Performance/Oscillators/WaveSequencerSubRateParamsPool.h"
#include "Performance/Oscillators/XR9Lane.h"
#include "Performance/Oscillators/XR9WaveSequencer.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchStep.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneVoiceState.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;
using TestSupport::setInt;

namespace
{

/** A product whose block step can watch the allocations of the thread that runs the blocks. */
class NoteProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
    void processBlock(Context&, ProductEngineData*) override
    {
        if (watchAllocations.load())
            TestSupport::AllocationCounter::watchThisThread();
    }

    std::atomic<bool> watchAllocations{false};
};

/** A patch whose two voices per note play an oscillator's wave-sequence
    layer: each voice starts its oscillator lane as it begins to sound, and
    offers the sequencer its own wave-sequence block, the oscillator and its
    state. One voice vector is enough for one note. */
class WaveSequencePatch : public ProgramPatchBase
{
public:
    explicit WaveSequencePatch(PcmOsc& oscillator) : osc(oscillator)
    {
        getNoteVoices().voices = 2;
        getNoteVoices().cost = 10;
        setPerVectorBaseCost(100);
        setSameNoteRule(ProgramPatchBase::dampSameNoteOnSingleTrigger);
        state.pitchLink = pitch.data();
    }

    WaveSequenceVelocityZone& zone() const
    {
        return *dynamic_cast<WaveSequenceVelocityZone*>(osc.getMultiSampleSet().getZone(0));
    }
    WaveSequencerBase* getNoteWaveSequencer(const MidiMessage&) const override { return &zone().getWaveSequencer(); }
    void getWaveSequenceTargets(const Voice& voice, WaveSequenceSlotTargets& targets) const override
    {
        targets.waveBlock = waveBlocks[static_cast<size_t>(voice.getLane())].data();
        targets.pitchBlock = pitchBlocks[static_cast<size_t>(voice.getLane())].data();
        targets.oscillator = &osc;
        targets.oscillatorState = &state;
        targets.render = &render;
    }
    void voiceIndexAssigned(Voice& voice) override
    {
        const auto lane = static_cast<size_t>(voice.getLane());
        state.velocity[lane] = 100;
        state.zoneIndex[lane] = 0;
        pitch[lane] = static_cast<float>(voice.getNote());
        answers[lane] = osc.startVoice(voice, state, render, pitch[lane], 1.0f) ? 1 : 0;
        started[lane] = render.dataPointer[lane] != nullptr ? 1 : 0;
    }
    void voiceEnded(Voice& voice) override { osc.stopVoice(voice.getVector(), state, render, voice.getLane()); }

    /** The level the sequencer keeps in the slot of its wave-sequence block. */
    float levelOf(int lane) const
    {
        return waveBlocks[static_cast<size_t>(lane)][static_cast<size_t>(WaveSequenceSlotTargets::levelElement + lane)];
    }

    PcmOsc& osc;
    mutable PcmOscVectorState state;
    mutable PcmOscRenderParams render;
    mutable std::array<std::array<float, 44>, 4> waveBlocks{};
    mutable std::array<std::array<float, 36>, 4> pitchBlocks{};
    std::array<float, 8> pitch{};
    /** 1 where the lane's start found sample data. */
    std::array<int, 4> started{};
    /** What startVoice answered for the lane. */
    std::array<int, 4> answers{};
};

/** A performance in engine slot 0 whose instrument track plays a
    WaveSequencePatch over a bank of one cached mono sample (collection 5:
    multisamples 0 "A" and 1 "B"), with the offline driver stepping blocks. */
class WaveSequenceNoteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        context.get<EngineResources>().qftManager->stopTimer();
        VoiceTest::Meta::Bank description;
        description.collectionIndex = 5;
        description.bankName = "Waves";
        description.samples = {VoiceTest::monoSample(0, 1000, {0}, 64), VoiceTest::monoSample(4000, 1000, {0}, 64)};
        VoiceTest::Meta::MultiSample a;
        a.name = "A";
        a.keyZones = {VoiceTest::keyZone(0, 0, 127)};
        VoiceTest::Meta::MultiSample b = a;
        b.name = "B";
        b.keyZones = {VoiceTest::keyZone(1, 0, 127)};
        description.multiSamples = {a, b};
        bank = VoiceTest::installBank(context, folder.path, description, 0, 8000);
        ASSERT_NE(bank, nullptr);
        for (int32_t i = 0; i < bank->getNumSamples(); ++i)
            VoiceTest::loadStartCaches(*bank->getSample(i));

        osc = new PcmOsc();
        root.appendChild(osc);
        DynamicMultiSampleSetVelocityZoneList& layers = osc->getMultiSampleSet().getLayers();
        layers.resize(1);
        static_cast<DynamicMultiSampleSetVelocityZone*>(layers.getChild(0))->setObjectType(1);
        ASSERT_NE(dynamic_cast<WaveSequenceVelocityZone*>(osc->getMultiSampleSet().getZone(0)), nullptr);
        setUpSequence();

        performance = std::make_unique<Performance>("Performance", context);
        ASSERT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        DynamicTrack& slot = *performance->getTrackList().getSignal(0);
        setInt(slot.getTypeParameter(), TrackTypeInstrument);
        auto& track = dynamic_cast<InstrumentTrack&>(*slot.getTrack());
        patch = &dynamic_cast<WaveSequencePatch&>(
            track.getProgram()->addPatch(std::make_unique<WaveSequencePatch>(*osc)));
        performance->setLoadState(PoolObject::Loaded);
        QftManager& qft = *context.get<EngineResources>().qftManager;
        qft.requestPerformance(performance.get());
        qft.timerCallback();
        ASSERT_EQ(performance->getSlotIndex(), 0);
        slot.processBlock();
        context.get<EditResources>().editTransactionFifoSet->drainAll();
        // A block the machine delays must not steal the notes' voices.
        context.get<EngineResources>().engine->getSystemCost()->setReactiveStealingEnabled(false);
    }

    void TearDown() override
    {
        if (QftManager* qft = context.get<EngineResources>().qftManager)
            qft->releaseAll();
        Context::WriteLock exclusive(context);
        performance.reset();
    }

    /** Three timing steps of 20 ticks with crossfades of 8; three sample
        steps playing A, B, A; both lanes loop over their three steps. */
    void setUpSequence()
    {
        XR9WaveSequencer& sequencer = sequence();
        TimingLane& timingLane = sequencer.getTimingLane();
        setInt(timingLane.getModeParameter(), 0);
        TimingStepList& timing = timingLane.getStepListObject();
        timing.createChildren(timing.getNumChildren(), 3 - timing.getNumChildren(), Object::ChangedInternallyDirect);
        for (int i = 0; i < 3; ++i)
        {
            setInt(timing.getStep(i)->getDurationTime(), 20);
            setInt(timing.getStep(i)->getCrossfadeTime(), 8);
        }
        XR9Lane& lane = *sequencer.getSampleLane();
        lane.getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect);
        for (int i = 0; i < 3; ++i)
            lane.getStepListObject().getStepObject(i)->getMultiSampleParameter().setValue(
                ParameterValue(VoiceTest::multiSampleUuid(0, 5, i == 1 ? 1 : 0)), Object::ChangedInternallyDirect);
        for (SequenceControl* control : {timingLane.getSequenceControl(), lane.getSequenceControl()})
        {
            setInt(control->getEndStep(), 2);
            setInt(control->getLoopEndStep(), 2);
        }
    }

    XR9WaveSequencer& sequence()
    {
        return dynamic_cast<WaveSequenceVelocityZone*>(osc->getMultiSampleSet().getZone(0))->getWaveSequencer();
    }
    WaveSequencerSubRateParamsPool& pool() { return *context.get<WaveSequenceResources>().waveSequencerPool; }
    void send(const MidiMessage& message) { performance->receiveMidiMessage(MidiMessageContext(), message, false); }
    /** The first block of the slot's active list, or null. */
    WaveSequencerSubRateParams* activeBlock()
    {
        WaveSequencerSubRateParams* found = nullptr;
        pool().forEachRunning(0, [&](WaveSequencerSubRateParams& block) {
            if (found == nullptr)
                found = &block;
        });
        return found;
    }

    Program& program()
    {
        return *dynamic_cast<InstrumentTrack&>(*performance->getTrackList().getSignal(0)->getTrack()).getProgram();
    }
    /** Before the driver runs: a parameter change waits for a block then. */
    void setUnisonVoices(int32_t count)
    {
        setInt(program().getVoiceAssignSettings().getNumUnisonVoices(), count);
        program().updateSubRate();
    }
    /** The records of one note the program plans (no voices of the engine:
        the test begins them itself). */
    std::vector<VoiceNoteRecord*> planNote()
    {
        NoteVoiceRequest request;
        std::vector<VoiceNoteRecord*> list;
        EXPECT_TRUE(program().allocateNoteVoices(MidiMessage::noteOn(0, 60, 100), request,
                                                 *context.get<ProgramResources>().noteRecordPool, nullptr));
        for (VoiceNoteRecord* r = request.numEntries == 1 ? request.entries[0].head : nullptr; r != nullptr;
             r = r->nextInEntry)
            list.push_back(r);
        return list;
    }
    /** Lane lane of a vector of the test's own plays the record: the
        patch's oscillator begins it as it begins an engine voice. */
    Voice& begin(int lane, VoiceNoteRecord* record)
    {
        Voice& voice = looseVoices->getVoice(lane);
        voice.setNoteRecord(record);
        patch->voiceIndexAssigned(voice);
        return voice;
    }
    /** The lane's voice ends as a freed voice does: its lane stops, its record goes back. */
    void end(int lane)
    {
        Voice& voice = looseVoices->getVoice(lane);
        patch->voiceEnded(voice);
        if (VoiceNoteRecord* record = voice.getNoteRecord())
            context.get<ProgramResources>().noteRecordPool->giveBack(record);
        voice.setNoteRecord(nullptr);
    }
    bool sounds(int lane) const { return patch->started[static_cast<size_t>(lane)] == 1; }

    NoteProduct product;
    TestSupport::TempFolder folder{"wave-note"};
    EngineContext context{TestSupport::clockedOptions(2)};
    VoiceTest::Root root{context};
    SampleBankBase* bank = nullptr;
    PcmOsc* osc = nullptr;
    std::unique_ptr<Performance> performance;
    WaveSequencePatch* patch = nullptr;
    std::unique_ptr<SoundingVoiceVector> looseVoices = std::make_unique<SoundingVoiceVector>(context, 0);
};

} // namespace

TEST_F(WaveSequenceNoteTest, ThreeStepsOfANoteAlternateTheSlotsThroughTheEngine)
{
    OfflineAudioDriver driver(context);
    ASSERT_TRUE(driver.start());
    driver.runBlocks(1);
    const int32_t freeBefore = pool().getNumFree();

    send(MidiMessage::noteOn(0, 60, 100));
    EXPECT_EQ(pool().getNumActive(0), 1) << "the note takes one block for its two voices";
    // The voices start in a block that the note-on reaches; a block that
    // ends late on a busy machine leaves the starts to the next one.
    WaveSequencerSubRateParams* block = nullptr;
    ASSERT_TRUE(TestSupport::waitFor(
        [&]
        {
            driver.runBlocks(1);
            block = activeBlock();
            return block != nullptr;
        }))
        << "both voices registered: the block runs";
    ASSERT_EQ(block->attachCount, 2);
    const Voice* first = block->attachedVoices[0];
    const Voice* second = block->attachedVoices[1];
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(&first->getVector(), &second->getVector());
    ASSERT_NE(first->getLane(), second->getLane());
    EXPECT_EQ(first->getNoteRecord()->waveSequencerState, block);
    EXPECT_EQ(second->getNoteRecord()->waveSequencerState, block);
    EXPECT_EQ(patch->started[static_cast<size_t>(first->getLane())], 1) << "the first slot plays step 0's sample";
    EXPECT_EQ(patch->answers[static_cast<size_t>(first->getLane())], 0) << "a wave-sequence start answers false";

    // Slot s is the voice attached as user s; its level lives in its own block.
    const auto levelOfSlot = [&](int s) { return patch->levelOf(block->attachedVoices[static_cast<size_t>(s)]->getLane()); };
    std::vector<int32_t> activeSlots{block->currentOscillator};
    activeSlots.reserve(8);
    product.watchAllocations = true;
    driver.runBlocks(1);
    TestSupport::AllocationCounter::resetWatchedCount();
    for (int tick = 0; tick < 54; ++tick)
    {
        driver.runBlocks(1);
        const int active = block->currentOscillator;
        if (active != activeSlots.back())
            activeSlots.push_back(active);
        ASSERT_EQ(levelOfSlot(active), block->timing.fadeInLevel) << tick;
        ASSERT_EQ(levelOfSlot(1 - active), block->timing.fadeOutLevel) << tick;
    }
    EXPECT_EQ(TestSupport::AllocationCounter::getWatchedCount(), 0u) << "no allocation after the first block";
    product.watchAllocations = false;
    EXPECT_EQ(activeSlots, (std::vector<int32_t>{0, 1, 0}));

    // The note's end: each freed voice's record lets go; the second one gives the block back.
    send(MidiMessage::noteOff(0, 60, 0));
    driver.runBlocks(1);
    auto& data = dynamic_cast<SoundingInstrumentTrackData&>(
        *performance->getTrackList().getSignal(0)->getCurrentSoundingData());
    data.getVoiceAllocator().freeAllClusters();
    EXPECT_EQ(block->getState(), WaveSequencerSubRateParams::stateIdle);
    driver.runBlocks(1);
    driver.stop();
    EXPECT_EQ(pool().getNumActive(0), 0);
    EXPECT_EQ(pool().getNumFree(), freeBefore);
}

TEST_F(WaveSequenceNoteTest, ASequenceReadBackFromItsStoredFormAdvancesAsBefore)
{
    EXPECT_EQ(sequence().getStorageTypeName(), "ZarvProtocolMessage.WaveSequencer");
    std::string stored;
    ASSERT_TRUE(sequence().writeToBuffer(stored));
    ASSERT_TRUE(sequence().readFromBuffer(ZarvProtocolMessage::WaveSequencer().SerializeAsString()));
    ASSERT_TRUE(sequence().readFromBuffer(stored));
    std::string again;
    ASSERT_TRUE(sequence().writeToBuffer(again));
    EXPECT_EQ(stored, again);

    OfflineAudioDriver driver(context);
    ASSERT_TRUE(driver.start());
    driver.runBlocks(1);
    send(MidiMessage::noteOn(0, 60, 100));
    // The voices start in the first block that reaches them in time.
    WaveSequencerSubRateParams* block = nullptr;
    ASSERT_TRUE(TestSupport::waitFor(
        [&]
        {
            driver.runBlocks(1);
            block = activeBlock();
            return block != nullptr;
        }));
    std::vector<int32_t> activeSlots{block->currentOscillator};
    for (int tick = 0; tick < 55; ++tick)
    {
        driver.runBlocks(1);
        if (block->currentOscillator != activeSlots.back())
            activeSlots.push_back(block->currentOscillator);
    }
    EXPECT_EQ(activeSlots, (std::vector<int32_t>{0, 1, 0})) << "the three steps play on alternate slots";
    send(MidiMessage::noteOff(0, 60, 0));
    driver.runBlocks(1);
    driver.stop();
}

TEST_F(WaveSequenceNoteTest, UnisonCopiesOfANoteTakeABlockOfTheirOwnSeededFromTheNotes)
{
    Program& program = *dynamic_cast<InstrumentTrack&>(*performance->getTrackList().getSignal(0)->getTrack()).getProgram();
    setInt(program.getVoiceAssignSettings().getNumUnisonVoices(), 2);
    program.updateSubRate();
    NoteRecordPool& records = *context.get<ProgramResources>().noteRecordPool;
    NoteVoiceRequest request;
    ASSERT_TRUE(program.allocateNoteVoices(MidiMessage::noteOn(0, 60, 100), request, records, nullptr));
    ASSERT_EQ(request.numEntries, 1);
    std::vector<VoiceNoteRecord*> list;
    for (VoiceNoteRecord* r = request.entries[0].head; r != nullptr; r = r->nextInEntry)
        list.push_back(r);
    ASSERT_EQ(list.size(), 4u) << "two voices, twice";
    WaveSequencerSubRateParams* note = list[0]->waveSequencerState;
    WaveSequencerSubRateParams* copy = list[2]->waveSequencerState;
    ASSERT_NE(note, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(note, copy);
    EXPECT_EQ(list[1]->waveSequencerState, note);
    EXPECT_EQ(list[3]->waveSequencerState, copy);
    EXPECT_EQ(copy->getSequencer(), &sequence());
    EXPECT_EQ(copy->getState(), WaveSequencerSubRateParams::stateStarting);
    EXPECT_EQ(pool().getNumActive(0), 2);

    const uint32_t c = note->laneSeeds[0];
    EXPECT_EQ(list[0]->randomSeed, c) << "the note seeds from its block";
    const std::array<uint32_t, 4> seeds{c, 0u - 5u * c - 1u, 25u * c + 4u, 0u - 125u * c - 21u};
    EXPECT_EQ(copy->laneSeeds, seeds);

    for (VoiceNoteRecord* record : list)
        records.giveBack(record);
    EXPECT_EQ(pool().getNumActive(0), 0) << "records given back without voices give their blocks back";
}

TEST_F(WaveSequenceNoteTest, AVoiceTheSequencerRefusesKeepsNoBlock)
{
    setUnisonVoices(1);
    const int32_t freeBefore = pool().getNumFree();

    // The note's first voice ended before the second begins: the refused
    // second voice was the block's last user, so the block goes back now.
    std::vector<VoiceNoteRecord*> note = planNote();
    ASSERT_EQ(note.size(), 2u);
    WaveSequencerSubRateParams* block = note[0]->waveSequencerState;
    ASSERT_NE(block, nullptr);
    begin(0, note[0]);
    EXPECT_TRUE(sounds(0));
    end(0);
    EXPECT_EQ(block->getState(), WaveSequencerSubRateParams::stateOneUserLeft);
    begin(1, note[1]);
    EXPECT_FALSE(sounds(1));
    EXPECT_EQ(note[1]->waveSequencerState, nullptr);
    EXPECT_EQ(pool().getNumActive(0), 0);
    EXPECT_EQ(pool().getNumFree(), freeBefore);
    end(1);

    // A voice of a running note begun again is refused: its record lets go
    // and the block stops running; it goes back with the other voice's record.
    note = planNote();
    ASSERT_EQ(note.size(), 2u);
    block = note[0]->waveSequencerState;
    ASSERT_NE(block, nullptr);
    begin(0, note[0]);
    begin(1, note[1]);
    ASSERT_EQ(block->getState(), WaveSequencerSubRateParams::stateRunning);
    begin(0, note[0]);
    EXPECT_FALSE(sounds(0));
    EXPECT_EQ(note[0]->waveSequencerState, nullptr);
    EXPECT_EQ(block->getState(), WaveSequencerSubRateParams::stateOneUserLeft);
    EXPECT_EQ(activeBlock(), nullptr) << "the block no longer runs";
    EXPECT_EQ(note[1]->waveSequencerState, block);
    end(1);
    EXPECT_EQ(pool().getNumActive(0), 0);
    EXPECT_EQ(pool().getNumFree(), freeBefore);
    end(0);
}

TEST_F(WaveSequenceNoteTest, AUnisonCopyFollowsItsNotesBlockOnlyWhileThatNoteHasIt)
{
    setUnisonVoices(2);
    OfflineAudioDriver driver(context);
    ASSERT_TRUE(driver.start());
    driver.runBlocks(1);
    const int32_t freeBefore = pool().getNumFree();

    // The copy is linked to its note's block. Both were taken in the same
    // block and the note follows no other, so the copy begins on its own
    // even when the note has run ahead.
    std::vector<VoiceNoteRecord*> note = planNote();
    ASSERT_EQ(note.size(), 4u);
    WaveSequencerSubRateParams* noteBlock = note[0]->waveSequencerState;
    WaveSequencerSubRateParams* copyBlock = note[2]->waveSequencerState;
    ASSERT_NE(noteBlock, nullptr);
    ASSERT_NE(copyBlock, nullptr);
    EXPECT_EQ(copyBlock->syncSource, noteBlock);
    // Lanes 0 and 1 play the first two records; five blocks later lanes 2
    // and 3 begin the copy, which then plays its own first step.
    const auto playCopyLater = [&](const std::vector<VoiceNoteRecord*>& leading,
                                   const std::vector<VoiceNoteRecord*>& copy) {
        const WaveSequencerSubRateParams* ahead = leading[0]->waveSequencerState;
        WaveSequencerSubRateParams* own = copy[2]->waveSequencerState;
        begin(0, leading[0]);
        begin(1, leading[1]);
        driver.runBlocks(5);
        begin(2, copy[2]);
        begin(3, copy[3]);
        EXPECT_EQ(ahead->getState(), WaveSequencerSubRateParams::stateRunning);
        EXPECT_EQ(own->getState(), WaveSequencerSubRateParams::stateRunning);
        EXPECT_GT(own->timing.stepTimeLeft, ahead->timing.stepTimeLeft) << "the copy's own first step";
    };
    playCopyLater(note, note);
    EXPECT_EQ(copyBlock->syncSource, noteBlock);
    for (int lane = 0; lane < 4; ++lane)
        end(lane);

    // The note's block goes back and a later note takes it before the copy
    // begins: the copy must not follow that other note.
    note = planNote();
    ASSERT_EQ(note.size(), 4u);
    noteBlock = note[0]->waveSequencerState;
    copyBlock = note[2]->waveSequencerState;
    ASSERT_NE(copyBlock, nullptr);
    ASSERT_EQ(copyBlock->syncSource, noteBlock);
    context.get<ProgramResources>().noteRecordPool->giveBack(note[0]);
    context.get<ProgramResources>().noteRecordPool->giveBack(note[1]);
    driver.runBlocks(1);
    const std::vector<VoiceNoteRecord*> later = planNote();
    ASSERT_EQ(later.size(), 4u);
    ASSERT_EQ(later[0]->waveSequencerState, noteBlock) << "the block given back last is taken first";
    playCopyLater(later, note);
    EXPECT_EQ(copyBlock->syncSource, nullptr);

    for (int lane = 0; lane < 4; ++lane)
        end(lane);
    context.get<ProgramResources>().noteRecordPool->giveBack(later[2]);
    context.get<ProgramResources>().noteRecordPool->giveBack(later[3]);
    driver.runBlocks(1);
    driver.stop();
    EXPECT_EQ(pool().getNumActive(0), 0);
    EXPECT_EQ(pool().getNumFree(), freeBefore);
}

TEST_F(WaveSequenceNoteTest, ThePitchLaneWritesIntoTheActiveSlotsPitchBlock)
{
    // Step 1 of the pitch lane transposes by 5, the others by 0.
    auto* pitch = dynamic_cast<PitchLane*>(sequence().findLaneByType(ValueLaneType::pitch));
    ASSERT_NE(pitch, nullptr);
    pitch->getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect);
    setInt(pitch->getStepListObject().getStepObject(1)->getTranspose(), 5);
    setInt(pitch->getSequenceControl()->getEndStep(), 2);
    setInt(pitch->getSequenceControl()->getLoopEndStep(), 2);

    OfflineAudioDriver driver(context);
    ASSERT_TRUE(driver.start());
    driver.runBlocks(1);
    send(MidiMessage::noteOn(0, 60, 100));
    // The voices start in the first block that reaches them in time.
    WaveSequencerSubRateParams* block = nullptr;
    ASSERT_TRUE(TestSupport::waitFor(
        [&]
        {
            driver.runBlocks(1);
            block = activeBlock();
            return block != nullptr;
        }));
    // The offset of the pitch block of the voice that sounds the step.
    const auto activeOffset = [&]
    {
        const Voice* voice = block->attachedVoices[static_cast<size_t>(block->currentOscillator & 1)];
        const auto& pitches = patch->pitchBlocks[static_cast<size_t>(voice->getLane())];
        float offset = 0.0f;
        for (int lane = 0; lane < 4; ++lane)
            offset += pitches[static_cast<size_t>(ValueLaneVoiceState::pitchOffsetElement + lane)];
        return offset;
    };
    std::vector<float> offsets{activeOffset()};
    for (int tick = 0; tick < 54; ++tick)
    {
        driver.runBlocks(1);
        if (activeOffset() != offsets.back())
            offsets.push_back(activeOffset());
    }
    driver.stop();
    EXPECT_EQ(offsets, (std::vector<float>{0.0f, 5.0f, 0.0f})) << "step 1 sounds transposed on its slot";
}
