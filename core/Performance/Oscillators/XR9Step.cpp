/*
 * Keeps the sample choice of one wave sequence step in line with the open banks and holds
 * references on the start data that choice needs. A change of multisample, start offset or
 * direction follows one path, whether it comes from a message or through the child hooks: the
 * references go back under the old values, the multisample is resolved again where it was dropped,
 * the dependent parameters are adjusted, and the references are taken again. These stages share
 * the resolved pointer, the retain count and the updating flag under the recursive mutex.
 */
#include "Performance/Oscillators/XR9Step.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/ProgramDescriptorInstances.h"
#include "Context/Context.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Performance/Oscillators/MultiSampleChoice.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "SubRate/Components/PitchMod/PitchDescriptorInstances.h"
#include "Utility/ObjectUuid.h"

namespace Calypter
{
namespace
{

/** The nearest program patch above the object when it runs (state 2 or 3). */
ProgramPatchBase* findRunningPatch(const Object* object)
{
    // The search starts at the parent and ends at the first patch found. If that patch is not
    // running the answer is null, even when a running one lies further out.
    for (Object* owner = object->getParent(); owner != nullptr; owner = owner->getParent())
        if (auto* patch = dynamic_cast<ProgramPatchBase*>(owner))
        {
            const int32_t state = patch->getState();
            return state == 2 || state == 3 ? patch : nullptr;
        }
    return nullptr;
}

} // namespace

XR9Step::XR9Step(const std::string& name) : StorableServerObject(name)
{
    addParameter(&multiSampleUuid, "MultiSample", &multiSampleDescriptor, ParameterValue(Poco::UUID::null()), 1);
    addParameter(&channelSelect, "Channel Select", &NamedDescriptors::stereoChannelSelect(), ParameterValue(int32_t(0)),
                 1);
    addParameter(&startOffset, "Start Offset", &startOffsetDescriptor, ParameterValue(int32_t(0)), 1);
    addParameter(&reverseOneShot, "Reverse One-Shot", &NamedDescriptors::boolNonModulatable(),
                 ParameterValue(int32_t(0)), 0);
    addParameter(&octave, "Octave", &NamedDescriptors::pitchOctave(), ParameterValue(int32_t(0)), 1);
    addParameter(&transpose, "Transpose", &NamedDescriptors::xr9StepTranspose(), ParameterValue(int32_t(0)), 1);
    addParameter(&tune, "Tune", &NamedDescriptors::xr9StepTune(), ParameterValue(int32_t(0)), 1);
    addParameter(&trim, "Trim", &NamedDescriptors::volumeDecibel(), ParameterValue(int32_t(0)), 1);
    addParameter(&hasReverse, "Has Reverse Sample", &NamedDescriptors::boolNonModulatable(),
                 ParameterValue(int32_t(0)), 0);
    addParameter(&fixedPitch, "Fixed Pitch", &NamedDescriptors::fixedPitchSelect(), ParameterValue(int32_t(0)), 1);
}

XR9Step::~XR9Step()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Set before the children are removed, so that a hook called on the way returns early
        // instead of working on the choice again.
        updating = true;
        releaseAndForget(startOffset.getStoredValue(), reverseOneShot.isOn(), releaseKeepIdle);
    }
    // The parameters are members of the step, so they leave the child list before the members are
    // destroyed. The lock's scope has ended by then.
    removeChildren(0, getNumChildren(), false);
}

int32_t XR9Step::getRetainCount() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return retainCount;
}

// These three values decide which start data the references are on. A change of "Channel Select"
// or of a pitch or level value gives no reference back.
bool XR9Step::isSampleChoice(const Object* child) const
{
    return child == &multiSampleUuid || child == &startOffset || child == &reverseOneShot;
}

// --- Storage ------------------------------------------------------------------------

void XR9Step::writeToMessage(Message& message) const
{
    ZarvProtocolMessage::SampleReference& reference = *message.mutable_multisample();
    uuidToBytes(multiSampleUuid.getStoredValue(), *reference.mutable_uuid());
    // A stored number that is not in the enum is written as the original channel choice, so no
    // undefined value reaches the message.
    const int32_t channel = channelSelect.getValueForStorage().toInt();
    reference.set_channel_select(ZarvProtocolMessage::SampleReference::ChannelSelect_IsValid(channel)
                                     ? static_cast<ZarvProtocolMessage::SampleReference::ChannelSelect>(channel)
                                     : ZarvProtocolMessage::SampleReference::CHANNEL_SELECT_ORIGINAL);
    ParameterBase::getIntValueInto(startOffset, *message.mutable_start_offset());
    ParameterBase::getBoolValueInto(reverseOneShot, *message.mutable_reverse());
    ParameterBase::getIntValueInto(octave, *message.mutable_octave());
    ParameterBase::getFloatValueInto(trim, *message.mutable_trim_db());
    ParameterBase::getFloatValueInto(getProbability(), *message.mutable_probability_unsigned_percent());
    ParameterBase::getIntValueInto(transpose, *message.mutable_transpose_semitones());
    ParameterBase::getFloatValueInto(tune, *message.mutable_tune_cents());
    // Here the fallback for an unknown number is the value-initialised enum, which is number 0.
    const int32_t pitch = fixedPitch.getValueForStorage().toInt();
    message.set_fixed_pitch_select(ZarvProtocolMessage::FixedPitchSelect_IsValid(pitch)
                                       ? static_cast<ZarvProtocolMessage::FixedPitchSelect>(pitch)
                                       : ZarvProtocolMessage::FixedPitchSelect());
}

void XR9Step::readFromMessage(const Message& message)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // The old values are kept before anything is set, because references must go back with the
    // offset and direction they were taken with.
    const Poco::UUID oldUuid = multiSampleUuid.getStoredValue();
    const int32_t oldOffset = startOffset.getStoredValue();
    const bool oldReverse = reverseOneShot.isOn();

    Poco::UUID uuid;
    if (!uuidFromBytes(message.multisample().uuid(), uuid))
        uuid = Poco::UUID::null();

    // Keeps the child hooks out while the setters run. Otherwise each changed value would release
    // and retake by itself, with the step half read.
    updating = true;
    multiSampleUuid.setValue(ParameterValue(uuid), ChangedInternallyDirect);
    const bool uuidChanged = uuid != oldUuid;
    int32_t released = 0;
    if (uuidChanged)
    {
        // Has to come before resolve, which replaces the pointer that the release uses to reach
        // the old samples.
        released = releaseAndForget(oldOffset, oldReverse, releaseAtOnce);
        resolve();
    }
    channelSelect.setValueFromStorage(ParameterValue(int32_t(message.multisample().channel_select())));
    ParameterBase::setValueFromInt(startOffset, message.start_offset());
    ParameterBase::setValueFromBool(reverseOneShot, message.reverse());
    ParameterBase::setValueFromInt(octave, message.octave());
    ParameterBase::setValueFromInt(transpose, message.transpose_semitones());
    ParameterBase::setValueFromFloat(tune, message.tune_cents());
    ParameterBase::setValueFromFloat(trim, message.trim_db());
    fixedPitch.setValueFromStorage(ParameterValue(int32_t(message.fixed_pitch_select())));
    // The shared default instance, which protobuf gives for an unset submessage, leaves the
    // probability as it is.
    if (&message != &Message::default_instance() && message.has_probability_unsigned_percent())
        ParameterBase::setValueFromFloat(getProbability(), message.probability_unsigned_percent());
    const bool choiceChanged =
        uuidChanged || startOffset.getStoredValue() != oldOffset || reverseOneShot.isOn() != oldReverse;
    // Only the offset or the direction changed: the references of the old
    // values go back before the new ones are taken.
    if (!uuidChanged && choiceChanged)
        released = releaseAll(oldOffset, oldReverse, releaseAtOnce);
    updating = false;
    if (choiceChanged)
        updateAndRetake(released);
}

void XR9Step::updateAndRetake(int32_t released)
{
    // Example: 2 references went back and the patch runs. The update takes 1, so the loop takes 2
    // - 1 = 1 more. Without a running patch the loop takes both. If nothing was released the loop
    // does not run, and the update's own reference stays.
    const int32_t before = retainCount;
    updateSampleState();
    // References the change gave back that the update did not take again.
    for (int32_t i = released - (retainCount - before); i > 0; --i)
        retainSampleStarts(lastListener);
}

// --- Child hooks --------------------------------------------------------------------

void XR9Step::onChildValueAboutToChange(Object* child, ParameterValue& newValue)
{
    StorableServerObject::onChildValueAboutToChange(child, newValue);
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (updating || !isSampleChoice(child))
        return;
    // The parameter still has its old value here, so the release matches the retain. The count is
    // added, not assigned: a second announcement before the change lands finds the choice
    // forgotten, adds 0 and keeps the first count.
    pendingRetake += releaseAndForget(startOffset.getStoredValue(), reverseOneShot.isOn(), releaseAtOnce);
}

void XR9Step::onParameterChanged(ServerObject* child)
{
    StorableServerObject::onParameterChanged(child);
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (updating || !isSampleChoice(child))
        return;
    const int32_t released = pendingRetake;
    pendingRetake = 0;
    // Needed for a new offset or direction too, since onChildValueAboutToChange has dropped the
    // multisample.
    resolve();
    updateAndRetake(released);
}

void XR9Step::onChildValueSuggested(ServerObject* child, const ParameterValue& value)
{
    StorableServerObject::onChildValueSuggested(child, value);
    if (!isSampleChoice(child))
        return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    const MultiSampleBase* current = resolved.load();
    if (current == nullptr || !retainRequired.load())
        return;
    // The suggested value is not looked at: each sample is asked about the offset and direction
    // now in force.
    const int32_t offset = startOffset.getStoredValue();
    const bool reverse = reverseOneShot.isOn();
    MultiSampleChoice::forEachSample(*current, [&](const MultiSampleKeyZoneBase&, const SampleBase& sample) {
        sample.releaseUnusedStartCaches(offset, offset, reverse);
    });
}

// --- Sample state -------------------------------------------------------------------

void XR9Step::resolve()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // The release store pairs with the acquire load in getResolvedMultiSample, so a synthesis
    // thread that sees the pointer also sees what was written before it.
    resolved.store(MultiSampleChoice::resolve(*this, multiSampleUuid.getStoredValue(), startOffsetDescriptor),
                   std::memory_order_release);
}

void XR9Step::updateSampleState()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const MultiSampleBase* current = resolved.load();
    // The flag goes back to what it was, not to false, so a caller that is already updating stays
    // so.
    const bool wasUpdating = updating;
    updating = true;
    if (current == nullptr)
    {
        hasReverse.setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
        updating = wasUpdating;
        return;
    }
    // Decided before the retain at the end, which does nothing unless this flag is set.
    retainRequired.store(MultiSampleChoice::updateStartCacheNeed(*this, *current));
    startOffsetDescriptor.setAvailableOffsets(current);
    // Tested against the offsets set just above. If the multisample does not offer a stored offset
    // of 3, the step falls back to 0.
    if (!startOffsetDescriptor.isValidValue(startOffset.getValue()))
        startOffset.setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
    startOffsetDescriptor.notifyChanged();

    const MultiSampleChoice::Offer offer = MultiSampleChoice::survey(*current);
    startOffset.setEnabled(current->getTypeCode() >= 1 && !reverseOneShot.isOn() && offer.anyForward);
    // While this is disabled, getEffectiveChannelSelect answers 0 whatever value is stored.
    channelSelect.setEnabled(offer.anyOwnStereo);
    hasReverse.setValue(ParameterValue(int32_t(offer.anyReverse ? 1 : 0)), ChangedInternallyDirect);
    updating = wasUpdating;

    // Each update under a running patch takes one reference. updateAndRetake subtracts it, so the
    // count does not grow with every change.
    if (ProgramPatchBase* patch = findRunningPatch(this))
        retainSampleStarts(patch->getStartCacheLoadListener());
}

void XR9Step::refreshSampleState(bool clear)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Synthesis threads read null from here until resolve has stored its answer.
    if (clear)
        resolved.store(nullptr, std::memory_order_release);
    resolve();
    updateSampleState();
}

void XR9Step::retainSampleStarts(PoolObject::LoadStatusListener* listener)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const MultiSampleBase* current = resolved.load();
    if (current == nullptr || !retainRequired.load())
        return;
    // One count stands for one reference on every sample visited below. Calls that returned above
    // are not counted, so they need no release.
    ++retainCount;
    // Kept for updateAndRetake, which has no listener of its own to pass.
    lastListener = listener;
    const int32_t offset = startOffset.getStoredValue();
    const bool reverse = reverseOneShot.isOn();
    MultiSampleChoice::forEachSample(*current, [&](const MultiSampleKeyZoneBase&, const SampleBase& sample) {
        sample.acquireStartCaches(offset, offset, reverse, listener);
    });
}

void XR9Step::releaseLocked(int32_t offset, bool reverse, int32_t option)
{
    // The caller holds the lock. The offset and direction must be those of the retain, and a count
    // of 0 ends here, so no more goes back than was taken.
    const MultiSampleBase* current = resolved.load();
    if (current == nullptr || !retainRequired.load() || retainCount <= 0)
        return;
    MultiSampleChoice::forEachSample(*current, [&](const MultiSampleKeyZoneBase&, const SampleBase& sample) {
        sample.releaseStartCaches(offset, offset, reverse, option == releaseAtOnce);
    });
    --retainCount;
}

void XR9Step::releaseSampleStarts(int32_t offset, bool reverse, int32_t option)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    releaseLocked(offset, reverse, option);
}

int32_t XR9Step::releaseAll(int32_t offset, bool reverse, int32_t option)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    int32_t released = 0;
    // The condition repeats the tests of releaseLocked. If that returned early the count would not
    // fall, and a loop on the count alone would not end.
    for (; retainCount > 0 && resolved.load() != nullptr && retainRequired.load(); ++released)
        releaseLocked(offset, reverse, option);
    return released;
}

int32_t XR9Step::releaseAndForget(int32_t offset, bool reverse, int32_t option)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int32_t released = releaseAll(offset, reverse, option);
    // releaseAll leaves the count standing when nothing is resolved or no retain is required.
    // Clearing it keeps old counts from being charged to the next multisample.
    retainCount = 0;
    resolved.store(nullptr, std::memory_order_release);
    startOffsetDescriptor.setAvailableOffsets(nullptr);
    return released;
}

} // namespace Calypter
