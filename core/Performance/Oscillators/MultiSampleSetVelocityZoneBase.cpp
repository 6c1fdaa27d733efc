/*
 * Holds what the kinds of velocity layer share: level, detune and a velocity range with fades,
 * turned into an accept test and channel gains and copied to and from the message. Level and
 * detune pass through their descriptors' storage conversion in both directions. It also finds the
 * load listener of the running patch above the zone, which the start-cache calls of derived zones
 * need.
 */
#include "Performance/Oscillators/MultiSampleSetVelocityZoneBase.h"

#include "Bank/ProgramDescriptorInstances.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Performance/Programs/ProgramPatchBase.h"

#include <cmath>

namespace Calypter
{
namespace
{

// The descriptor decides whether the stored form is a float or an integer; an integer is widened
// and any other type gives 0.
float storedFloat(const ServerObject& parameter)
{
    const ParameterValue stored = parameter.getParameterDescriptor()->convertValueToStorage(parameter.getValue());
    return stored.isFloat() ? stored.toFloat() : stored.isInt() ? static_cast<float>(stored.toInt()) : 0.0f;
}

void setFromStoredFloat(ServerObject& parameter, float value)
{
    parameter.setValue(parameter.getParameterDescriptor()->convertValueFromStorage(ParameterValue(value)),
                       Object::ChangedInternallyDirect);
}

} // namespace

MultiSampleSetVelocityZoneBase::MultiSampleSetVelocityZoneBase(const std::string& name)
    : ServerObject(name), level("Level"), detune("Detune"), velocityZone("Velocity Zone")
{
    addParameter(&level, "Level", &NamedDescriptors::percentUnsigned(), ParameterValue(int32_t(100)), 1);
    addParameter(&detune, "Detune", &NamedDescriptors::velocityZoneDetune(), ParameterValue(int32_t(0)), 1);
    velocityZone.initialize("Bottom Velocity", "Top Velocity", &NamedDescriptors::nonModulatableVelocity(),
                            "Bottom Fade Range", "Top Fade Range", "Bottom Fade Start", "Top Fade Start",
                            "Bottom Curve Type", "Top Curve Type", &NamedDescriptors::msVelocityFadeRange(), 1,
                            &NamedDescriptors::msVelocityFadeStartRange());
    // The range is a member that joins the child list here; the destructor takes the children out
    // before the members are destroyed.
    appendChild(&velocityZone);
}

MultiSampleSetVelocityZoneBase::~MultiSampleSetVelocityZoneBase()
{
    removeChildren(0, getNumChildren(), false);
}

bool MultiSampleSetVelocityZoneBase::acceptsVelocity(int32_t velocity) const
{
    // Both ends are included: a range of 20 to 100 answers 20 and 100 but not 101. Fades play no
    // part here, they only weigh the gains.
    return velocityZone.getBottom().getStoredValue() <= velocity && velocity <= velocityZone.getTop().getStoredValue()
           && level.getStoredValue() != 0;
}

std::array<float, 4> MultiSampleSetVelocityZoneBase::getGains(int32_t velocity, float left, float right) const
{
    // With weight 1 and a level of 50, w is 0.5; offsets of -0.2 and 0.1 then give 0.4 and 0.55.
    const float w = velocityZone.getWeight(velocity) * static_cast<float>(level.getStoredValue()) * 0.01f;
    return {w * (1.0f + left), w * (1.0f + right), 0.0f, 0.0f};
}

void MultiSampleSetVelocityZoneBase::writeBaseToMessage(Message& message) const
{
    message.set_level_percent(storedFloat(level));
    message.set_detune_cents(storedFloat(detune));
    velocityZone.writeToMessage(*message.mutable_velocity_zone());
}

void MultiSampleSetVelocityZoneBase::readBaseFromMessage(const Message& message)
{
    setFromStoredFloat(level, message.level_percent());
    setFromStoredFloat(detune, message.detune_cents());
    velocityZone.readFromMessage(message.velocity_zone());
}

PoolObject::LoadStatusListener* MultiSampleSetVelocityZoneBase::findLoadListenerHost() const
{
    // The first patch met ends the walk even when it is not running, so owners above it are never
    // asked.
    for (Object* owner = getParent(); owner != nullptr; owner = owner->getParent())
        if (auto* patch = dynamic_cast<ProgramPatchBase*>(owner))
        {
            const int32_t state = patch->getState();
            return state == 2 || state == 3 ? patch->getStartCacheLoadListener() : nullptr;
        }
    return nullptr;
}

} // namespace Calypter
