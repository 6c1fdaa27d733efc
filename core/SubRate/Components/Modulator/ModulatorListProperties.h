#pragma once

#include <cstdint>
#include <string>

namespace Calypter
{

/** What a modulator list tells its slots: the first source id, the number
    of ids reserved, the owner's word in default names and the tick divider
    given to every modulator made in its slots. Set on the edit side; the
    divider is read when a modulator is made. */
class ModulatorListProperties
{
public:
    static constexpr int32_t idsPerSlot = 4;

    ModulatorListProperties(int32_t firstSourceId, int32_t idCount, std::string namePrefix)
        : firstId(firstSourceId), ids(idCount), prefix(std::move(namePrefix))
    {
    }
    virtual ~ModulatorListProperties() = default;

    int32_t getFirstSourceId() const { return firstId; }
    int32_t getIdCount() const { return ids; }
    const std::string& getNamePrefix() const { return prefix; }
    int32_t getTickDivider() const { return tickDivider; }
    void setTickDivider(int32_t divider) { tickDivider = divider; }

private:
    const int32_t firstId;
    const int32_t ids;
    const std::string prefix;
    int32_t tickDivider = 1;
};

} // namespace Calypter
