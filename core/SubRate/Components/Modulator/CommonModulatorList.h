#pragma once

#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Components/Modulator/DynamicModulatorList.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

class ModulationSourceData;

/** The modulator list of a performance, program, audio track or patch: its
    slots are computed once per owner with the owner's channel values (the
    list data) while the owner sounds.

    Edits on the edit side; activateAll, updateAll and deactivateAll on the
    owner's sub-rate side, allocation-free. */
class CommonModulatorList : public DynamicModulatorList<DynamicCommonModulator>
{
public:
    /** idCount: the source ids reserved for the list; namePrefix: the
        owner's word in its slots' default names. */
    CommonModulatorList(int32_t firstSourceId, int32_t idCount, const std::string& namePrefix);
    ~CommonModulatorList() override;

    /** The owner starts sounding: the list takes data (not owned) as the
        record its slots are processed with and asks every slot, in order,
        to activate; false at the first slot that refuses (the later ones
        are not asked). */
    bool activateAll(const ModulationSourceData* data);
    /** The owner stops sounding: every slot deactivates, the list lets go of its record. */
    void deactivateAll();
    /** Once per sub-rate block while active: every slot's update, in order. */
    void updateAll();
    bool isActive() const { return getListData() != nullptr; }
    /** The fixed synthesis cost its slots' trackers hold, reserved or committed. Edit side. */
    int32_t getHeldFixedCost() const;
    const ModulationSourceData* getListData() const { return listData.load(std::memory_order_acquire); }

protected:
    /** An active list deactivates the slots through the edit-transaction
        queue (waited for), so that their cost is given back. */
    void deactivateRange(int start, int count) override;

private:
    std::atomic<const ModulationSourceData*> listData{nullptr};
};

} // namespace Calypter
