/*
 * Stores one volume step in tenths of a dB and turns it into a linear gain. Modulated gains are
 * computed on each call, while the unmodulated one is remembered with the volume it belongs to, so
 * repeated ticks avoid the exponential.
 */
#include "SubRate/Components/RhythmicStepGenerator/VolumeStep.h"

#include "Parameter/Descriptors/ModulatedLinearGain.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

#include <cstring>

namespace Calypter
{

VolumeStep::VolumeStep(const std::string& name) : StorableServerObject(name)
{
    addParameter(&volume, "Volume", &NamedDescriptors::volumeStepVolume(), ParameterValue(int32_t(0)), 1);
}

VolumeStep::~VolumeStep() = default;

void VolumeStep::writeToMessage(Message& message) const
{
    ParameterBase::getFloatValueInto(volume, *message.mutable_volume_db());
    ParameterBase::getFloatValueInto(getProbability(), *message.mutable_probability_unsigned_percent());
}

void VolumeStep::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromFloat(volume, message.volume_db());
    if (&message != &Message::default_instance() && message.has_probability_unsigned_percent())
        ParameterBase::setValueFromFloat(getProbability(), message.probability_unsigned_percent());
}

float VolumeStep::getLinearGain(const ModulationSourceData* voices, int voice) const
{
    if (voices != nullptr && volume.isModulated())
        return getModulatedLinearGain(volume, voices)[static_cast<size_t>(voice & 3)];
    // Unmodulated, the gain changes only with "Volume": its exponential is kept.
    const int32_t tenths = volume.getStoredValue();
    // Volume and gain share one 64-bit word, so a reader cannot pair one volume with another's
    // gain, and relaxed order is enough because no other data depends on it.
    const uint64_t memo = gainMemo.load(std::memory_order_relaxed);
    if (memo != 0 && static_cast<int32_t>(static_cast<uint32_t>(memo >> 32)) == tenths)
    {
        float gain = 0.0f;
        const auto bits = static_cast<uint32_t>(memo);
        std::memcpy(&gain, &bits, sizeof gain);
        return gain;
    }
    const float gain = linearGainOfTenths(tenths);
    uint32_t bits = 0;
    std::memcpy(&bits, &gain, sizeof bits);
    // For -6.0 dB the high half holds -60 as 0xFFFFFFC4 and the low half the gain's bits. Threads
    // that race here store a result for the volume each one read.
    gainMemo.store((static_cast<uint64_t>(static_cast<uint32_t>(tenths)) << 32) | bits, std::memory_order_relaxed);
    return gain;
}

} // namespace Calypter
