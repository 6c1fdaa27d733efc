/*
 * Turns the selected source's value into a modulation amount per voice lane: value x depth x
 * scale. The depth is a cached float that has to be recomputed whenever the intensity value or its
 * descriptor changes, because the evaluations read only the cache. When a derived class lends an
 * intensity selector, that selector's source scales the depth as well. A source that does not
 * resolve contributes 0, so a missing source mutes the modulation and does not leave it at full
 * depth.
 */
#include "Parameter/Modulation/ModulationBase.h"

#include "Object/DummyParameterDescriptor.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterBase.h"

#include "SubRate/Modulation/Modulation.pb.h"

#include <cstring>

namespace Calypter
{
namespace
{

// Falls back to the dummy descriptor when there is no target or the target's descriptor offers no
// modulation intensity, so the result is never null.
ParameterDescriptor* intensityDescriptorOf(const ParameterBase* target)
{
    ParameterDescriptor* descriptor =
        target != nullptr ? target->getParameterDescriptor()->getModulationIntensityDescriptor() : nullptr;
    return descriptor != nullptr ? descriptor : &DummyParameterDescriptor::getInstance();
}

int32_t defaultIntensityOf(const ParameterDescriptor* descriptor)
{
    const auto* intensity = dynamic_cast<const ModulationIntensityParameterDescriptor*>(descriptor);
    return intensity != nullptr ? intensity->getDefaultIntensity() : 0;
}

/** Two lanes in one register. */
typedef float LanePair __attribute__((vector_size(8)));

/** value x (k x scale) per lane. A four-lane value comes back from a call in
    two registers of two lanes each; worked on as those two pairs it stays in
    registers. Combined into one four-lane vector the compiler goes through
    memory, writing the two halves and reading the whole: that read cannot be
    forwarded from the two writes and stalls, which cost more than the rest
    of an evaluation. */
FourFloats scaleLanes(const FourFloats& value, float k, const FourFloats& scale)
{
    LanePair low;
    LanePair high;
    LanePair scaleLow;
    LanePair scaleHigh;
    // Copying the bytes avoids reading floats through a pointer to another type; lanes 0 and 1 go
    // to the low pair, 2 and 3 to the high one.
    std::memcpy(&low, value.data(), sizeof(low));
    std::memcpy(&high, value.data() + 2, sizeof(high));
    std::memcpy(&scaleLow, scale.data(), sizeof(scaleLow));
    std::memcpy(&scaleHigh, scale.data() + 2, sizeof(scaleHigh));
    const LanePair depth = {k, k};
    // Depth and scale are multiplied first, the same grouping as in the lane loops of
    // computeModulation and computeModulationPair. A value of 0.8 with k 0.5 and scale 0.5 gives
    // 0.8 x 0.25 = 0.2.
    low = low * (depth * scaleLow);
    high = high * (depth * scaleHigh);
    FourFloats result;
    std::memcpy(result.data(), &low, sizeof(low));
    std::memcpy(result.data() + 2, &high, sizeof(high));
    return result;
}

} // namespace

ModulationBase::ModulationBase(const std::string& name, ParameterBase* targetParameter)
    : ServerObject(name), target(targetParameter), source(std::make_unique<ModulationSourceSelector>("Source")),
      intensity(std::make_unique<IntParameter>("Intensity"))
{
    appendChild(source.get());
    ParameterDescriptor* descriptor = intensityDescriptorOf(target);
    addParameter(intensity.get(), "Intensity", descriptor, ParameterValue(defaultIntensityOf(descriptor)), 1);
    // The default intensity need not be 0, so the cached depth is computed once before any change
    // arrives.
    updateScaledIntensity();
}

ModulationBase::~ModulationBase()
{
    detachChildren();
}

void ModulationBase::detachChildren()
{
    // The children belong to unique_ptr members, so they leave the child list before those members
    // delete them. A derived destructor may have called this already; the second call then covers
    // an empty range.
    removeChildren(0, getNumChildren(), false);
}

int32_t ModulationBase::getSourceId() const
{
    return source->getSourceId();
}

int32_t ModulationBase::getIntensityModSourceId() const
{
    return 0;
}

ParameterValue ModulationBase::getIntensityValue() const
{
    return intensity->getValue();
}

void ModulationBase::updateScaledIntensity()
{
    const auto* descriptor =
        dynamic_cast<const ModulationIntensityParameterDescriptor*>(intensity->getParameterDescriptor());
    // A descriptor of another type, such as the dummy, gives step 0 and so no modulation at all.
    // With a step of 0.01, an intensity of 50 is cached as 0.5.
    const double step = descriptor != nullptr ? descriptor->getReciprocal() : 0.0;
    scaledIntensity.store(static_cast<float>(intensity->getStoredValue() * step), std::memory_order_relaxed);
}

FourFloats ModulationBase::getIntensity(const ModulationSourceData* data) const
{
    return intensityFor(data);
}

// Returns the plain depth while no intensity selector is set or its id is 0. Otherwise each lane
// is multiplied by the selector's source: a depth of 0.5 and a lane value of 0.8 give 0.4.
FourFloats ModulationBase::intensityFor(const ModulationSourceData* data) const
{
    FourFloats depth = fourFloats(getScaledIntensity());
    if (intensityModSelector == nullptr)
        return depth;
    const int32_t modSourceId = intensityModSelector->getSourceId();
    if (modSourceId == 0)
        return depth;
    const ModulationSource* modSource = sourceForEvaluation(*intensityModSelector);
    const FourFloats factor = modSource != nullptr
                                  ? modSource->getValue(data, ModulationSourceSelector::outputIndexOf(modSourceId))
                                  : fourFloats(0.0f);
    for (size_t lane = 0; lane < 4; ++lane)
        depth[lane] *= factor[lane];
    return depth;
}

// The id is checked even when a source is cached, so a selection that was switched off yields null
// although the cache still holds its old source.
const ModulationSource* ModulationBase::sourceForEvaluation(ModulationSourceSelector& selector)
{
    // The cached source is the common case; only an empty cache asks for a resolve.
    if (const ModulationSource* cached = selector.getCachedSource())
        return selector.getSourceId() != 0 ? cached : nullptr;
    // The request is for later evaluations; this one uses the direct look-up below.
    selector.requestResolve();
    return selector.findSource();
}

// A derived class that computes its own depth in getIntensity must also return true here,
// otherwise the evaluations use the cached depth and never call it.
bool ModulationBase::hasIntensityModulation() const
{
    return intensityModSelector != nullptr && intensityModSelector->getSourceId() != 0;
}

FourFloats ModulationBase::computeModulation(const ModulationSourceData* data, const FourFloats& scale) const
{
    const int32_t sourceId = source->getSourceId();
    if (sourceId == 0)
        return fourFloats(0.0f);
    const ModulationSource* selected = sourceForEvaluation(*source);
    if (selected == nullptr)
        return fourFloats(0.0f);
    const FourFloats value = selected->getValue(data, ModulationSourceSelector::outputIndexOf(sourceId));
    // Without intensity modulation the depth is the same in every lane, so the virtual
    // getIntensity call is skipped.
    if (!hasIntensityModulation())
        return scaleLanes(value, getScaledIntensity(), scale);
    const FourFloats depth = getIntensity(data);
    FourFloats result;
    for (size_t lane = 0; lane < 4; ++lane)
        result[lane] = value[lane] * (depth[lane] * scale[lane]);
    return result;
}

ModulationBase::ValueAndDelta ModulationBase::computeModulationPair(const ModulationSourceData* data,
                                                                    const FourFloats& scale) const
{
    ValueAndDelta result{fourFloats(0.0f), fourFloats(0.0f)};
    const int32_t sourceId = source->getSourceId();
    if (sourceId == 0)
        return result;
    const ModulationSource* selected = sourceForEvaluation(*source);
    if (selected == nullptr)
        return result;
    const ModulationSource::ValueAndDelta pair =
        selected->getValueAndDelta(data, ModulationSourceSelector::outputIndexOf(sourceId));
    const FourFloats depth = hasIntensityModulation() ? getIntensity(data) : fourFloats(getScaledIntensity());
    for (size_t lane = 0; lane < 4; ++lane)
    {
        // Value and delta share one factor, so the delta covers the source's movement but not a
        // change of depth during the block. With depth 0.5 and scale 0.5, a value of 0.8 and a
        // delta of 0.4 become 0.2 and 0.1.
        const float k = depth[lane] * scale[lane];
        result.value[lane] = pair.value[lane] * k;
        result.delta[lane] = pair.delta[lane] * k;
    }
    return result;
}

bool ModulationBase::isSourceActive(const ModulationSourceData* data) const
{
    const ModulationSource* selected = sourceForEvaluation(*source);
    return selected != nullptr && selected->isActive(data);
}

bool ModulationBase::hasOutput(int32_t outputIndex) const
{
    return outputIndex == 0;
}

int32_t ModulationBase::getCost() const
{
    return source->getSourceId() != 0 ? 200 : 0;
}

void ModulationBase::setIntensityDescriptor(ParameterDescriptor* descriptor)
{
    intensity->notifyValueDescriptorReassigned(descriptor != nullptr ? descriptor
                                                                     : &DummyParameterDescriptor::getInstance());
    // The new descriptor can change both the step and the clipped value, so this has to come after
    // the reassignment.
    updateScaledIntensity();
}

void ModulationBase::parameterDescriptorChanged()
{
    setIntensityDescriptor(intensityDescriptorOf(target));
}

void ModulationBase::onChildValueChanged(Object* child, int changeType)
{
    // Refreshed before the base class handles the change, so whatever that reaches already reads
    // the new depth.
    if (child == intensity.get())
        updateScaledIntensity();
    ServerObject::onChildValueChanged(child, changeType);
}

void ModulationBase::writeToMessage(ZarvProtocolMessage::Modulation& message) const
{
    source->writeToMessage(*message.mutable_source());
    message.set_source_output_index(message.source().output_index());
    const ParameterValue stored = intensity->getParameterDescriptor()->convertValueToStorage(intensity->getValue());
    ParameterValue::toProtobuf(stored, *message.mutable_intensity());
}

void ModulationBase::readFromMessage(const ZarvProtocolMessage::Modulation& message)
{
    source->readFromMessage(message.source(), message.source_output_index());

    const ParameterDescriptor* descriptor = intensity->getParameterDescriptor();
    // Zero in storage form serves twice: as the value for an absent intensity and as the kind that
    // the message's value is read as.
    const ParameterValue zero = descriptor->convertValueToStorage(ParameterValue(int32_t(0)));
    ParameterValue stored = zero;
    // A value message that is present but has no type set counts as absent too.
    if (message.has_intensity()
        && message.intensity().value_type_case() != ZarvProtocolMessage::Value::VALUE_TYPE_NOT_SET)
        stored = ParameterValue::fromProtobufTyped(message.intensity(), zero.getKind());
    intensity->setValue(descriptor->convertValueFromStorage(stored), ChangedInternallyDirect);
    // Recomputed here as well, so the depth matches the loaded value without relying on a change
    // notification.
    updateScaledIntensity();
}

} // namespace Calypter
