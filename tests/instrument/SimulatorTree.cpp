/*
 * Builds a small parameter tree, a performance with a volume and a resizable list of tracks, and
 * copies its values to and from protobuf messages. Saving and loading start at the performance,
 * which handles its own volume and then passes one repeated message entry to each track by
 * position. Loading first resizes the list to fit the message, so existing tracks are reused,
 * added or dropped.
 */
#include "SimulatorTree.h"

#include "Undo/ChangeBroadcaster.h"

#include <algorithm>

namespace Calypter
{
namespace Testing
{
namespace
{

// One static descriptor, built on first use, serves every track's level; the parameters are handed
// its address.
MidiRangeDescriptor& levelDescriptor()
{
    static MidiRangeDescriptor descriptor("Level");
    return descriptor;
}

MidiRangeDescriptor& volumeDescriptor()
{
    static MidiRangeDescriptor descriptor("Volume");
    return descriptor;
}

} // namespace

void ObjectWithInfo::setObjectInfo(const ZarvProtocolMessage::ObjectInfo& newInfo)
{
    // The copy is finished before the old info is freed, so newInfo may be the object
    // getObjectInfo() returned. Pointers obtained from it earlier dangle afterwards.
    info = std::make_unique<ZarvProtocolMessage::ObjectInfo>(newInfo);
    notifyInfoChanged();
}

TestTrack::TestTrack(const std::string& name) : TypedStorableObjectBase(name)
{
    addParameter(&level, "Level", &levelDescriptor(), ParameterValue(int32_t(defaultLevel)), 1);
}

void TestTrack::writeToMessage(ZarvSimulator::TestTrack& message) const
{
    message.set_level(level.getStoredValue());
}

void TestTrack::readFromMessage(const ZarvSimulator::TestTrack& message)
{
    level.setValue(ParameterValue(message.level()), ChangedInternallyDirect);
}

TestTrackList::TestTrackList() : DynamicSizeObjectGroupBase("Tracks")
{
}

std::string TestTrackList::getChildStorageTypeName() const
{
    // Taken from the protobuf descriptor, so the name includes the package:
    // "ZarvSimulator.TestTrack".
    return ZarvSimulator::TestTrack::descriptor()->full_name();
}

ServerObject* TestTrackList::createChild(int index)
{
    return new TestTrack(getIndexName(index));
}

TestPerformance::TestPerformance(ChangeListener* undoListener)
    : TypedStorableObjectBase("Test Performance"), undoManager(maxUndoUnits, 0)
{
    if (undoListener != nullptr)
        undoManager.addChangeListener(undoListener);
    addParameter(&volume, "Volume", &volumeDescriptor(), ParameterValue(int32_t(defaultVolume)), 1);
    appendChild(&tracks);
    tracks.resize(initialTracks);
}

void TestPerformance::writeToMessage(ZarvSimulator::TestPerformance& message) const
{
    message.set_volume(volume.getStoredValue());
    const int count = tracks.getNumChildren();
    // A child that is not a TestTrack adds no entry, which would shift the positions of those
    // after it.
    for (int i = 0; i < count; ++i)
        if (auto* track = dynamic_cast<const TestTrack*>(tracks.getChild(i)))
            track->writeToMessage(*message.add_track());
}

void TestPerformance::readFromMessage(const ZarvSimulator::TestPerformance& message)
{
    volume.setValue(ParameterValue(message.volume()), ChangedInternallyDirect);
    // Entries beyond the limit are ignored: 20 in the message give 16 tracks, 1 gives a single
    // track.
    tracks.resize(std::min(message.track_size(), TestTrackList::maxTracks));
    // Counted after the resize, so that message.track(i) stays within the message's entries.
    const int count = tracks.getNumChildren();
    for (int i = 0; i < count; ++i)
        if (auto* track = dynamic_cast<TestTrack*>(tracks.getChild(i)))
            track->readFromMessage(message.track(i));
}

} // namespace Testing
} // namespace Calypter
