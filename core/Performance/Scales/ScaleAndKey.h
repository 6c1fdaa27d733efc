#pragma once

#include "Bank/ScaleAndKey.pb.h"
#include "Object/StorableServerObject.h"
#include "Parameter/IntParameter.h"
#include "Parameter/UuidParameter.h"

#include <Poco/UUID.h>

#include <atomic>

namespace Calypter
{

class Scale;

/** One entry of a scale list: "Scale Id", the UUID of a library scale, and
    its "Base Key" (0..11). Written to and read from one
    ZarvProtocolMessage::ScaleAndKey; a scale UUID of any length but 16 bytes
    reads as the null UUID. An entry of the system preferences' list (global
    settings) has the engine write the settings after each change. Same
    threads as the tree it is in. */
class ScaleAndKey : public StorableServerObject<ZarvProtocolMessage::ScaleAndKey, ServerObject>
{
public:
    using Message = ZarvProtocolMessage::ScaleAndKey;

    explicit ScaleAndKey(const std::string& name, bool globalSettings = false);
    ~ScaleAndKey() override;

    void writeToMessage(Message& message) const override;
    /** "Scale Id" and "Base Key", without undo. */
    void readFromMessage(const Message& message) override;

    Poco::UUID getScaleUuid() const { return scaleId.getStoredValue(); }
    /** Sets "Scale Id" without undo; the scale follows it. */
    void setScaleUuid(const Poco::UUID& uuid);
    UuidParameter& getScaleId() { return scaleId; }
    IntParameter& getBaseKey() { return baseKey; }
    const IntParameter& getBaseKey() const { return baseKey; }
    bool isGlobalSettings() const { return globalSettings; }

    /** "Scale Id" changed: under the context's write lock the library row of
        the UUID is taken from the context's scale pool (null for the null
        UUID or an unknown one); once the engine sees the new scale, the
        previous one's pool reference is given back. Any change of an entry
        of the global settings schedules the engine's settings write. */
    void onParameterChanged(ServerObject* child) override;

    /** The pooled scale the entry uses (it holds one pool reference to it,
        given back when the entry goes), or null. Read by the engine's
        threads. */
    Scale* getScale() const { return scale.load(std::memory_order_acquire); }
    /** Takes over one pool reference to newScale (may be null) and gives
        back the previous scale's once the engine sees the new one. */
    void setScale(Scale* newScale);
    /** The scale's offset in semitones for note under "Base Key"; 0 without
        a scale. Engine threads; allocates nothing. */
    float getPitchOffset(int note) const;

private:
    /** Looks the scale of "Scale Id" up and takes it. */
    void takeScaleOfId();

    UuidParameter scaleId;
    IntParameter baseKey;
    const bool globalSettings;
    std::atomic<Scale*> scale{nullptr};
};

} // namespace Calypter
