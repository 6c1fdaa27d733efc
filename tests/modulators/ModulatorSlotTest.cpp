/*
 * Checks a modulator slot from its creation to its stored form: the type parameter picks the
 * object the slot holds, the slot's default name follows that type and its place in the list, and
 * a message carries name, enable state and settings both ways. The tests that need a list use a
 * fixture that places a program-level list in a scope, adds slots to it and sets their types
 * through the type parameter. The last test turns to the block a modulator computes in, its seeds
 * and the copying of a single lane.
 */
#include "ParameterTestSupport.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "SubRate/Components/Modulator/ModulatorFactory.h"
#include "SubRate/Components/Modulator/ModulatorOff.h"
#include "SubRate/Components/Modulator/ModulatorPlaceholder.h"
#include "SubRate/Components/Modulator/VoiceModulatorList.h"
#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"
#include "Thread/TimeStampCounter.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Calypter;
using ParameterTest::ScopeNode;

namespace
{

struct ProgramList
{
    ProgramList() { scope.appendChild(list); }
    DynamicCommonModulator& add(int32_t type)
    {
        // An index of -1 appends, which is why the new slot is then fetched as the last one.
        list->createChildren(-1, 1, Object::ChangedInternallyDirect);
        DynamicCommonModulator& slot = *list->getSlot(list->getNumSlots() - 1);
        setType(slot, type);
        return slot;
    }
    static void setType(DynamicModulator& slot, int32_t type)
    {
        slot.getTypeParameter().setValue(ParameterValue(type), Object::ChangedInternallyDirect);
    }
    // The name parameter is reached through a non-const accessor. The cast serves reading only and
    // changes nothing in the slot.
    static std::string nameOf(const DynamicModulator& slot)
    {
        return const_cast<DynamicModulator&>(slot).getNameParameter().getValue().toString();
    }

    // Owned here: the scope only lends it a place in its tree, and goes first.
    std::unique_ptr<CommonModulatorList> ownedList = std::make_unique<CommonModulatorList>(458, 128, "Program");
    ScopeNode scope;
    // Initialised from the owning pointer, so it has to be declared after it.
    CommonModulatorList* list = ownedList.get();
};

} // namespace

// The slot stands alone here, without a list, so its default name is the bare "Off" with no level
// and no number.
TEST(ModulatorSlot, ANewSlotIsOffEnabledAndWritesNoModulator)
{
    DynamicCommonModulator slot("3");
    ASSERT_EQ(slot.getNumChildren(), 4);
    EXPECT_EQ(slot.getChild(0)->getName(), "Enable");
    EXPECT_EQ(slot.getChild(1)->getName(), "Name");
    EXPECT_EQ(slot.getChild(2)->getName(), "Type");
    EXPECT_EQ(slot.getChild(3)->getName(), "Object");
    EXPECT_EQ(slot.getObjectType(), 0);
    EXPECT_NE(dynamic_cast<ModulatorOff*>(slot.getModulator()), nullptr);
    EXPECT_EQ(ProgramList::nameOf(slot), "Off");
    EXPECT_TRUE(slot.isSlotEnabled());
    EXPECT_FALSE(slot.isActive(nullptr)) << "Off is no active source";
    EXPECT_EQ(slot.getCategory(), 0);

    ZarvProtocolMessage::Modulator message;
    slot.writeToMessage(message);
    EXPECT_EQ(message.name(), "Off");
    // The enable state is written even at its default, while Off leaves the choice of modulator
    // unset.
    ASSERT_TRUE(message.has_enable());
    EXPECT_TRUE(message.enable().value());
    EXPECT_EQ(message.modulator_type_case(), ZarvProtocolMessage::Modulator::MODULATOR_TYPE_NOT_SET);
    EXPECT_EQ(message.id(), 0u);

    DynamicVoiceModulator voiceSlot("0");
    EXPECT_EQ(std::string(voiceSlot.getTypeParameter().getParameterDescriptor()->getName()), "Voice Modulator Type");
    EXPECT_EQ(std::string(slot.getTypeParameter().getParameterDescriptor()->getName()), "Common Modulator Type");
}

// A default name is made of the level, the type and a count within that type. Adding a second LFO
// leaves the first one's name alone, and changing the type of an unedited slot names it anew with
// a count for the new type, so the third slot is number 1 each time.
TEST(ModulatorSlot, DefaultNamesCountTheSlotsOfTheirTypeUntilTheNameIsEdited)
{
    ProgramList f;
    DynamicCommonModulator& first = f.add(1);
    EXPECT_EQ(ProgramList::nameOf(first), "Program LFO 1");
    DynamicCommonModulator& second = f.add(1);
    EXPECT_EQ(ProgramList::nameOf(second), "Program LFO 2");
    EXPECT_EQ(ProgramList::nameOf(first), "Program LFO 1");
    DynamicCommonModulator& third = f.add(8);
    EXPECT_EQ(ProgramList::nameOf(third), "Program Num Generator 1");
    ProgramList::setType(third, 9);
    EXPECT_EQ(ProgramList::nameOf(third), "Program Mod Processor 1");
    ProgramList::setType(third, 10);
    EXPECT_EQ(ProgramList::nameOf(third), "Program Classic Vector EG 1");
    EXPECT_TRUE(third.hasOutput(3)) << "the vector envelope has four outputs";
    EXPECT_FALSE(first.hasOutput(1));

    // From here on the name counts as edited, and neither another type nor Off replaces it.
    first.getNameParameter().setValue(ParameterValue(std::string("Wobble")), Object::ChangedInternallyDirect);
    ProgramList::setType(first, 2);
    EXPECT_EQ(ProgramList::nameOf(first), "Wobble");
    ProgramList::setType(first, 0);
    EXPECT_EQ(ProgramList::nameOf(first), "Wobble");
    // 462 is 458 + 4, the first output of slot 1.
    EXPECT_EQ(second.getName(462), "Program LFO 2") << "a source name is its slot's name";
}

TEST(ModulatorSlot, MessagesChooseTheTypeByTheirCaseAndKeepItsSettings)
{
    ProgramList f;
    DynamicCommonModulator& slot = f.add(0);
    // A message to read and the slot type expected afterwards.
    struct Case
    {
        ZarvProtocolMessage::Modulator message;
        int32_t type;
    };
    std::vector<Case> cases(4);
    cases[0].message.mutable_analog_adsr()->mutable_attack_time_secs()->set_value(2.5f);
    cases[0].type = 4;
    // This case of the message has no slot type of its own and reads as Off, unlike the classic
    // vector envelope below, which gives type 10.
    cases[1].message.mutable_vector_eg();
    cases[1].type = 0;
    cases[2].message.mutable_lfo()->mutable_frequency_hz()->set_value(0.25f);
    cases[2].type = 1;
    cases[3].message.mutable_classic_vector_eg();
    cases[3].type = 10;
    // One slot reads the messages in turn, so each case also shows that the type left by the
    // previous one is replaced, including the way to Off and back.
    for (Case& c : cases)
    {
        c.message.set_name("Read");
        slot.readFromMessage(c.message);
        EXPECT_EQ(slot.getObjectType(), c.type) << c.message.ShortDebugString();
        EXPECT_EQ(slot.getEnableParameter().getStoredValue(), 1) << "no enable reads as on";
        ZarvProtocolMessage::Modulator written;
        slot.writeToMessage(written);
        EXPECT_EQ(written.name(), "Read");
        // Off writes no case at all. For the other types the case number equals the protobuf field
        // number, which the factory gives for the slot type.
        if (c.type == 0)
            EXPECT_EQ(written.modulator_type_case(), ZarvProtocolMessage::Modulator::MODULATOR_TYPE_NOT_SET);
        else
            EXPECT_EQ(static_cast<int32_t>(written.modulator_type_case()), ModulatorFactory::fieldNumberOf(c.type));
        if (c.type == 4)
            EXPECT_FLOAT_EQ(written.analog_adsr().attack_time_secs().value(), 2.5f) << "the placeholder writes what it read";
    }
    // A read name counts as edited: a later type change keeps it.
    ProgramList::setType(slot, 3);
    EXPECT_EQ(ProgramList::nameOf(slot), "Read");

    ZarvProtocolMessage::Modulator off;
    off.mutable_enable()->set_value(false);
    // The slot is disabled first so that the failed read below has something to spoil: had it
    // reset the slot, enable would be back at 1, its value when a message names none.
    slot.readFromMessage(off);
    EXPECT_EQ(slot.getEnableParameter().getStoredValue(), 0);
    // Each byte announces a further one, so the first field tag never ends and the parse fails.
    EXPECT_FALSE(slot.readFromBuffer("\xff\xff\xff"));
    EXPECT_EQ(slot.getEnableParameter().getStoredValue(), 0) << "a message that does not parse changes nothing";
}

TEST(ModulatorBlock, SeedsComeFromTheTimeStampCounterAndCopyLaneTakesOneLane)
{
    // The fixed stamp is wider than 32 bits on purpose: its low half is 7, and the seeds below are
    // expected to contain just that half. It is taken out again right after the block is built.
    setTimeStampSource([]() -> uint64_t { return 0x100000007ull; });
    ModulatorBlockMemory memory;
    ModulatorBaseSubRateParams& block = *memory.construct<ModulatorBaseSubRateParams>();
    setTimeStampSource(nullptr);
    // The address, in units of 8 bytes and cut to 32 bits, is the second part of a seed, so two
    // blocks built at the same stamp still differ.
    const auto addressPart = [](const void* address) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) / 8);
    };
    EXPECT_EQ(block.laneSeeds[0], 7u + addressPart(&block.laneSeeds[0]));
    // Each further lane seed derives from the one before in wrapping 32-bit arithmetic: a seed of
    // 7 would be followed by ~35, which is 4294967260.
    for (size_t lane = 1; lane < 4; ++lane)
        EXPECT_EQ(block.laneSeeds[lane], ~(5u * block.laneSeeds[lane - 1])) << lane;
    EXPECT_EQ(block.blockSeed, 7u + addressPart(&block.blockSeed));
    EXPECT_EQ(block.laneMask, FourInts{});
    EXPECT_FALSE(block.startWithoutTriggerTest);

    ModulatorBaseSubRateParams source;
    source.laneMask[2] = 5;
    source.outputs[3].value[2] = 0.75f;
    source.outputs[1].delta[2] = -0.25f;
    // The arguments are the target lane, the source lane and the source block. Outputs and seed
    // are copied, but the mask is not: it becomes -1, not the 5 of the source.
    block.copyLane(1, 2, source);
    EXPECT_EQ(block.laneMask[1], -1);
    EXPECT_EQ(block.outputs[3].value[1], 0.75f);
    EXPECT_EQ(block.outputs[1].delta[1], -0.25f);
    EXPECT_EQ(block.laneSeeds[1], source.laneSeeds[2]);
    EXPECT_EQ(block.outputs[3].value[2], 0.0f) << "the other lanes stay";
    // The block was constructed in storage that the memory object provides, so its destructor is
    // called by hand while that storage still exists.
    block.~ModulatorBaseSubRateParams();
}
