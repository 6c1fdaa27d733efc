/*
 * Keeps a slot's settings intact for types that have no processing here. Everything the object
 * answers about itself comes from one table row chosen by its type. Reading copies the type's
 * sub-message out of the slot message through protobuf reflection, and writing copies it back, so
 * no code depends on the fields inside it.
 */
#include "SubRate/Components/Modulator/ModulatorPlaceholder.h"

#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"
#include "SubRate/Components/Modulator/ModulatorFactory.h"

namespace Calypter
{

namespace
{

struct TypeFacts
{
    const char* typeName;
    // Differs from typeName only for the two types whose first word is shortened.
    const char* displayName;
    int32_t category;
    int32_t cost;
    int32_t outputs;
};

// Index: the slot type, 1 to 10.
constexpr TypeFacts facts[ModulatorFactory::numTypes] = {
    {"Off", "Off", 0, 0, 1},
    {"LFO", "LFO", 2, 1300, 1},
    {"EG", "EG", 1, 1000, 1},
    {"ADSR", "ADSR", 1, 1000, 1},
    {"Analog ADSR", "Analog ADSR", 1, 1000, 1},
    {"Key Track", "Key Track", 3, 1000, 1},
    {"Note Table", "Note Table", 3, 1000, 1},
    {"Step Sequencer", "Step Sequencer", 2, 1000, 1},
    {"Number Generator", "Num Generator", 4, 1000, 1},
    {"Modulation Processor", "Mod Processor", 4, 1000, 1},
    {"Classic Vector EG", "Classic Vector EG", 1, 1000, 4},
};

const TypeFacts& factsOf(int32_t type)
{
    // Row 0 answers for a type outside 1 to 10, so callers need no check.
    return facts[type > 0 && type < ModulatorFactory::numTypes ? type : 0];
}

const google::protobuf::FieldDescriptor* fieldOf(int32_t type)
{
    // Protobuf field numbers start at 1, so the 0 given for an unknown type finds no field and
    // yields null.
    return ZarvProtocolMessage::Modulator::descriptor()->FindFieldByNumber(ModulatorFactory::fieldNumberOf(type));
}

} // namespace

// The base is built before the member type is set, so the facts are looked up through the
// argument.
ModulatorPlaceholder::ModulatorPlaceholder(int32_t slotType, int32_t tickDivider)
    : ModulatorBase(factsOf(slotType).typeName, tickDivider), type(slotType)
{
}

ModulatorPlaceholder::~ModulatorPlaceholder() = default;

ModulatorBaseSubRateParams* ModulatorPlaceholder::createSubRateParams(ModulatorBlockMemory& memory) const
{
    return memory.construct<ModulatorBaseSubRateParams>();
}

std::string ModulatorPlaceholder::getTypeName() const
{
    return factsOf(type).typeName;
}

std::string ModulatorPlaceholder::getDisplayTypeName() const
{
    return factsOf(type).displayName;
}

int32_t ModulatorPlaceholder::getSourceCategory() const
{
    return factsOf(type).category;
}

void ModulatorPlaceholder::processSubRateBlock(const ModulationSourceData*, ModulatorBaseSubRateParams&,
                                               const FourInts&)
{
}

bool ModulatorPlaceholder::hasOutput(int32_t outputIndex) const
{
    // Type 10 has outputs 0 to 3; the other types have only output 0.
    return outputIndex >= 0 && outputIndex < factsOf(type).outputs;
}

int32_t ModulatorPlaceholder::getFixedCost() const
{
    return factsOf(type).cost;
}

void ModulatorPlaceholder::writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const
{
    const google::protobuf::FieldDescriptor* field = fieldOf(type);
    if (field == nullptr)
        return;
    // MutableMessage selects the type's case even when nothing was kept, so the slot's type is
    // still stored.
    google::protobuf::Message* target = message.GetReflection()->MutableMessage(&message, field);
    if (kept != nullptr)
        target->CopyFrom(*kept);
}

void ModulatorPlaceholder::readFromSlotMessage(const ZarvProtocolMessage::Modulator& message)
{
    const google::protobuf::FieldDescriptor* field = fieldOf(type);
    if (field == nullptr)
        return;
    const google::protobuf::Reflection* reflection = message.GetReflection();
    if (!reflection->HasField(message, field))
    {
        // Without this, the sub-message of an earlier read would be written back later.
        kept.reset();
        return;
    }
    const google::protobuf::Message& part = reflection->GetMessage(message, field);
    // New gives an empty message of the same concrete type, owned by kept; the copy then no longer
    // depends on the message being read.
    kept.reset(part.New());
    kept->CopyFrom(part);
}

} // namespace Calypter
