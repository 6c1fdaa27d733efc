/*
 * Ties one velocity layer to the multisample its UUID names, and counts how many times the start
 * caches of that multisample's samples have been taken. A change of the UUID, a start offset or
 * the reverse flag runs in two halves: onChildValueAboutToChange gives the acquisitions back while
 * the old values stand, then onParameterChanged resolves again and takes as many for the new ones.
 * readFromMessage does both halves itself and sets reading, which makes those callbacks return
 * early. Counter, held values and reading are guarded by the recursive lock, because these methods
 * call one another while holding it.
 */
#include "Performance/Oscillators/MultiSampleSetVelocityZone.h"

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
#include "Performance/Oscillators/MultiSampleChoice.h"
#include "Performance/Oscillators/MultiSampleSet.h"
#include "Utility/ObjectUuid.h"

namespace Calypter
{

MultiSampleSetVelocityZone::MultiSampleSetVelocityZone(const std::string& name) : TypedStorableObjectBase(name)
{
    addParameter(&multiSampleUuid, "MultiSample", &multiSampleDescriptor, ParameterValue(Poco::UUID::null()), 1);
    addParameter(&hasReverse, "Has Reverse Sample", &NamedDescriptors::boolNonModulatable(),
                 ParameterValue(int32_t(0)), 0);
    addParameter(&channelSelect, "Channel Select", &NamedDescriptors::stereoChannelSelect(),
                 ParameterValue(int32_t(0)), 1);
    // Both offsets share one descriptor, so a change of its available offsets applies to the two
    // together.
    addParameter(&startOffset, "Start Offset", &startOffsetDescriptor, ParameterValue(int32_t(0)), 1);
    addParameter(&alternateStartOffset, "Alternate Start Offset", &startOffsetDescriptor,
                 ParameterValue(int32_t(0)), 1);
    addParameter(&reverseOneShot, "Reverse One-Shot", &NamedDescriptors::boolNonModulatable(),
                 ParameterValue(int32_t(0)), 0);
}

MultiSampleSetVelocityZone::~MultiSampleSetVelocityZone()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Stays set for good: a change callback that arrives during teardown must not resolve or
        // acquire again.
        reading = true;
        // Has to run while the multisample is still stored, since the references are given back by
        // walking its samples.
        dropMultiSample(true);
    }
    removeChildren(0, getNumChildren(), false);
}

bool MultiSampleSetVelocityZone::acceptsVelocity(int32_t velocity) const
{
    // hasReverse comes from the last survey of the multisample, so this answer follows a new
    // choice only once updateFromMultiSample has run.
    return MultiSampleSetVelocityZoneBase::acceptsVelocity(velocity) && multiSample.load() != nullptr
           && !hasReverse.isOn() && !reverseOneShot.isOn();
}

int32_t MultiSampleSetVelocityZone::getChannelSelect() const
{
    // A disabled parameter keeps its stored value. With 2 stored and the parameter disabled the
    // answer is 0, and 2 counts again once it is enabled.
    return channelSelect.isEnabled() ? channelSelect.getStoredValue() : 0;
}

bool MultiSampleSetVelocityZone::playsBothChannels() const
{
    // Not the same as getChannelSelect() == 0: a disabled "Channel Select" gives 0 there but false
    // here.
    return channelSelect.isEnabled() && channelSelect.getStoredValue() == 0;
}

int32_t MultiSampleSetVelocityZone::getNumAcquisitions() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return acquisitions;
}

bool MultiSampleSetVelocityZone::isPlaybackParameter(const Object* child) const
{
    // "Channel Select" is left out because no cache call takes it; changing it must not cost the
    // zone its acquisitions.
    return child == &multiSampleUuid || child == &startOffset || child == &alternateStartOffset
           || child == &reverseOneShot;
}

// Stores the new multisample without giving anything back. The acquisitions must be dropped before
// this runs, because releaseStartCaches walks whichever multisample is stored and could no longer
// reach the samples of the old one. The result may be null.
void MultiSampleSetVelocityZone::resolveMultiSample()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    multiSample.store(MultiSampleChoice::resolve(*this, multiSampleUuid.getStoredValue(), startOffsetDescriptor));
}

void MultiSampleSetVelocityZone::updateFromMultiSample(int32_t reacquire)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const MultiSampleBase* current = multiSample.load();
    const bool wasReading = reading;
    // The setValue calls below come back through this zone's own callbacks. Without the flag,
    // resetting an offset would count as a new choice and drop and resolve in the middle of this
    // update. The earlier state is restored afterwards, not simply cleared.
    reading = true;
    // Nothing can be acquired without a multisample, so the reacquire count is let go here.
    if (current == nullptr)
    {
        hasReverse.setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
        reading = wasReading;
        return;
    }
    // Must be up to date before the acquisitions at the end, as acquireStartCaches returns at once
    // while this is false.
    keepsStartsCached.store(MultiSampleChoice::updateStartCacheNeed(*this, *current));
    // An offset the descriptor does not accept falls back to 0 before an acquisition can copy it.
    for (IntParameter* offset : {&startOffset, &alternateStartOffset})
        if (!startOffsetDescriptor.isValidValue(offset->getValue()))
            offset->setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
    startOffsetDescriptor.notifyChanged();

    const MultiSampleChoice::Offer offer = MultiSampleChoice::survey(*current);
    const bool offsetsUsable = current->getTypeCode() >= 1 && !reverseOneShot.isOn() && offer.anyForward;
    // Enablement alone changes here. acquireStartCaches and getStartOffset read the stored values
    // whether or not the parameters are enabled.
    startOffset.setEnabled(offsetsUsable);
    alternateStartOffset.setEnabled(offsetsUsable);
    channelSelect.setEnabled(offer.anyOwnStereo);
    hasReverse.setValue(ParameterValue(int32_t(offer.anyReverse ? 1 : 0)), ChangedInternallyDirect);
    reading = wasReading;

    PoolObject::LoadStatusListener* host = findLoadListenerHost();
    // A running owner needs the starts even if nothing was held before: 0 becomes 1, while 2 stays
    // 2. Without such an owner 0 stays 0 and the loop does nothing.
    if (reacquire == 0 && host != nullptr)
        reacquire = 1;
    for (int32_t i = 0; i < reacquire; ++i)
        acquireStartCaches(host);
}

void MultiSampleSetVelocityZone::acquireStartCaches(PoolObject::LoadStatusListener* listener)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const MultiSampleBase* current = multiSample.load();
    if (current == nullptr || !keepsStartsCached.load())
        return;
    // The first acquisition fixes the values and later ones reuse them, so a single set of held
    // values is enough to give each of them back.
    if (acquisitions == 0)
    {
        heldStartOffset = startOffset.getStoredValue();
        heldAlternateStartOffset = alternateStartOffset.getStoredValue();
        heldReverse = reverseOneShot.isOn();
    }
    // Counts calls, not samples: a multisample with 40 key zones still adds 1.
    ++acquisitions;
    MultiSampleChoice::forEachSample(*current, [&](const MultiSampleKeyZoneBase&, const SampleBase& sample) {
        sample.acquireStartCaches(heldStartOffset, heldAlternateStartOffset, heldReverse, listener);
    });
}

void MultiSampleSetVelocityZone::releaseStartCaches(bool keep)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const MultiSampleBase* current = multiSample.load();
    // A surplus release ends here, which keeps the count from going below 0 and the samples from
    // being asked for references this zone does not hold.
    if (current == nullptr || acquisitions <= 0)
        return;
    // Given back with the values they were taken with: no reference of an
    // older choice is left behind.
    MultiSampleChoice::forEachSample(*current, [&](const MultiSampleKeyZoneBase&, const SampleBase& sample) {
        sample.releaseStartCaches(heldStartOffset, heldAlternateStartOffset, heldReverse, !keep);
    });
    --acquisitions;
}

int32_t MultiSampleSetVelocityZone::dropMultiSample(bool keep)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    int32_t released = 0;
    // Each pass gives one acquisition back with the held values, so 3 held means three passes and
    // a return value of 3. The caller needs that number to take as many again.
    while (multiSample.load() != nullptr && acquisitions > 0)
    {
        releaseStartCaches(keep);
        ++released;
    }
    acquisitions = 0;
    multiSample.store(nullptr);
    startOffsetDescriptor.setAvailableOffsets(nullptr);
    return released;
}

void MultiSampleSetVelocityZone::acquireSampleStarts(PoolObject::LoadStatusListener* listener, bool force)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!force)
    {
        acquireStartCaches(listener);
        return;
    }
    // The held count survives the new resolution. With a running owner and 2 held,
    // updateFromMultiSample takes 2 and the step below one more, 3 in all; with 0 held,
    // updateFromMultiSample takes 1 by itself and the step below is skipped.
    const int32_t held = dropMultiSample(false);
    resolveMultiSample();
    updateFromMultiSample(held);
    // A running owner: one acquisition more, with its listener.
    if (PoolObject::LoadStatusListener* host = findLoadListenerHost())
        if (held > 0)
            acquireStartCaches(host);
}

void MultiSampleSetVelocityZone::releaseSampleStarts()
{
    releaseStartCaches(false);
}

void MultiSampleSetVelocityZone::releaseUnusedStartCaches()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const MultiSampleBase* current = multiSample.load();
    if (current == nullptr || !keepsStartsCached.load())
        return;
    // The current values, not the held ones, say which caches are still wanted. The acquisition
    // count is left alone.
    const int32_t start = startOffset.getStoredValue();
    const int32_t alternate = alternateStartOffset.getStoredValue();
    const bool reverse = reverseOneShot.isOn();
    MultiSampleChoice::forEachSample(*current, [&](const MultiSampleKeyZoneBase&, const SampleBase& sample) {
        sample.releaseUnusedStartCaches(start, alternate, reverse);
    });
}

void MultiSampleSetVelocityZone::onChildValueAboutToChange(Object* child, ParameterValue& newValue)
{
    TypedStorableObjectBase::onChildValueAboutToChange(child, newValue);
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (reading || !isPlaybackParameter(child))
        return;
    // Added, not assigned: if a second announcement comes before the change itself, its drop
    // returns 0 and the count from the first is kept.
    pendingReacquire += dropMultiSample(false);
}

void MultiSampleSetVelocityZone::onParameterChanged(ServerObject* child)
{
    TypedStorableObjectBase::onParameterChanged(child);
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (reading || !isPlaybackParameter(child))
        return;
    // Taken and cleared first, so that the count serves one change and is not taken again by the
    // next.
    const int32_t reacquire = pendingReacquire;
    pendingReacquire = 0;
    resolveMultiSample();
    updateFromMultiSample(reacquire);
}

void MultiSampleSetVelocityZone::onChildValueSuggested(ServerObject* child, const ParameterValue& value)
{
    TypedStorableObjectBase::onChildValueSuggested(child, value);
    // A suggestion neither resolves nor drops anything here; only caches without a reference are
    // let go.
    if (isPlaybackParameter(child))
        releaseUnusedStartCaches();
}

// "Has Reverse Sample" is not written, because updateFromMultiSample works it out from the
// multisample.
void MultiSampleSetVelocityZone::writeToMessage(Message& message) const
{
    writeBaseToMessage(message);
    ZarvProtocolMessage::SampleReference& reference = *message.mutable_multisample_reference();
    uuidToBytes(multiSampleUuid.getStoredValue(), *reference.mutable_uuid());
    const int32_t channel = channelSelect.getStoredValue();
    // A value the enum does not know is written as the original channel selection, so the message
    // holds a valid entry.
    reference.set_channel_select(ZarvProtocolMessage::SampleReference::ChannelSelect_IsValid(channel)
                                     ? static_cast<ZarvProtocolMessage::SampleReference::ChannelSelect>(channel)
                                     : ZarvProtocolMessage::SampleReference::CHANNEL_SELECT_ORIGINAL);
    message.set_sample_start_offset(StartOffsetParameterDescriptor::toStorage(startOffset.getStoredValue()));
    message.set_alternate_sample_start_offset(
        StartOffsetParameterDescriptor::toStorage(alternateStartOffset.getStoredValue()));
    message.set_reverse_one_shot(reverseOneShot.isOn());
}

void MultiSampleSetVelocityZone::readFromMessage(const Message& message)
{
    readBaseFromMessage(message);
    std::lock_guard<std::recursive_mutex> guard(lock);
    // A message that holds another kind of reference, or none, leaves uuid null and the channel at
    // 0.
    const bool hasReference = message.zone_multisample_type_case() == Message::kMultisampleReference;
    Poco::UUID uuid;
    if (hasReference)
        uuidFromBytes(message.multisample_reference().uuid(), uuid);
    const int32_t newStart = StartOffsetParameterDescriptor::fromStorage(message.sample_start_offset());
    const int32_t newAlternate = StartOffsetParameterDescriptor::fromStorage(message.alternate_sample_start_offset());
    const bool newReverse = message.reverse_one_shot();
    // Compared before any parameter is set. A message that differs only in channel, level or
    // detune leaves the acquisitions untouched.
    const bool uuidChanged = uuid != multiSampleUuid.getStoredValue();
    const bool choiceChanged = uuidChanged || newStart != startOffset.getStoredValue()
                               || newAlternate != alternateStartOffset.getStoredValue()
                               || newReverse != reverseOneShot.isOn();

    reading = true;
    // The references of the old choice go back with the old values before
    // anything changes, also when only an offset or the reverse flag does.
    const int32_t reacquire = choiceChanged ? dropMultiSample(false) : 0;
    // Set ahead of resolveMultiSample, which reads the stored UUID.
    multiSampleUuid.setValue(ParameterValue(uuid), ChangedInternallyDirect);
    if (choiceChanged)
        resolveMultiSample();
    channelSelect.setValue(ParameterValue(int32_t(hasReference ? message.multisample_reference().channel_select() : 0)),
                           ChangedInternallyDirect);
    startOffset.setValue(ParameterValue(newStart), ChangedInternallyDirect);
    alternateStartOffset.setValue(ParameterValue(newAlternate), ChangedInternallyDirect);
    reverseOneShot.setValue(ParameterValue(int32_t(newReverse ? 1 : 0)), ChangedInternallyDirect);
    // Cleared before the update, which sets the flag again for its own changes and then restores
    // it.
    reading = false;
    if (choiceChanged)
        updateFromMultiSample(reacquire);
}

} // namespace Calypter
