// The voice-model list, the patch slots and the note record pool.
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineResources.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/PatchSlotProcessor.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/ProgramVoiceModel.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** A model with fixed sizes. */
class SizedModel : public VoiceModelBase
{
public:
    // The type's last digit completes the UUID, so type 7 ends in c7 and type 8 in c8, and two
    // models of type 7 share one UUID. Taking type % 10 keeps the text at the 36 characters a UUID
    // needs.
    SizedModel(int32_t type, const std::string& modelName, VoiceModelBase::StateSizes stateSizes, uint64_t secondary)
        : VoiceModelBase(type, Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c" + std::to_string(type % 10))),
          name(modelName),
          sizes(stateSizes),
          secondarySize(secondary)
    {
    }
    std::string getName() const override { return name; }
    std::string getLabel(int32_t index) const override { return name + " " + std::to_string(index); }
    StateSizes getStateSizes() const override { return sizes; }
    SecondaryStateSizes getSecondaryStateSizes(uint64_t patchState, uint64_t largest) const override
    {
        // The second figure shows what the manager passed.
        return {secondarySize, patchState + largest};
    }

private:
    std::string name;
    StateSizes sizes;
    uint64_t secondarySize;
};

} // namespace

TEST(VoiceModelManager, FreshListHoldsOnlyTheOffModel)
{
    VoiceModelManager models;
    ASSERT_EQ(models.getNumVoiceModels(), 1);
    EXPECT_EQ(models.getVoiceModel(0).getName(), "Off");
    EXPECT_EQ(models.getVoiceModel(0).getIndex(), 0);
    EXPECT_EQ(models.getLabels(), std::vector<std::string>{""});
    const VoiceModelManager::SizeMaxima& maxima = models.getSizeMaxima();
    EXPECT_EQ(maxima.patchState + maxima.second + maxima.third + maxima.secondaryFirst + maxima.secondarySecond, 0u);

    // The name search starts at index 1, so "Off" is never found but answered.
    EXPECT_EQ(models.findVoiceModelIndexByName("Off"), 0);
    EXPECT_EQ(models.findVoiceModelIndexByType(0), 0);
    EXPECT_EQ(&models.findVoiceModelByUuid(Poco::UUID("00000000-1111-2222-3333-444444444444")), &models.getVoiceModel(0));
}

TEST(VoiceModelManager, MaximaOnlyGrowAndLookupsFindTheFirstMatch)
{
    VoiceModelManager models;
    models.addVoiceModel(std::make_unique<SizedModel>(7, "Wave", VoiceModelBase::StateSizes{1000, 20, 300}, 50));
    models.addVoiceModel(std::make_unique<SizedModel>(8, "Small", VoiceModelBase::StateSizes{10, 2, 3}, 5));
    // This model repeats the first one's type, name and UUID to make the lookups below ambiguous.
    // Its zeros must not lower a maximum, while its 40 replaces the 20 in the second figure.
    models.addVoiceModel(std::make_unique<SizedModel>(7, "Wave", VoiceModelBase::StateSizes{0, 40, 0}, 0));

    // The later secondary queries return 10 + 1000 = 1010 and 0 + 1000 = 1000, so neither
    // displaces the 2000 from the first model. The first secondary figure stays 50 against 5 and
    // 0.
    const VoiceModelManager::SizeMaxima& maxima = models.getSizeMaxima();
    EXPECT_EQ(maxima.patchState, 1000u);
    EXPECT_EQ(maxima.second, 40u);
    EXPECT_EQ(maxima.third, 300u);
    EXPECT_EQ(maxima.secondaryFirst, 50u);
    // The second query of the first model got its own size and the updated maximum.
    EXPECT_EQ(maxima.secondarySecond, 2000u);

    // getLabel receives the position in the list, not the type, so the two models named alike get
    // different labels. The Off model contributes an empty string.
    EXPECT_EQ(models.getLabels(), (std::vector<std::string>{"", "Wave 1", "Small 2", "Wave 3"}));
    EXPECT_EQ(models.findVoiceModelIndexByName("Wave"), 1);
    EXPECT_EQ(models.findVoiceModelIndexByName("Wav"), 0);
    EXPECT_EQ(models.findVoiceModelIndexByType(8), 2);
    // Index 2 is used because its UUID is unique here; indices 1 and 3 share theirs, and a lookup
    // could not tell them apart.
    EXPECT_EQ(models.findVoiceModelByUuid(models.getVoiceModel(2).getUuid()).getIndex(), 2);
}

TEST(PatchSlotManager, SlotAndRecordCountsFollowThePatchLimit)
{
    EngineContext context;
    struct Case
    {
        int32_t limit;
        int32_t slots;
        int32_t records;
    };
    // In these cases the records are twice the limit. The slots are too, but stop at 320: a limit
    // of 200 gives 400 records and 320 slots. A limit of 0 gives the full 320 slots with no
    // records at all.
    for (const Case& c : {Case{24, 48, 48}, Case{200, 320, 400}, Case{0, 320, 0}, Case{4, 8, 8}})
    {
        PatchSlotManager manager(context, c.limit);
        EXPECT_EQ(manager.getSlotCount(), c.slots) << c.limit;
        EXPECT_EQ(manager.getNumRecords(), c.records) << c.limit;
        if (c.records > 0)
        {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(manager.getSlotRecord(c.records - 1)) % 64, 0u);
        }
    }
    // The context's own manager follows the synthesizer limits (4 patches a performance).
    EXPECT_EQ(context.get<EngineResources>().patchSlotManager->getSlotCount(), 8);
}

TEST(PatchSlotManager, LowestFreeSlotFirstAndOutOfRangeInfoIgnored)
{
    EngineContext context;
    PatchSlotManager manager(context, 2);
    EXPECT_EQ(manager.takeSlot(), 0);
    EXPECT_EQ(manager.takeSlot(), 1);
    EXPECT_EQ(manager.takeSlot(), 2);
    EXPECT_TRUE(manager.giveBackSlot(1));
    EXPECT_FALSE(manager.giveBackSlot(1));
    // Slot 1 goes out again before slot 3, which has not been used yet: the lowest free number is
    // taken, not the next one in turn.
    EXPECT_EQ(manager.takeSlot(), 1);
    EXPECT_EQ(manager.takeSlot(), 3);
    EXPECT_EQ(manager.takeSlot(), -1);
    EXPECT_EQ(manager.getNumUsed(), 4);

    int marker = 0;
    manager.setSlotInfo(-1, 5, &marker, 1, 2);
    manager.setSlotInfo(4, 5, &marker, 1, 2);
    // Both calls above miss the valid range of 0 to 3 by one. Every record is scanned so that a
    // write to a neighbouring slot, say by clamping 4 to 3, would show.
    for (int32_t slot = 0; slot < manager.getNumRecords(); ++slot)
    {
        const PatchSlotManager::SlotRecord& record = *manager.getSlotRecord(slot);
        EXPECT_EQ(record.value, 0);
        EXPECT_EQ(record.pointer, nullptr);
        EXPECT_EQ(record.typeBytes[0], 0xFF);
    }
    manager.setSlotInfo(3, 5, &marker, 1, 2);
    manager.setSlotThread(3, 2);
    EXPECT_EQ(manager.getSlotRecord(3)->value, 5);
    EXPECT_EQ(manager.getSlotRecord(3)->threadBytes[1], 2);
    manager.clearSlotInfo(3);
    EXPECT_EQ(manager.getSlotRecord(3)->pointer, nullptr);
    EXPECT_EQ(manager.getSlotRecord(3)->threadBytes[0], 0xFF);
}

TEST(NoteRecordPool, GrowsOffTheAudioSideAndRefusesOnIt)
{
    NoteRecordPool growing(8);
    for (int i = 0; i < 8; ++i)
        ASSERT_NE(growing.take(), nullptr);
    EXPECT_EQ(growing.getNumRecords(), 8);
    VoiceNoteRecord* ninth = growing.take();
    ASSERT_NE(ninth, nullptr);
    // The pool of 8 adds 16 records when the ninth is asked for, giving 24; with nine out, 15
    // remain free.
    EXPECT_EQ(growing.getNumRecords(), 24);
    EXPECT_EQ(growing.getNumFree(), 15);
    EXPECT_GE(growing.indexOf(ninth), 8);

    // The callable answers whether the pool may grow. With false, an exhausted pool returns null
    // from take and keeps its size, so a caller there has to handle null.
    NoteRecordPool audioSide(8, [] { return false; });
    VoiceNoteRecord* records[8];
    for (VoiceNoteRecord*& record : records)
        record = audioSide.take();
    EXPECT_EQ(audioSide.take(), nullptr);
    EXPECT_EQ(audioSide.getNumRecords(), 8);
    // Given back, the last one comes out first.
    audioSide.giveBack(records[3]);
    EXPECT_EQ(audioSide.take(), records[3]);
    VoiceNoteRecord stranger;
    EXPECT_EQ(audioSide.indexOf(&stranger), -1);
}

TEST(NoteRecordPool, TakeFromTemplateSetsBothMessages)
{
    NoteRecordPool pool(2);
    const uint8_t other[3] = {0x91, 0x10, 0x7F};
    // The template's data bytes differ from the note's (0x10 and 0x7F against 0x40 and 0x20), so a
    // message left over from the template would be noticed, while the cost has to come through
    // from it.
    pool.getTemplate().message = MidiMessage(other, 3);
    pool.getTemplate().cost = 42;
    const uint8_t note[3] = {0x90, 0x40, 0x20};
    const MidiMessage noteOn(note, 3);
    VoiceNoteRecord* record = pool.takeFromTemplate(nullptr, noteOn);
    ASSERT_NE(record, nullptr);
    for (const MidiMessage* message : {&record->message, &record->secondMessage})
    {
        ASSERT_EQ(message->getSize(), 3);
        EXPECT_EQ(message->getData()[1], 0x40);
        EXPECT_EQ(message->getData()[2], 0x20);
    }
    EXPECT_EQ(record->cost, 42);
    EXPECT_EQ(record->source, record);
    EXPECT_EQ(record->chordNoteIndex, 0xFF);
}

namespace
{

/** A slot processor that counts its steps into a shared log. */
struct LoggingSlotProcessor : VoiceModelSlotProcessor
{
    explicit LoggingSlotProcessor(std::vector<std::string>& record) : log(record) {}
    ~LoggingSlotProcessor() override { log.push_back("destroyed"); }
    void start(ProgramPatchBase&) override { log.push_back("start"); }
    void processBlock(ProgramPatchBase&, int32_t count) override { log.push_back("block " + std::to_string(count)); }
    void finish(ProgramPatchBase&) override { log.push_back("finish"); }
    // Held by reference: the vector has to outlive the processor, whose destructor still writes to
    // it.
    std::vector<std::string>& log;
};

/** A model whose slot processor is built in the slot's buffer. */
class ProcessorModel : public ProgramVoiceModel
{
public:
    explicit ProcessorModel(std::vector<std::string>& record)
        : ProgramVoiceModel(5, Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c5")), log(record)
    {
    }
    std::string getName() const override { return "Processor"; }
    // Placement new builds the object in memory owned by the caller, so the destructor must be run
    // explicitly and the pointer must not be deleted. The log entry comes before the null test, so
    // a call without a buffer is logged too.
    VoiceModelSlotProcessor* createSlotProcessor(void* buffer, int32_t slot) override
    {
        log.push_back("built for slot " + std::to_string(slot));
        return buffer != nullptr ? new (buffer) LoggingSlotProcessor(log) : nullptr;
    }
    std::vector<std::string>& log;
};

} // namespace

TEST(PatchSlotProcessor, StartsOnceThenStepsWhileTheOutputIsReadyAndIsDestroyedOnClear)
{
    std::vector<std::string> log;
    ProcessorModel model(log);
    alignas(64) unsigned char buffer[sizeof(LoggingSlotProcessor) + 64];
    ProgramPatchBase patch;
    PatchSlotProcessor processor;
    processor.process(patch, 4, true);
    EXPECT_TRUE(log.empty()) << "nothing bound";

    processor.bind(model, buffer, 3);
    EXPECT_FALSE(processor.isStarted());
    processor.process(patch, 4, true);
    // Both process calls together leave one start and one block in the log. The start accounts for
    // the first of the four steps, hence a block of 3.
    processor.process(patch, 4, false);
    processor.finish(patch, false);
    processor.finish(patch, true);
    EXPECT_TRUE(processor.isStarted());
    // Clearing has to come before the log is compared, as it adds the last entry. It also puts the
    // model index back to 0, the place of the Off model in a model list.
    processor.clear();
    EXPECT_EQ(0, processor.getModelIndex());
    EXPECT_EQ(nullptr, processor.getProcessor());
    EXPECT_EQ((std::vector<std::string>{"built for slot 3", "start", "block 3", "finish", "destroyed"}), log);
}

TEST(PatchSlotManager, PatchesWaitTakeAndGiveBackSlotsThroughThePool)
{
    EngineContext context;
    PatchSlotManager slots(context, 1);
    PatchSlotPool& pool = slots;
    const int32_t count = slots.getSlotCount();
    for (int32_t i = 0; i < count; ++i)
        ASSERT_TRUE(pool.addWaitingPatch()) << i;
    // The refused call still counts as waiting, so pending becomes count + 1. False thus reports a
    // shortage and does not cancel the request, which still has to be ended by a take or a
    // removal.
    EXPECT_FALSE(pool.addWaitingPatch()) << "more patches wait than slots are free";
    EXPECT_EQ(count + 1, slots.getPending());
    EXPECT_EQ(0, pool.takePatchSlot());
    EXPECT_EQ(count, slots.getPending());
    pool.removeWaitingPatch();
    EXPECT_EQ(count - 1, slots.getPending());
    // The record names the patch and its model's type while the slot is bound.
    ProgramPatchBase patch;
    pool.bindPatchSlot(0, patch);
    EXPECT_EQ(&patch, slots.getSlotRecord(0)->pointer);
    EXPECT_EQ(0, slots.getSlotRecord(0)->typeBytes[0]) << "the Off model";
    // Release undoes both steps, the take and the bind. The empty record carries noByte, since 0
    // is already the type of the Off model.
    pool.releasePatchSlot(0);
    EXPECT_FALSE(slots.isTaken(0));
    EXPECT_EQ(nullptr, slots.getSlotRecord(0)->pointer);
    EXPECT_EQ(PatchSlotManager::noByte, slots.getSlotRecord(0)->typeBytes[0]);
}
