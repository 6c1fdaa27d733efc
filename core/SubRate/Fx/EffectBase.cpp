/*
 * Computes an effect's per-frame record for its slot and looks after the two parameters that
 * effects share, Enable and Wet/Dry. For a frame, computeSubRateParams selects the algorithm's
 * block, settles the on state, lets the virtual computeAudioRateParams fill the block and, while
 * the effect is on, passes it to updateDspState. The static helpers turn a wet/dry position into
 * gains, or read the common part and the type name out of a stored message.
 */
#include "SubRate/Fx/EffectBase.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/Modulation/FourLanes.h"
#include "Parameter/NamedDescriptors.h"
#include "SubRate/Fx/Effect.pb.h"
#include "SubRate/Fx/EffectBaseAudioRateParams.h"
#include "SubRate/Fx/EffectCommon.pb.h"
#include "SubRate/Fx/EffectSkeleton.pb.h"
#include "SubRate/Fx/EffectSlotDsp.h"
#include "SubRate/Fx/EffectSlotParams.h"
#include "SubRate/Fx/EffectTypeNames.h"
#include "SubRate/Fx/FxDescriptorInstances.h"
#include "SubRate/Fx/LegacyBuiltInReferences.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{

EffectBase::EffectBase(const EffectSlotConfiguration& slotConfiguration, int32_t kind, int32_t wetDryDefault,
                       uint32_t parameterFlags)
    : ServerObject("Object"), configuration(slotConfiguration), wetDryKind(kind)
{
    ParameterDescriptor* enableDescriptor = &NamedDescriptors::boolNonModulatable();
    if ((parameterFlags & enableFlag) != 0)
        addParameter(&enableSwitch, "Enable", enableDescriptor, ParameterValue(int32_t(1)), 1);
    else
        enableSwitch.initialise("Effect Enable (unused)", enableDescriptor, ParameterValue(int32_t(0)), 1);
    ParameterDescriptor* wetDryDescriptor =
        kind == 1 ? &NamedDescriptors::wetDryBipolar() : &NamedDescriptors::wetDryUnipolar();
    if ((parameterFlags & wetDryFlag) != 0)
        addParameter(&wetDry, "Wet/Dry", wetDryDescriptor, ParameterValue(wetDryDefault), 1);
    else
        wetDry.initialise("Wet/Dry (unused)", wetDryDescriptor, ParameterValue(int32_t(0)), 1);
}

EffectBase::~EffectBase()
{
    // The children are members of this object and are destroyed right after this body, before the
    // base class's destructor runs, so the tree must no longer refer to them by then.
    removeChildren(0, getNumChildren(), false);
}

Context* EffectBase::getContext() const
{
    if (Context* context = configuration.getContext())
        return context;
    return ServerObject::getContext();
}

void EffectBase::appendAlgorithmNames(std::vector<std::string>& texts) const
{
    if (configuration.algorithm == nullptr)
        return;
    if (const char* group = configuration.algorithm->getGroupName())
        texts.emplace_back(group);
    texts.emplace_back(configuration.algorithm->getName());
}

bool EffectBase::switchOff()
{
    // Without an Enable child there is nothing to queue; the answer is true because false would
    // make the caller ask again.
    return enableSwitch.getParent() != this || enableSwitch.setValueAsync(ParameterValue(int32_t(0)), 2);
}

void EffectBase::onParameterChanged(ServerObject* child)
{
    ServerObject::onParameterChanged(child);
    if (listener == nullptr)
        return;
    if (child == &enableSwitch)
        listener->effectSwitchChanged(*this);
    else
        listener->effectEdited(*this);
}

void EffectBase::computeSubRateParams(int32_t frame, EffectSlotParams& slotParams, const EffectSlotDsp* slotDsp,
                                      bool active, const ModulationSourceData* modulation)
{
    // The pointer is borrowed for this call. The wet/dry helpers read it from inside the virtual
    // calls below, so it is set before them and cleared after them.
    frameModulation = modulation;
    const int32_t algorithmIndex = configuration.algorithm != nullptr ? configuration.algorithm->getIndex() : 0;
    slotParams.setAlgorithm(algorithmIndex);
    slotParams.frameStamp = frame;
    updateOnState(*this, active, slotParams);
    if (slotParams.audioRateParams != nullptr)
        computeAudioRateParams(*slotParams.audioRateParams);
    if (slotParams.on && slotParams.audioRateParams != nullptr)
    {
        // The slot may still be running another algorithm, for example while that one fades out.
        // Its object would not fit this block, so unless the indices match updateDspState gets
        // null.
        EffectDspBase* dspObject = nullptr;
        if (slotDsp != nullptr && slotDsp->getBoundAlgorithmIndex() == algorithmIndex)
            dspObject = slotDsp->getBoundDspObject();
        updateDspState(*slotParams.audioRateParams, dspObject);
    }
    frameModulation = nullptr;
}

void EffectBase::computeAudioRateParams(EffectBaseAudioRateParams& params)
{
    setFullDryGains(params);
}

void EffectBase::updateDspState(EffectBaseAudioRateParams& params, EffectDspBase* dspObject)
{
    applyDspState(params, dspObject);
}

void EffectBase::applyDspState(EffectBaseAudioRateParams&, EffectDspBase*)
{
}

void EffectBase::updateOnState(const EffectBase& check, bool requested, EffectSlotParams& slotParams)
{
    // The counter follows edges, not frames: on going false, true, true, false raises it twice.
    // EffectSlotDsp::process hands the value back once the slot has settled in the matching state.
    const bool on = requested && check.isOnForFrame();
    if (on != slotParams.on)
        ++slotParams.changeCounter;
    slotParams.on = on;
}

namespace
{
void setGains(EffectBaseAudioRateParams& params, float wet, float dry)
{
    params.wetGain = wet;
    params.dryGain = dry;
    params.wetGainQ31 = gainToQ31(wet);
    params.dryGainQ31 = gainToQ31(dry);
}
} // namespace

void EffectBase::applyBipolarLaw(float x, EffectBaseAudioRateParams& params)
{
    // Piecewise linear with knees at -0.5 and 0.5, where both gains have size 0.75; neighbouring
    // pieces meet, so a sweep of x makes no jump. x = 0.25 gives wet 0.375 and dry 0.875, x = 0.75
    // gives wet 0.875 and dry 0.375. A negative x gives the same dry gain as its positive twin and
    // a wet gain of opposite sign.
    if (x < -1.0f)
        setGains(params, -1.0f, 0.0f);
    else if (x < -0.5f)
        setGains(params, (x - 1.0f) * 0.5f, (x + 1.0f) * 1.5f);
    else if (x < 0.0f)
        setGains(params, 1.5f * x, 0.5f * x + 1.0f);
    else if (x < 0.5f)
        setGains(params, 1.5f * x, (2.0f - x) * 0.5f);
    else if (x < 1.0f)
        setGains(params, (x + 1.0f) * 0.5f, (1.0f - x) * 1.5f);
    else
        setGains(params, 1.0f, 0.0f);
}

void EffectBase::applyLinearLaw(float x, EffectBaseAudioRateParams& params)
{
    // The sizes of the two gains add up to 1: x = -0.3 gives wet -0.3 and dry 0.7.
    const float wet = std::clamp(x, -1.0f, 1.0f);
    setGains(params, wet, 1.0f - std::fabs(wet));
}

namespace
{
/** "Wet/Dry" of the frame as -1..1: modulated (scale 1, limited to its
    modulation range) with the frame's data, else stored. */
float wetDryOfFrame(const IntParameter& wetDry, const ModulationSourceData* modulation)
{
    // The modulated value comes as four lanes; the first one stands for the frame.
    if (modulation != nullptr && wetDry.getIntensityDescriptor() != nullptr)
        return wetDry.getModulatedValue(modulation, fourFloats(1.0f))[0];
    // The stored value is in whole percent: 50 becomes 0.5.
    return static_cast<float>(wetDry.getStoredValue()) * 0.01f;
}
} // namespace

void EffectBase::computeBipolarWetDryGains(EffectBaseAudioRateParams& params) const
{
    applyBipolarLaw(wetDryOfFrame(wetDry, frameModulation), params);
}

void EffectBase::computeUnipolarWetDryGains(EffectBaseAudioRateParams& params) const
{
    applyLinearLaw(wetDryOfFrame(wetDry, frameModulation), params);
}

void EffectBase::setFullWetGains(EffectBaseAudioRateParams& params)
{
    // Writes the wet pair alone; the dry gains keep what the block held before.
    params.wetGain = 1.0f;
    params.wetGainQ31 = 2147483647;
}

void EffectBase::setFullDryGains(EffectBaseAudioRateParams& params)
{
    setGains(params, 0.0f, 1.0f);
}

void EffectBase::writeSettings(std::string& bytes) const
{
    bytes.clear();
}

bool EffectBase::readSettings(const std::string&)
{
    return true;
}

bool EffectBase::readEffectCommon(const ZarvProtocolMessage::Effect& message, ZarvProtocolMessage::EffectCommon& common)
{
    ZarvProtocolMessage::EffectSkeleton skeleton;
    // A message without a type UUID is of the legacy form, whose bytes come from
    // getLegacyEffectPayload instead of the data field. The result goes to common after a
    // successful parse, so a failure leaves the caller's object as it was.
    if (!skeleton.ParseFromString(message.type_uuid().empty() ? getLegacyEffectPayload(message) : message.data()))
        return false;
    common = skeleton.common();
    return true;
}

std::string EffectBase::effectTypeNameOfMessage(const ZarvProtocolMessage::Effect& message)
{
    std::string uuid = message.type_uuid();
    if (uuid.empty())
    {
        // copyTo writes 16 raw bytes, so the string needs that length first.
        uuid.assign(16, '\0');
        getLegacyBuiltInEffectUuid(message).copyTo(&uuid[0]);
    }
    // A shorter UUID has no bytes 12 to 15 to read; UINT32_MAX is looked up in their place.
    if (uuid.size() < 16)
        return effectTypeName(UINT32_MAX);
    const auto* bytes = reinterpret_cast<const unsigned char*>(uuid.data());
    // The object index is stored with its low byte first: bytes 5, 1, 0, 0 give 5 + 256 = 261.
    const uint32_t number = static_cast<uint32_t>(bytes[12]) | static_cast<uint32_t>(bytes[13]) << 8
                            | static_cast<uint32_t>(bytes[14]) << 16 | static_cast<uint32_t>(bytes[15]) << 24;
    return effectTypeName(number);
}

} // namespace Calypter
