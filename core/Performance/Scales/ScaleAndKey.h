#pragma once

#include "Bank/ScaleAndKey.pb.h"
#include "Object/ServerObject.h"

#include <Poco/UUID.h>

#include <atomic>
#include <memory>

namespace Calypter
{

class IntParameter;
class Scale;

/** One entry of a scale list: the UUID of a scale and its "Base Key"
    (0..11). Written to and read from one ZarvProtocolMessage::ScaleAndKey;
    a scale UUID of any length but 16 bytes reads as the null UUID. Same
    threads as the tree it is in. */
class ScaleAndKey : public ServerObject
{
public:
    explicit ScaleAndKey(const std::string& name);
    ~ScaleAndKey() override;

    void writeToMessage(ZarvProtocolMessage::ScaleAndKey& message) const;
    void readFromMessage(const ZarvProtocolMessage::ScaleAndKey& message);

    const Poco::UUID& getScaleUuid() const { return scaleUuid; }
    /** Selects the scale of that UUID: under the context's write lock the
        library row of the UUID is taken from the context's scale pool (null
        for the null UUID or an unknown one); once the engine sees the new
        scale, the previous one's pool reference is given back. */
    void setScaleUuid(const Poco::UUID& uuid);
    IntParameter& getBaseKey() const { return *baseKey; }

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
    Poco::UUID scaleUuid;
    std::unique_ptr<IntParameter> baseKey;
    std::atomic<Scale*> scale{nullptr};
};

} // namespace Calypter
