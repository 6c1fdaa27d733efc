// The patch- and voice-level modulator owners: their scopes and ids, the
// patch running its modulators, the voice modulators' tick and computing
// order, and the hand-over of a modulator's state between linked voices.
#include "../support/EngineOptions.h"
#include "AllocationCounter.h"
#include "Engine/EngineContext.h"
#include "ModulatorTestSupport.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchWithModulators.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "SubRate/VoiceModels/VoiceModulators.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;
using namespace ModulatorTest;

namespace
{

using Log = std::vector<std::string>;

/** A modulator that logs what its slot asks of it, tagged; its ticks count
    up in output 0, lane 0. */
class LogModulator : public ModulatorBase
{
public:
    // The continues flag is the fixed answer to continuesPreviousVoice, and readsVoices the fixed
    // answer to dependsOnVoiceSources, so a test decides both when the object is made.
    LogModulator(std::string tagText, Log& sharedLog, bool readsVoices, bool continues)
        : ModulatorBase("Log", 1), tag(std::move(tagText)), log(sharedLog), voiceSources(readsVoices),
          continuesVoices(continues)
    {
    }
    ModulatorBaseSubRateParams* createSubRateParams(ModulatorBlockMemory& memory) const override
    {
        return memory.construct<ModulatorBaseSubRateParams>();
    }
    std::string getTypeName() const override { return tag; }
    bool dependsOnVoiceSources() const override { return voiceSources; }
    bool continuesPreviousVoice(const VoiceVectorView&, int) const override { return continuesVoices; }
    // The count is kept in the block, not in the modulator, so a test can read it back through the
    // slot: after two ticks output 0 of lane 0 holds 2.
    void processSubRateBlock(const ModulationSourceData*, ModulatorBaseSubRateParams& block, const FourInts&) override
    {
        log.push_back("tick " + tag);
        block.outputs[0].value[0] += 1.0f;
    }
    // The entry is logged first and the base then does the real lane start, so the block ends up
    // as it would without the logging.
    void startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override
    {
        log.push_back("start " + tag + " " + std::to_string(lane));
        ModulatorBase::startVoice(data, block, lane);
    }
    // The two lane numbers may belong to different blocks: "take EG 1 from 3" fills lane 1 of this
    // block from lane 3 of the previous one, which can lie on another voice vector.
    void startVoiceFromPrevious(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block,
                                const ModulatorBaseSubRateParams& previous, int previousLane, int slotIndex) override
    {
        log.push_back("take " + tag + " " + std::to_string(lane) + " from " + std::to_string(previousLane));
        ModulatorBase::startVoiceFromPrevious(voices, lane, block, previous, previousLane, slotIndex);
    }
    // Release and retrigger log without calling the base, so the state in the block stays as it
    // was.
    void releaseVoice(VoiceVectorView&, int lane, ModulatorBaseSubRateParams&) override
    {
        log.push_back("release " + tag + " " + std::to_string(lane));
    }
    void retriggerVoice(VoiceVectorView&, int lane, ModulatorBaseSubRateParams&, bool suppress) override
    {
        log.push_back("retrigger " + tag + " " + std::to_string(lane) + (suppress ? " suppressed" : ""));
    }

private:
    const std::string tag;
    // Shared by the slots of a test, so the entries of several modulators stand in the order of
    // the calls and their running order can be compared.
    Log& log;
    const bool voiceSources;
    const bool continuesVoices;
};

/** A voice slot whose type 1 is a log modulator tagged "EG" and whose type
    9 is one tagged "MP", reading per-voice sources unless told otherwise. */
class LogVoiceSlot : public DynamicVoiceModulator
{
public:
    LogVoiceSlot(Log& sharedLog, bool continues = false) : log(sharedLog), continuesVoices(continues) {}
    // The tag "MP voice" marks a processor that reads voice sources and "MP" one that does not, so
    // the log tells two processors in one list apart. Other types fall through to the real slot.
    ModulatorBase* createObjectForType(int type) override
    {
        if (type == 1)
            return new LogModulator("EG", log, true, continuesVoices);
        if (type == VoiceModulators::modulationProcessorType)
            return new LogModulator(processorReadsVoices ? "MP voice" : "MP", log, processorReadsVoices,
                                    continuesVoices);
        return DynamicVoiceModulator::createObjectForType(type);
    }
    // Read at the moment the type 9 object is made. It has to be set before the type is chosen, as
    // a later change does not reach an object that already exists.
    bool processorReadsVoices = true;

private:
    Log& log;
    const bool continuesVoices;
};

/** A holder of selectors below an object, so that they resolve in its scope. */
class Selectors : public ServerObject
{
public:
    explicit Selectors(ServerObject& parent) : ServerObject("Selectors") { parent.appendChild(this); }
    // Children are detached from the last to the first, so the remaining indices stay valid, and
    // each is deleted here after it has left the list. The holder then leaves its parent, which
    // would otherwise keep a pointer to an object on the test's stack. Declare it after the
    // parent, so that it goes first.
    ~Selectors() override
    {
        for (int i = getNumChildren() - 1; i >= 0; --i)
        {
            Object* child = getChild(i);
            removeChildren(i, 1, false);
            delete child;
        }
        if (ServerObject* parent = getParentServerObject())
            parent->removeChildren(parent->indexOfChild(this), 1, false);
    }
    // The selector joins the tree before its id is set, so the id is resolved from its final
    // place. The name is the child count so far: "0", then "1". The holder keeps ownership of what
    // it returns.
    ModulationSourceSelector& select(int32_t id)
    {
        auto* selector = new ModulationSourceSelector(std::to_string(getNumChildren()), getModulationScope(), -1);
        appendChild(selector);
        selector->setValue(ParameterValue(id), Object::ChangedInternallyDirect);
        return *selector;
    }
};

// The order matters: the flag is set first because setting the type creates the modulator that
// takes it, and the slot is already in the list by then, so its default name can count its
// neighbours.
LogVoiceSlot& addVoiceSlot(VoiceModulatorList& list, Log& log, int32_t type, bool continues = false,
                           bool processorReadsVoices = true)
{
    auto* slot = new LogVoiceSlot(log, continues);
    slot->processorReadsVoices = processorReadsVoices;
    list.appendChild(slot);
    setType(*slot, type);
    return *slot;
}

/** Track data with channel values, active without an engine. */
class ChannelTrackData : public SoundingTrackData
{
public:
    ChannelTrackData(Context& context, Program& program)
        : SoundingTrackData(context, program), channelValues(context, 0)
    {
        setActivationState(2);
    }
    bool isReleased() const override { return true; }
    bool wantsHoldAfterRelease() const override { return false; }
    // The address of this member is what the patch's list is expected to report as its data once
    // the program is activated, and also the key for reading a common slot's value.
    const ChannelValues* getChannelValues() const override { return &channelValues; }

private:
    ChannelValues channelValues;
};

VoiceModelBase& offModel()
{
    return VoiceModelManager::getInstance()->getVoiceModel(0);
}

/** A patch with modulators that may refuse to hand its voices' state over. */
class ModulatedPatch : public ProgramPatchWithModulators
{
public:
    // The divider is the number of blocks per voice tick: 1 computes the voice modulators in every
    // block, 2 in every other one.
    explicit ModulatedPatch(int32_t voiceTickDivider = 1)
        : ProgramPatchWithModulators(offModel(), nullptr, voiceTickDivider)
    {
    }
    bool refusesVoiceHandOver() const override { return refuses; }
    // Plain and public so that a test can flip it between two starts of the same voice.
    bool refuses = false;
};

} // namespace

// The ids follow on from each other in ranges of 128, four to a slot: the program's start at 458,
// the patch's at 458 + 128 = 586 and the voice's at 586 + 128 = 714. Slot 1 of the patch therefore
// starts at 590 and slot 1 of the voice list at 718.
TEST(ModulatorOwners, PatchAndVoiceScopesPublishTheirIdsBelowTheProgram)
{
    EngineContext context;
    Program program("Program", &context, nullptr);
    // The program takes ownership and hands back a reference to the base, so the cast returns to
    // the type just created.
    auto& patch = static_cast<ModulatedPatch&>(program.addPatch(std::make_unique<ModulatedPatch>()));
    CommonModulatorList& patchList = *patch.getPatchModulators();
    VoiceModulators& voice = *patch.getVoiceModulators();
    VoiceModulatorList& voiceList = voice.getModulatorList();
    EXPECT_EQ(patch.getModulationScope(), static_cast<ModulationContext*>(&patch));
    EXPECT_EQ(patch.getParentContext(), static_cast<ModulationContext*>(&program));
    EXPECT_EQ(voice.getParentContext(), static_cast<ModulationContext*>(&patch));
    EXPECT_EQ(patch.getMaxSourceId(), 713);
    EXPECT_EQ(voice.getMaxSourceId(), 841);
    EXPECT_EQ(patch.getContext(), &context);
    EXPECT_EQ(voice.getContext(), &context);

    patchList.createChildren(-1, 2, Object::ChangedInternallyDirect);
    voiceList.createChildren(-1, 2, Object::ChangedInternallyDirect);
    setType(*patchList.getSlot(1), 1);
    setType(*voiceList.getSlot(0), 1);
    setType(*voiceList.getSlot(1), 1);
    // The number counts slots of the same type, not positions: slot 1 of the patch is its first
    // LFO because slot 0 is still Off, while slot 1 of the voice list is the second LFO there.
    EXPECT_EQ(patchList.getSlot(1)->getNameParameter().getValue().toString(), "Patch LFO 1");
    EXPECT_EQ(voiceList.getSlot(1)->getNameParameter().getValue().toString(), "Voice LFO 2");

    // A voice-level selector reaches the patch's and the program's slots; a
    // patch-level one does not reach the voice ids.
    program.getModulators().createChildren(-1, 1, Object::ChangedInternallyDirect);
    setType(*program.getModulators().getSlot(0), 1);
    Selectors voiceSelectors(voice);
    Selectors patchSelectors(patch);
    EXPECT_EQ(voiceSelectors.select(718).getCachedSource(), voiceList.getSlot(1));
    EXPECT_EQ(voiceSelectors.select(590).getCachedSource(), patchList.getSlot(1));
    EXPECT_EQ(voiceSelectors.select(458).getCachedSource(), program.getModulators().getSlot(0));
    // 714 is the first voice id, one past the patch's last id 713, so looking it up from the patch
    // finds nothing even though voice slot 0 has a modulator.
    EXPECT_EQ(patchSelectors.select(714).findSource(), nullptr);
    EXPECT_EQ(patchSelectors.select(587).findSource(), nullptr) << "slot 0 of the patch is Off: no output 1";
    // Of the selectors above, the voice-level one on 718 is the single one that reads this slot.
    EXPECT_EQ(voiceList.getSlot(1)->getSelectorList().size(), 1);

    // Deleting a voice slot moves the routing of the one behind it.
    voiceList.deleteChildren(0, 1, Object::ChangedInternallyDirect);
    // The slot moved from index 1 to index 0, so the selector that stood on 718 now has to read
    // 718 - 4 = 714 to stay with the same modulator.
    EXPECT_EQ(static_cast<ModulationSourceSelector*>(voiceSelectors.getChild(0))->getSourceId(), 714);
}

TEST(ModulatorOwners, ThePatchRunsItsModulatorsWithItsActivationAndBlocks)
{
    EngineContext context{TestSupport::clockedOptions(2)};
    Program program("Program", &context, nullptr);
    auto& patch = static_cast<ModulatedPatch&>(program.addPatch(std::make_unique<ModulatedPatch>(2)));
    patch.setSynthesisThread(0);
    CommonModulatorList& patchList = *patch.getPatchModulators();
    auto* common = new PhaseSlot();
    patchList.appendChild(common);
    setType(*common, 1);
    Log log;
    LogVoiceSlot& voiceSlot = addVoiceSlot(patch.getVoiceModulators()->getModulatorList(), log, 1);
    Selectors selectors(patch);
    // 586 is the first output of the patch's slot 0 and 714 below that of the voice's slot 0, so
    // both slots have a reader before the program is activated.
    selectors.select(586);
    Selectors voiceSelectors(*patch.getVoiceModulators());
    voiceSelectors.select(714);

    program.getModulators().appendChild(new PhaseSlot());
    setType(*program.getModulators().getSlot(0), 1);
    // Taken after the slots have their types but before activation, so the difference to the
    // second reading is what activation itself adds. The voice slot is not part of that fixed
    // share.
    CostRecord idle;
    program.getCost(idle);

    ChannelTrackData data(context, program);
    program.activate(data, false);
    ASSERT_TRUE(patch.isActivated());
    CostRecord active;
    program.getCost(active);
    EXPECT_EQ(active.fixedSynthesis, idle.fixedSynthesis + 2000) << "the program's and the patch's slot";
    EXPECT_TRUE(patchList.isActive());
    EXPECT_EQ(patchList.getListData(), data.getChannelValues());
    EXPECT_EQ(common->getActivationState(), DelayedActivationBase::Active);

    auto vector = std::make_unique<SoundingVoiceVector>(context, 0);
    vector->setPatch(&patch);
    // The vector is owned by this test and the patch's list merely refers to it. It has to be
    // removed again at the end, because the vector is destroyed before the program that holds the
    // patch.
    patch.getThreadVectors(0).append(*vector);
    VoiceNoteRecord record;
    // The record's patch ties the voice to a set of modulators. Start and beginSounding together
    // leave a single start entry, for lane 1, the lane of voice 1.
    record.patch = &patch;
    Voice& voice = vector->getVoice(1);
    voice.start(&record, false);
    voice.beginSounding();
    EXPECT_EQ(log, (Log{"start EG 1"}));

    // Two blocks per voice tick: the voice slot computes on every other block,
    // the patch's own slot on every block.
    log.clear();
    // Four blocks at two blocks per tick make two ticks. Each adds 1 to the log modulator's
    // output, hence the value 2 below.
    for (int block = 0; block < 4; ++block)
    {
        program.runPatchUpdatePass(0);
        program.runVoicePass(0);
        program.runVoicePass(1);
    }
    EXPECT_EQ(log, (Log{"tick EG", "tick EG"}));
    EXPECT_FLOAT_EQ(voiceSlot.getValueAndDelta(vector.get(), 0).value[0], 2.0f);
    // The phase begins at whatever lane 0's seed holds, which differs from run to run, so the test
    // can ask for a nonzero value but not for an exact one.
    EXPECT_NE(common->getValueAndDelta(data.getChannelValues(), 0).value[0], 0.0f);

    log.clear();
    voice.beginRelease(64);
    // A MIDI note-on for key 62 with velocity 100.
    const uint8_t note[3] = {0x90, 62, 100};
    voice.retrigger(MidiMessage(note, 3), MidiMessage(note, 3), false, false);
    // The third argument reaches the modulator as its suppress flag; the two calls differ in
    // nothing else.
    voice.retrigger(MidiMessage(note, 3), MidiMessage(note, 3), true, false);
    EXPECT_EQ(log, (Log{"release EG 1", "retrigger EG 1", "retrigger EG 1 suppressed"}));

    program.deactivate();
    EXPECT_FALSE(patchList.isActive());
    EXPECT_EQ(common->getActivationState(), DelayedActivationBase::Inactive);
    log.clear();
    // The voice is still sounding and its vector is still in the patch's list, so an empty log
    // shows that it is the patch's inactive state that stops the computing.
    program.runVoicePass(0);
    EXPECT_TRUE(log.empty()) << "an inactive patch computes no voice modulators";
    voice.free();
    patch.getThreadVectors(0).remove(*vector);
}

// The list order is EG, a processor reading voices, a processor not reading them. The running
// order is slot 2, slot 0, slot 1: the processor without voice sources moves to the front and the
// others keep their order. The same order holds for starting a voice and for a tick.
TEST(VoiceModulators, SlotsRunEveryTickProcessorsWithoutVoiceSourcesFirst)
{
    EngineContext context;
    Log log;
    VoiceModulators modulators(&context, nullptr);
    modulators.setTickDivider(0);
    EXPECT_EQ(modulators.getTickDivider(), 1) << "at least one block per tick";
    modulators.setTickDivider(3);
    VoiceModulatorList& list = modulators.getModulatorList();
    addVoiceSlot(list, log, 1);
    addVoiceSlot(list, log, VoiceModulators::modulationProcessorType, false, true);
    addVoiceSlot(list, log, VoiceModulators::modulationProcessorType, false, false);
    Selectors selectors(modulators);
    // Four ids apart: the first outputs of slots 0, 1 and 2.
    for (int32_t id : {714, 718, 722})
        selectors.select(id);

    auto vector = std::make_unique<SoundingVoiceVector>(context, 0);
    modulators.startVoice(*vector, 2, nullptr);
    EXPECT_EQ(log, (Log{"start MP 2", "start EG 2", "start MP voice 2"}));
    // No Voice object drives this lane, so the test marks it as active itself.
    vector->setLaneActive(2, true);

    log.clear();
    // The log and the tick list grow while allocations are counted, so room for both is made
    // beforehand. The entries are short as well: the longest, "tick MP voice", has 13 characters,
    // which common string implementations store without the heap.
    log.reserve(64);
    VoiceVectorView* groups[] = {vector.get()};
    std::vector<bool> ticks;
    ticks.reserve(8);
    TestSupport::AllocationCounter counter;
    for (int block = 0; block < 6; ++block)
    {
        // beginBlock advances the divider and tells whether this block is a tick. processVoices is
        // called in every block regardless and computes on ticks alone: with a divider of 3,
        // blocks 0 and 3 of the six run the three slots, which gives six entries.
        ticks.push_back(modulators.beginBlock(nullptr));
        modulators.processVoices(groups, 1);
    }
    EXPECT_EQ(counter.getCount(), 0u);
    EXPECT_EQ(ticks, (std::vector<bool>{true, false, false, true, false, false}));
    EXPECT_EQ(log, (Log{"tick MP", "tick EG", "tick MP voice", "tick MP", "tick EG", "tick MP voice"}));
}

// A starting voice takes its slots' state over from a voice linked with it:
// its forward chain first, then its backward chain, a sounding voice of the
// patch the note names, whose patch does not refuse, whose block was built
// for the slot's type.
TEST(VoiceModulators, AStartingVoiceTakesOverFromALinkedVoice)
{
    EngineContext context;
    Program program("Program", &context, nullptr);
    auto& first = static_cast<ModulatedPatch&>(program.addPatch(std::make_unique<ModulatedPatch>()));
    auto& second = static_cast<ModulatedPatch&>(program.addPatch(std::make_unique<ModulatedPatch>()));
    Log log;
    // Both slots are made with the continues flag on, so the modulators themselves agree to a
    // hand-over and the outcome depends on the voices, the patches and the block types.
    LogVoiceSlot& firstSlot = addVoiceSlot(first.getVoiceModulators()->getModulatorList(), log, 1, true);
    LogVoiceSlot& secondSlot = addVoiceSlot(second.getVoiceModulators()->getModulatorList(), log, 1, true);
    Selectors firstSelectors(*first.getVoiceModulators());
    Selectors secondSelectors(*second.getVoiceModulators());
    firstSelectors.select(714);
    secondSelectors.select(714);

    auto firstVector = std::make_unique<SoundingVoiceVector>(context, 0);
    auto secondVector = std::make_unique<SoundingVoiceVector>(context, 1);
    VoiceNoteRecord records[4];
    // Sets the patch in the record before the voice sees it, then brings the voice to the sounding
    // state that a source of a hand-over must have.
    const auto start = [&](Voice& voice, VoiceNoteRecord& record, ProgramPatchBase& patch)
    {
        record.patch = &patch;
        voice.start(&record, false);
        voice.beginSounding();
    };
    Voice& earlier = firstVector->getVoice(0);
    Voice& later = firstVector->getVoice(2);
    Voice& other = secondVector->getVoice(3);
    Voice& starting = firstVector->getVoice(1);
    start(earlier, records[0], first);
    start(later, records[1], first);
    start(other, records[2], second);
    // The chain is now earlier, starting, later, on lanes 0, 1 and 2. The starting voice thus has
    // one candidate in each direction, and the lane in the log tells which was taken.
    starting.linkAfter(earlier);
    later.linkAfter(starting);
    EXPECT_EQ(earlier.getNextLinked(), &starting);
    EXPECT_EQ(later.getPreviousLinked(), &starting);

    // Restarts the same voice without freeing it, so its links last from one case to the next. The
    // last log entry is the one compared. With a null hand-over patch, voices of the starting
    // voice's own patch are accepted.
    const auto startFresh = [&](ProgramPatchBase* handOver)
    {
        log.clear();
        records[3].handOverPatch = handOver;
        start(starting, records[3], first);
        return log.empty() ? std::string() : log.back();
    };
    EXPECT_EQ(startFresh(nullptr), "take EG 1 from 2") << "the forward chain first";
    // Left in this state for the cases that follow, so the voice on lane 2 is no longer a
    // candidate in them.
    later.setState(Voice::stateQueuedForStart);
    EXPECT_EQ(startFresh(nullptr), "take EG 1 from 0") << "a voice that does not sound yet is passed";
    first.refuses = true;
    EXPECT_EQ(startFresh(nullptr), "start EG 1") << "the patch refuses the hand-over";
    first.refuses = false;

    // A voice of the named patch on another vector; its block must be of the same type.
    other.linkAfter(later);
    // The chain is now earlier, starting, later, other. The search goes on past the queued voice
    // and reaches the one two links ahead, on lane 3 of the second vector.
    EXPECT_EQ(startFresh(&second), "take EG 1 from 3");
    setType(secondSlot, VoiceModulators::modulationProcessorType);
    // Starting the lane again after the type change makes the slot's block on that vector one of
    // the new type, which no longer matches the EG slot of the starting voice. The earlier voice
    // is no way out, as its patch is not the named one.
    second.getVoiceModulators()->startVoice(*secondVector, 3, nullptr);
    EXPECT_EQ(startFresh(&second), "start EG 1") << "a block built for another type is not read";
    // A fresh start marks the lane in the block's mask with all bits set, the same mark that a
    // copied lane gets.
    EXPECT_EQ(firstSlot.getSubRateBlock(firstVector.get())->laneMask[1], -1);

    // Freeing a voice takes it out of its chain.
    starting.free();
    // The neighbours of the freed voice are joined to each other, so the rest of the chain stays
    // walkable in both directions.
    EXPECT_EQ(earlier.getNextLinked(), &later);
    EXPECT_EQ(later.getPreviousLinked(), &earlier);
    EXPECT_EQ(starting.getNextLinked(), nullptr);
    for (Voice* voice : {&earlier, &later, &other})
        voice->free();
    EXPECT_EQ(other.getPreviousLinked(), nullptr);
}
