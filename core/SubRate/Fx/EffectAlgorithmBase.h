#pragma once

#include <Poco/UUID.h>

#include <cstdint>

namespace Calypter
{

class EffectAlgorithmBase;
class EffectBase;
class InsertEffectContainerInfo;
class ServerObject;

/** Where a new effect will run: its algorithm, the kind of its rack (1 a
    track's rack, 3 an audio output's), the slot that holds it and the
    rack's information (not owned; either may be null). */
struct EffectSlotConfiguration
{
    const EffectAlgorithmBase* algorithm = nullptr;
    int32_t rackKind = 1;
    ServerObject* slot = nullptr;
    const InsertEffectContainerInfo* rack = nullptr;
};

/** One effect type: its display name and the UUID under which stored
    effects name it. Owned by the effect algorithm manager, which gives it its
    position (index) when it registers it. */
class EffectAlgorithmBase
{
public:
    explicit EffectAlgorithmBase(const Poco::UUID& typeUuid) : typeUuid(typeUuid) {}
    virtual ~EffectAlgorithmBase() = default;

    EffectAlgorithmBase(const EffectAlgorithmBase&) = delete;
    EffectAlgorithmBase& operator=(const EffectAlgorithmBase&) = delete;

    /** A static text. */
    virtual const char* getName() const = 0;
    virtual const Poco::UUID& getTypeUuid() const { return typeUuid; }

    /** The fixed mixer cost of one running effect, in cycles per block. */
    virtual int32_t getFixedMixerCost() const { return 0; }
    /** A new effect named "Object" for the configuration, owned by the
        caller; owner: the slot for an audio output's rack, else null. This
        one has only its "Enable" switch. */
    virtual EffectBase* createEffect(const EffectSlotConfiguration& configuration, ServerObject* owner) const;

    /** The position in the manager's list; 0 until registered. */
    int32_t getIndex() const { return index; }
    void setIndex(int32_t newIndex) { index = newIndex; }

private:
    Poco::UUID typeUuid;
    int32_t index = 0;
};

} // namespace Calypter
