#pragma once

#include "Object/TypeChangeAction.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/DynamicSizeObjectGroup.h"
#include "Parameter/DynamicTypedObject.h"
#include "Performance/Oscillators/MultiSampleSetVelocityZoneBase.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

class DynamicMultiSampleSetVelocityZoneList;

/** The kinds of velocity layer: "Multisample Velocity Zone" (0), "Wave Sequence" (1). */
enum VelocityZoneType : int32_t
{
    VelocityZoneMultiSample = 0,
    VelocityZoneWaveSequence = 1
};

/** One velocity layer of a multisample set whose zone kind ("Type",
    "Velocity Zone Types") can be switched: "Name" (the zone kind's prefix
    and the layer number until the user names it), "Type" and the typed zone
    "Object". Stored as one MultiSampleSet_VelocityZone: the one-of case
    gives the type (an unset case reads as type 0). Edit side. */
class DynamicMultiSampleSetVelocityZone
    : public TypedStorableObjectBase<ZarvProtocolMessage::MultiSampleSet_VelocityZone,
                                    NamedDynamicTypedObject<MultiSampleSetVelocityZoneBase, int32_t, TypeChangeAction>>
{
public:
    using Message = ZarvProtocolMessage::MultiSampleSet_VelocityZone;

    /** A layer of a multisample zone. */
    explicit DynamicMultiSampleSetVelocityZone(DynamicMultiSampleSetVelocityZoneList* list = nullptr,
                                               const std::string& name = "0", int32_t index = 0);
    ~DynamicMultiSampleSetVelocityZone() override;

    MultiSampleSetVelocityZoneBase* createObjectForType(int32_t type) override;
    /** The typed zone's prefix. */
    std::string getDefaultNamePrefix() const;
    /** The prefix and the layer number (index + 1). */
    std::string getDefaultName() const override;

    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;

    int32_t getIndex() const { return index; }
    DynamicMultiSampleSetVelocityZoneList* getList() const { return list; }

private:
    DynamicMultiSampleSetVelocityZoneList* const list;
    const int32_t index;
};

/** The "Velocity Layers" of a multisample set, named by index, with the
    flag of the set: some layer's zone keeps its sample starts cached
    (written on the edit side, read by the oscillator). */
class DynamicMultiSampleSetVelocityZoneList : public DynamicSizeObjectGroup<DynamicMultiSampleSetVelocityZone, 0>
{
public:
    explicit DynamicMultiSampleSetVelocityZoneList(const std::string& name = "Velocity Layers");
    ~DynamicMultiSampleSetVelocityZoneList() override;

    /** A new layer of a multisample zone for the index. */
    ServerObject* createChild(int index) override;

    /** The layer's typed zone at index; null outside the list. */
    MultiSampleSetVelocityZoneBase* getZone(int index) const;

    bool keepsSampleStartsCached() const { return startsCached.load(); }
    void setKeepsSampleStartsCached(bool cached) { startsCached.store(cached); }

private:
    std::atomic<bool> startsCached{false};
};

} // namespace Calypter
