#pragma once

#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/StringParameter.h"
#include "Performance/Oscillators/DynamicMultiSampleSetVelocityZone.h"
#include "SoundLibrary/DatabaseObject.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** The playable content of a PCM oscillator: "Name" and "Velocity Layers",
    each layer a velocity zone of one multisample or one wave sequence. A
    library object: stored in the sound library and loaded by row, or built
    around one multisample picked from the library. Stored as one
    MultiSampleSet message.

    Edit side. Structural edits of a set that plays wait until its patch's
    voices have stopped (the caller must not be the thread that stops them). */
class MultiSampleSet : public DatabaseObject<TypedStorableObjectBase<ZarvProtocolMessage::MultiSampleSet, ServerObject>>
{
public:
    using Message = ZarvProtocolMessage::MultiSampleSet;

    /** The steps of the structural-edit wait: 24 ms each, at most this many. */
    static constexpr int editWaitStepMs = 24;
    static constexpr int maxEditWaitSteps = 125;

    explicit MultiSampleSet(const std::string& name = "MultiSample Set");
    ~MultiSampleSet() override;

    /** 3 (multisample set), then 2 (multisample). */
    const int32_t* getDatabaseTypes() const override;
    /** Mode 0: the set's own read of the row. Otherwise by the row's DataType:
        3 read as an edit; 2 one multisample layer named and bound like the
        row (true); 1 false, nothing changed; any other true, nothing
        changed. False also when the row cannot be read. */
    bool loadFromDatabaseRow(int64_t rowId, int32_t mode);
    /** The layers' flag: some typed zone keeps its sample starts cached. */
    void updateStartCacheNeed();
    /** Structural edits: directly unless the set plays; then under a sub-rate
        pause of its patch slot, once the patch has no voices. */
    void runEdit(const Job& job) override;

    void writeToMessage(Message& message) const override;
    /** The layers resized to the message's entries (at the end), each read from its entry. */
    void readFromMessage(const Message& message) override;

    StringParameter& getNameParameter() { return name; }
    DynamicMultiSampleSetVelocityZoneList& getLayers() { return layers; }
    const DynamicMultiSampleSetVelocityZoneList& getLayers() const { return layers; }
    /** The typed zone of layer index; null outside the list. */
    MultiSampleSetVelocityZoneBase* getZone(int index) const { return layers.getZone(index); }

private:
    StringParameter name;
    DynamicMultiSampleSetVelocityZoneList layers;
};

} // namespace Calypter
