/*
 * Represents the choice of a modulation source as an integer id, looked up in the current
 * modulation context for names, objects and validity. Storage uses the wire type instead of the
 * id. The descriptor also listens to the source descriptor of the context's parent and passes its
 * changes on to its own listeners; parentDescriptor records which one that is, so that
 * registration and removal stay paired.
 */
#include "Parameter/ModulationSourceParameterDescriptor.h"

#include "Object/ServerObject.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulationSourceTypeCode.h"

namespace Calypter
{
namespace
{

const char* const valueGroupNames[ModulationSourceParameterDescriptor::numValueGroups] = {
    "Main", "Macro Modifiers", "Utility", "CC +", "CC +/-"};

/** Ids that are valid only while something provides them: the constant
    maximum, the program macros, the patch voice count, the performance
    modulators, and everything outside the known ids. */
bool needsResolution(int32_t id)
{
    return id == 4 || (id >= 271 && id <= 311) || (id >= 317 && id <= 445) || id < 0 || id > 457;
}

ParameterDescriptor* sourceDescriptorOf(ModulationContext* context)
{
    return context != nullptr ? &context->getSourceDescriptor() : nullptr;
}

} // namespace

ParameterValue ModulationSourceParameterDescriptor::StorageConverter::convertValueToStorage(
    const ParameterDescriptor*, const ParameterValue& value) const
{
    const int32_t id = ParameterDescriptor::intOf(value);
    // A negative id is stored as 0; cast to unsigned, -1 would become a huge id and map into the
    // voice-model types.
    return ParameterValue(id >= 0 ? mapTypeCode(static_cast<uint32_t>(id)) : int32_t(0));
}

ParameterValue ModulationSourceParameterDescriptor::StorageConverter::convertValueFromStorage(
    const ParameterDescriptor*, const ParameterValue& stored) const
{
    // The stored type carries no output index, so a multi-output source reads back as its first
    // output: id 448 is stored as 313 and returns as 446.
    return ParameterValue(mapTypeCodeBack(ParameterDescriptor::intOf(stored), 0));
}

const ModulationSourceParameterDescriptor::StorageConverter&
ModulationSourceParameterDescriptor::StorageConverter::getSharedInstance()
{
    static const StorageConverter converter;
    return converter;
}

ModulationSourceParameterDescriptor::ModulationSourceParameterDescriptor(const char* descriptorName)
    : IntParameterDescriptor(descriptorName, nullptr, &StorageConverter::getSharedInstance())
{
}

ModulationSourceParameterDescriptor::~ModulationSourceParameterDescriptor()
{
    // Deregisters, so that the parent keeps no pointer to a destroyed listener.
    listenTo(nullptr);
}

void ModulationSourceParameterDescriptor::listenTo(ParameterDescriptor* parent)
{
    // The exchange returns the old parent exactly once, so its registration is removed by one
    // caller only. An unchanged parent returns early and is not added a second time.
    ParameterDescriptor* previous = parentDescriptor.exchange(parent);
    if (previous == parent)
        return;
    if (previous != nullptr)
        previous->removeListener(this);
    if (parent != nullptr)
        parent->addListener(this);
}

void ModulationSourceParameterDescriptor::setModulationContext(ModulationContext* newContext)
{
    context.store(newContext);
    // A null context, or one without a parent, ends the listening.
    listenTo(sourceDescriptorOf(newContext != nullptr ? newContext->getParentContext() : nullptr));
}

void ModulationSourceParameterDescriptor::moveListener(ModulationContext* oldParent, ModulationContext* newParent)
{
    if (ParameterDescriptor* old = sourceDescriptorOf(oldParent))
    {
        old->removeListener(this);
        // Clears the field only if it still names the old parent, leaving one set meanwhile alone.
        // Without the clearing, listenTo would return early when old and new parent are the same,
        // and the listener just removed would stay removed.
        ParameterDescriptor* expected = old;
        parentDescriptor.compare_exchange_strong(expected, nullptr);
    }
    listenTo(sourceDescriptorOf(newParent));
}

int32_t ModulationSourceParameterDescriptor::getMaxIntValue() const
{
    const ModulationContext* scope = context.load();
    return scope != nullptr ? scope->getMaxSourceId() : ModulationContext::defaultMaxSourceId;
}

ModulationSource* ModulationSourceParameterDescriptor::resolve(int32_t sourceId) const
{
    return ModulationContext::findSourceById(context.load(), sourceId);
}

bool ModulationSourceParameterDescriptor::isValidValue(const ParameterValue& value) const
{
    // Values that are not integers pass unchecked.
    if (!value.isInt())
        return true;
    const int32_t id = value.toInt();
    // Fixed ids are valid without a lookup, even when no context is set; the others need a source
    // that exists at the time of the call.
    return !needsResolution(id) || resolve(id) != nullptr;
}

std::string ModulationSourceParameterDescriptor::convertValueToText(const ParameterValue& value) const
{
    const int32_t id = intOf(value);
    const ModulationSource* source = resolve(id);
    return source != nullptr ? source->getName(id) : std::string("Unused");
}

int32_t ModulationSourceParameterDescriptor::getValueGroup(const ParameterValue& value) const
{
    if (!value.isInt())
        return 0;
    const int32_t id = value.toInt();
    if (id >= 259 && id <= 311)
        return 1; // macros
    // The main controllers: 1, 2, 4, 11 and 64 unipolar, 80 and 81 unipolar, 16 bipolar.
    if (id == 6 || id == 7 || id == 9 || id == 16 || id == 69 || id == 85 || id == 86 || id == 140)
        return 0;
    // Must follow the main controller test, whose ids lie inside this range and the next: id 9
    // (controller 4) has already returned 0, while id 10 (controller 5) gets 3.
    if (id >= 6 && id <= 124)
        return 3;
    if (id >= 125 && id <= 243)
        return 4;
    if ((id >= 1 && id <= 4) || id == 253 || id == 254 || (id >= 312 && id <= 317))
        return 2;
    // The remaining ids, such as 0, 255 to 258 and 318 upwards, count as main sources.
    return 0;
}

const char* ModulationSourceParameterDescriptor::getValueGroupName(int32_t index) const
{
    return index >= 0 && index < numValueGroups ? valueGroupNames[index] : "";
}

Object* ModulationSourceParameterDescriptor::getModulationSourceObject(int32_t sourceId) const
{
    const ModulationSource* source = resolve(sourceId);
    return source != nullptr ? source->getSourceObject() : nullptr;
}

void ModulationSourceParameterDescriptor::parameterDescriptorChanged(ParameterDescriptor* descriptor)
{
    // Ignores a notification from a descriptor that is no longer the parent.
    if (descriptor == parentDescriptor.load())
        notifyChanged();
}

void ModulationSourceParameterDescriptor::parameterDescriptorDeleted(ParameterDescriptor* descriptor)
{
    // Forgets the deleted parent without calling it, so that a later listenTo or the destructor
    // does not touch it. If another parent has been set by then, the field stays as it is.
    ParameterDescriptor* expected = descriptor;
    parentDescriptor.compare_exchange_strong(expected, nullptr);
}

} // namespace Calypter
