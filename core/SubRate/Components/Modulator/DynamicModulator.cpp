/*
 * Makes a list slot out of a replaceable modulator: it owns the type, name and enable parameters'
 * behaviour, and passes storage and source queries on to the modulator of the current type. A type
 * change runs through onParameterChanged, which replaces the modulator, then refreshes the default
 * name and the selectors. The queries cope with a slot that has no modulator by answering
 * inactive, no output or category 0. Values come from getValueAndDelta, which the derived slot
 * kinds supply.
 */
#include "SubRate/Components/Modulator/DynamicModulator.h"

#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"
#include "SubRate/Components/Modulator/ModulatorFactory.h"
#include "SubRate/Components/Modulator/ModulatorListProperties.h"

namespace Calypter
{

DynamicModulator::DynamicModulator(const std::string& name, bool voiceKind)
    : TypedStorableObjectBase(name), ModulationSource("Modulator"), perVoice(voiceKind)
{
    addParameter(&enable, "Enable", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(1)), 1);
}

DynamicModulator::~DynamicModulator()
{
    // The selectors are detached first, while the slot is still a whole source. After that only
    // enable is taken out of the child list, because it is a member here; its index is looked up
    // since other children share the list.
    selectors.detachAll();
    const int index = indexOfChild(&enable);
    if (index >= 0)
        removeChildren(index, 1, false);
}

int DynamicModulator::getSlotIndex() const
{
    const Object* parent = getParent();
    return parent != nullptr ? parent->indexOfChild(this) : -1;
}

ModulatorListProperties* DynamicModulator::getListProperties() const
{
    return dynamic_cast<ModulatorListProperties*>(getParent());
}

int32_t DynamicModulator::getListTickDivider() const
{
    const ModulatorListProperties* list = getListProperties();
    // A slot outside a list runs with a divider of 1.
    return list != nullptr ? list->getTickDivider() : 1;
}

std::unique_ptr<ModulationSourceSelectorRecord> DynamicModulator::snapshotRoutings() const
{
    // No record is made for a slot without selectors; the delete action skips the null, so its
    // list holds only records with something to restore.
    if (selectors.isEmpty())
        return nullptr;
    return std::make_unique<ModulationSourceSelectorRecord>(getContext(), selectors.snapshot(this));
}

// --- Typed object ---------------------------------------------------------------------

ModulatorBase* DynamicModulator::createObjectForType(int type)
{
    return ModulatorFactory::create(type, this, getListTickDivider(), perVoice);
}

void DynamicModulator::typedObjectReplaced(ModulatorBase* oldObject)
{
    onObjectReplaced(oldObject);
}

std::string DynamicModulator::getDefaultName() const
{
    const int32_t type = getObjectType();
    const ModulatorBase* modulator = getModulator();
    if (type == 0 || modulator == nullptr)
        return "Off";
    // The number is how many slots of the list have this type, this one included: prefix "Track",
    // display name "LFO" and one other slot of the type give "Track LFO 2". Without a parent it is
    // 1.
    int count = 0;
    const Object* parent = getParent();
    if (parent != nullptr)
    {
        for (int i = 0; i < parent->getNumChildren(); ++i)
            if (const auto* slot = dynamic_cast<const DynamicModulator*>(parent->getChild(i)))
                if (slot == this || slot->getObjectType() == type)
                    ++count;
    }
    else
        count = 1;
    const ModulatorListProperties* list = getListProperties();
    const std::string prefix = list != nullptr ? list->getNamePrefix() : std::string();
    return (prefix.empty() ? std::string() : prefix + " ") + modulator->getDisplayTypeName() + " "
           + std::to_string(count);
}

void DynamicModulator::onParameterChanged(ServerObject* child)
{
    if (child == &typeParameter)
    {
        // The modulator is replaced with the slot's sub-rate work paused.
        runEdit([this] { setObjectType(getObjectType()); });
        // Comes after the replacement, because the default name is built from the new modulator's
        // display name.
        refreshDefaultName();
        selectors.resetInvalid();
        return;
    }
    TypedStorableObjectBase::onParameterChanged(child);
    if (child == &enable)
        onEnableChanged();
}

// --- Storage ----------------------------------------------------------------------

void DynamicModulator::writeToMessage(ZarvProtocolMessage::Modulator& message) const
{
    message.set_name(nameParameter.getValue().toString());
    ParameterBase::getBoolValueInto(enable, *message.mutable_enable());
    // A slot of type 0 writes only its name and enable, which leaves the message's modulator field
    // unset.
    if (getObjectType() != 0)
        if (const ModulatorBase* modulator = getModulator())
            modulator->writeToSlotMessage(message);
}

void DynamicModulator::readFromMessage(const ZarvProtocolMessage::Modulator& message)
{
    const int32_t type = ModulatorFactory::typeOfFieldNumber(static_cast<int32_t>(message.modulator_type_case()));
    // The type is set before the name, because a type change refreshes the default name and could
    // replace the stored one. It also precedes the fetch of the modulator below, since the change
    // puts a new modulator in place.
    typeParameter.setValue(ParameterValue(type), ChangedInternallyDirect);
    nameParameter.setValue(ParameterValue(message.name()), ChangedInternallyDirect);
    const bool isDefault = &message == &ZarvProtocolMessage::Modulator::default_instance();
    // A message without the field switches the slot on, the same value the constructor gives.
    if (!isDefault && message.has_enable())
        ParameterBase::setValueFromBool(enable, message.enable());
    else
        enable.setValue(ParameterValue(int32_t(1)), ChangedInternallyDirect);
    if (type != 0)
        if (ModulatorBase* modulator = getModulator())
            modulator->readFromSlotMessage(message);
}

// --- Modulation source ------------------------------------------------------------

FourFloats DynamicModulator::getValue(const ModulationSourceData* data, int32_t outputIndex) const
{
    return getValueAndDelta(data, outputIndex).value;
}

bool DynamicModulator::isActive(const ModulationSourceData* data) const
{
    const ModulatorBase* modulator = getModulator();
    return modulator != nullptr && modulator->isSourceActive(data);
}

bool DynamicModulator::hasOutput(int32_t outputIndex) const
{
    const ModulatorBase* modulator = getModulator();
    return modulator != nullptr && modulator->hasOutput(outputIndex);
}

std::string DynamicModulator::getName(int32_t sourceId) const
{
    const ModulatorBase* modulator = getModulator();
    // Above firstMultiOutputId a slot takes four consecutive ids, one per output: ids 10 to 13 in
    // that range give outputs 0 to 3, and 14 is output 0 of the next slot. Other ids name output
    // 0.
    const int32_t output = sourceId > ModulationSourceSelector::firstMultiOutputId ? (sourceId - 2) % 4 : 0;
    return nameParameter.getValue().toString() + (modulator != nullptr ? modulator->getOutputName(output) : "");
}

int32_t DynamicModulator::getCategory() const
{
    const ModulatorBase* modulator = getModulator();
    return modulator != nullptr ? modulator->getSourceCategory() : 0;
}

ServerObject* DynamicModulator::getSourceObject() const
{
    // The source interface is const here, but callers get the slot as an editable object, so
    // constness is cast away.
    return const_cast<DynamicModulator*>(this);
}

void DynamicModulator::addSelector(ModulationSourceSelector* selector)
{
    selectors.add(selector);
}

void DynamicModulator::removeSelector(ModulationSourceSelector* selector)
{
    selectors.remove(selector);
}

void DynamicModulator::addUser()
{
    // Users are passed to the modulator in place at the time of the call; the slot keeps no record
    // of them, and without a modulator the call does nothing.
    if (ModulatorBase* modulator = getModulator())
        modulator->addUser();
}

void DynamicModulator::removeUser()
{
    if (ModulatorBase* modulator = getModulator())
        modulator->removeUser();
}

} // namespace Calypter
