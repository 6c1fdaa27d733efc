#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Object/ServerObject.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/IntParameter.h"
#include "Undo/UndoManager.h"

#include "SimulatorTree.pb.h"
#include "Storage/ObjectInfo.pb.h"

#include <memory>

#include <string>

namespace Calypter
{

class ChangeListener;

namespace Testing
{

/** An integer range 0..127 whose changes can be undone. */
class MidiRangeDescriptor : public IntParameterDescriptor
{
public:
    explicit MidiRangeDescriptor(const char* name) : IntParameterDescriptor(name) {}

    ParameterValue getMinValue() const override { return ParameterValue(int32_t(0)); }
    ParameterValue getMaxValue() const override { return ParameterValue(int32_t(127)); }
    int32_t getMinIntValue() const override { return 0; }
    int32_t getMaxIntValue() const override { return 127; }
};

/** A server object that keeps the object info a client gives it. */
class ObjectWithInfo : public ServerObject
{
public:
    using ServerObject::ServerObject;

    const ZarvProtocolMessage::ObjectInfo* getObjectInfo() const override { return info.get(); }
    /** Keeps a copy and notifies. */
    void setObjectInfo(const ZarvProtocolMessage::ObjectInfo& newInfo) override;

private:
    std::unique_ptr<ZarvProtocolMessage::ObjectInfo> info;
};

/** A storable track (keeping object info): one "Level", 0..127, 64 at first. */
class TestTrack : public TypedStorableObjectBase<ZarvSimulator::TestTrack, ObjectWithInfo>
{
public:
    static constexpr int defaultLevel = 64;

    explicit TestTrack(const std::string& name);

    IntParameter& getLevel() { return level; }

    void writeToMessage(ZarvSimulator::TestTrack& message) const override;
    void readFromMessage(const ZarvSimulator::TestTrack& message) override;

private:
    IntParameter level;
};

/** "Tracks": a dynamic group of test tracks named by index, at most 16. Owns
    its tracks. */
class TestTrackList : public DynamicSizeObjectGroupBase
{
public:
    static constexpr int maxTracks = 16;

    TestTrackList();

    std::string getChildStorageTypeName() const override;
    int getMaxNumChildren() const override { return maxTracks; }
    ServerObject* createChild(int index) override;
};

/** "Test Performance": a storable performance (keeping object info) with its own undo manager
    (1000 units, minimum 0) that takes undoable edits; children "Volume"
    (0..127 with undo, 100 at first) and "Tracks" (two tracks at first).

    Destroy it with the engine context's exclusive lock held (its undo
    manager goes with it). */
class TestPerformance : public TypedStorableObjectBase<ZarvSimulator::TestPerformance, ObjectWithInfo>
{
public:
    static constexpr int maxUndoUnits = 1000;
    static constexpr int defaultVolume = 100;
    static constexpr int initialTracks = 2;

    /** undoListener (the server's undo publisher; not owned, may be null)
        becomes the undo manager's listener. */
    explicit TestPerformance(ChangeListener* undoListener);

    UndoManagerBase* getUndoManager() override { return &undoManager; }
    /** It is in use: its values take undoable edits. */
    bool takesUndoableEdits() const override { return true; }

    UndoManager& getOwnUndoManager() { return undoManager; }
    IntParameter& getVolume() { return volume; }
    TestTrackList& getTracks() { return tracks; }

    void writeToMessage(ZarvSimulator::TestPerformance& message) const override;
    void readFromMessage(const ZarvSimulator::TestPerformance& message) override;

private:
    UndoManager undoManager;
    IntParameter volume;
    TestTrackList tracks;
};

} // namespace Testing
} // namespace Calypter
