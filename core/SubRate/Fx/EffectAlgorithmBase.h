#pragma once

#include <Poco/UUID.h>

#include <cstdint>

namespace Calypter
{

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

    /** The position in the manager's list; 0 until registered. */
    int32_t getIndex() const { return index; }
    void setIndex(int32_t newIndex) { index = newIndex; }

private:
    Poco::UUID typeUuid;
    int32_t index = 0;
};

} // namespace Calypter
