/*
 * Presents one track of a performance both to edits and to the audio threads. Edits change its
 * type and name through parameters and messages; the type is mirrored into an atomic and the edit
 * depth into the pause count, so the engine passes can decide by isProcessed() alone. In a block,
 * prepareBlock() updates the current program, then the three render passes run the patch updates,
 * the voices and the patch finishing of the programs that sound, each for one synthesis thread.
 */
#include "Performance/DynamicTrack.h"

#include "Performance/Program.h"
#include "Performance/SoundingTrackData.h"

#include "Context/Context.h"
#include "Performance/OffTrack.h"
#include "Performance/Performance.h"
#include "Performance/PerformanceDescriptorInstances.h"
#include "Performance/PerformanceParameterDescriptors.h"
#include "Performance/TrackList.h"

#include <algorithm>

namespace Calypter
{

// Without an owner there is no block counter source, and getContext() and runEdit() fall back to
// the base classes.
DynamicTrack::DynamicTrack(const std::string& name, Performance* owner)
    : TypedStorableObjectBase(name),
      DelayedActivationBase(owner != nullptr ? owner->getContext()->getBlockCounterSource() : nullptr),
      performance(owner)
{
    initialise(&NamedDescriptors::trackType(), TrackTypeOff);
}

Context* DynamicTrack::getContext() const
{
    return performance != nullptr ? performance->getContext() : ServerObject::getContext();
}

void DynamicTrack::runEdit(const Job& job)
{
    if (performance != nullptr)
        performance->runEdit(job);
    else
        NamedDynamicTypedObject::runEdit(job);
}

void DynamicTrack::adjustEditDepth(int delta)
{
    // The pause count follows the edit depth: a delta of 1 makes isProcessed() false, so the
    // passes skip the track until the matching -1.
    addPauseCount(delta);
    NamedDynamicTypedObject::adjustEditDepth(delta);
}

Track* DynamicTrack::createObjectForType(TrackType)
{
    return new OffTrack(this);
}

std::string DynamicTrack::getDefaultName() const
{
    const int32_t type = getObjectType();
    // A type outside 0 to 3 is named like Off.
    std::string name = type >= 0 && type < 4 ? ParameterDescriptorTrackType::names[type] : "Off";
    name += " Track";
    if (auto* list = dynamic_cast<TrackList*>(getParent()))
    {
        // Counts the tracks of the same type up to and including this one: in a list with types 1,
        // 2, 1 the third track gets number 2. Outside a track list the name has no number.
        int count = 0;
        for (int i = 0; i < list->getNumChildren(); ++i)
        {
            const DynamicTrack* track = list->getSignal(i);
            if (track != nullptr && track->getObjectType() == type)
                ++count;
            if (track == this)
                break;
        }
        name += " " + std::to_string(count);
    }
    return name;
}

void DynamicTrack::typedObjectInstalled(Track* track)
{
    if (track != nullptr && track->takesMidiInput())
        track->getOutput().getBus().setSignalList(performance);
}

void DynamicTrack::onParameterChanged(ServerObject* child)
{
    // The engine passes read this copy through getTrackType(), so it has to follow each change of
    // the parameter.
    if (child == &typeParameter)
        trackType.store(getObjectType(), std::memory_order_relaxed);
    NamedDynamicTypedObject::onParameterChanged(child);
}

void DynamicTrack::writeToMessage(Message& message) const
{
    const ParameterValue value = nameParameter.getValue();
    // A name value that is not text is stored as an empty name.
    message.set_name(value.isText() ? value.toString() : std::string());
    // The type is stored as the track case that is set. Off sets none, and readTypeFromMessage()
    // reads that back as Off.
    switch (getObjectType())
    {
    case TrackTypeInstrument:
        message.mutable_instrument_track();
        break;
    case TrackTypeAudio:
        message.mutable_audio_track();
        break;
    case TrackTypeAux:
        message.mutable_aux_track();
        break;
    default:
        break;
    }
}

void DynamicTrack::readFromMessage(const Message& message)
{
    readTypeFromMessage(message);
    readContentFromMessage(message);
}

void DynamicTrack::readTypeFromMessage(const Message& message)
{
    TrackType type = TrackTypeOff;
    switch (message.track_type_case())
    {
    case Message::kInstrumentTrack:
        type = TrackTypeInstrument;
        break;
    case Message::kAudioTrack:
        type = TrackTypeAudio;
        break;
    case Message::kAuxTrack:
        type = TrackTypeAux;
        break;
    default:
        break;
    }
    typeParameter.setValue(ParameterValue(static_cast<int32_t>(type)), ChangedInternallyDirect);
}

void DynamicTrack::readContentFromMessage(const Message& message)
{
    nameParameter.setValue(ParameterValue(message.name()), ChangedInternallyDirect);
}

DynamicTrack::~DynamicTrack()
{
    signalSelectors.detachAll();
}

// Calls work with the program of the current sounding data, then with those of the older ones,
// oldest first. Null or inactive data are passed over, and a track that is not processed gets no
// call.
template <typename Work>
void DynamicTrack::forEachSoundingProgram(Work work) const
{
    if (!isProcessed())
        return;
    const auto visit = [&work](SoundingTrackData* data) {
        if (data != nullptr && data->isActive())
            work(data->getProgram());
    };
    visit(currentSoundingData);
    for (int i = 0; i < numPreviousSoundingData; ++i)
        visit(previousSoundingData[static_cast<std::size_t>(i)]);
}

void DynamicTrack::prepareBlock()
{
    if (!isProcessed())
        return;
    // Just the current program gets its sub-rate update here; the older ones still sounding are
    // rendered without it.
    if (currentSoundingData != nullptr && currentSoundingData->isActive())
        currentSoundingData->getProgram().updateSubRate();
}

void DynamicTrack::renderPatchesBeforeVoices(int threadIndex)
{
    forEachSoundingProgram([threadIndex](Program& program) { program.runPatchUpdatePass(threadIndex); });
}

void DynamicTrack::renderVoices(int threadIndex)
{
    forEachSoundingProgram([threadIndex](Program& program) { program.runVoicePass(threadIndex); });
}

void DynamicTrack::renderPatchesAfterVoices(int threadIndex)
{
    forEachSoundingProgram([threadIndex](Program& program) { program.runPatchFinishPass(threadIndex); });
}

void DynamicTrack::mix()
{
}

bool DynamicTrack::isActive() const
{
    return isActivated();
}

bool DynamicTrack::isProcessed() const
{
    return getTrackType() == TrackTypeInstrument && isActive() && getPauseCount() == 0;
}

bool DynamicTrack::addPreviousSoundingData(SoundingTrackData& data)
{
    // With 4 older ones in the list a fifth is refused and the list stays as it is, so the caller
    // has to handle false.
    if (numPreviousSoundingData >= maxPreviousSoundingData)
        return false;
    previousSoundingData[static_cast<std::size_t>(numPreviousSoundingData++)] = &data;
    return true;
}

void DynamicTrack::removePreviousSoundingData(SoundingTrackData& data)
{
    const auto begin = previousSoundingData.begin();
    const auto end = begin + numPreviousSoundingData;
    const auto found = std::find(begin, end, &data);
    if (found == end)
        return;
    // Closes the gap and keeps the age order: taking B out of A, B, C first gives A, C, C, then
    // the last entry is cleared and the count becomes 2.
    std::copy(found + 1, end, found);
    previousSoundingData[static_cast<std::size_t>(--numPreviousSoundingData)] = nullptr;
}

void DynamicTrack::releaseAllNotes()
{
}

void DynamicTrack::resetHeldNotes()
{
}

} // namespace Calypter
