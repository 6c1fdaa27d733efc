#pragma once

#include "Parameter/DynamicSizeObjectGroup.h"
#include "SubRate/Components/Modulator/ModulationProcessor/DynamicModulationProcess.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{

/** The steps of a modulation processor ("Processors"): at most five, named
    by their index, made with the processor's rate divider. The steps are
    also published in a fixed table that the sub-rate side reads without
    locks: a step leaves the table before it leaves the group, and joins it
    once it is in. */
class ModulationProcessList : public DynamicSizeObjectGroup<DynamicModulationProcess, 5>
{
public:
    static constexpr int maxSteps = 5;

    ModulationProcessList(const std::string& name, int32_t rateDivider);
    ~ModulationProcessList() override;

    ServerObject* createChild(int index) override;
    void onChildrenInserted(int index, int count) override;
    void onChildrenAboutToBeRemoved(int index, int count) override;
    void onChildrenRemoved(int index, int count) override;
    void onChildrenRearranged(const std::vector<int>& newOrder) override;

    /** The step at index as a DynamicModulationProcess, or null. Edit side. */
    DynamicModulationProcess* getStep(int index) const;

    // --- Sub-rate side -------------------------------------------------------------
    int getNumPublished() const { return numPublished.load(std::memory_order_acquire); }
    /** Below getNumPublished only. */
    DynamicModulationProcess* getPublished(int index) const
    {
        return table[static_cast<size_t>(index)].load(std::memory_order_relaxed);
    }

private:
    void publish();

    const int32_t rateDivider;
    std::array<std::atomic<DynamicModulationProcess*>, maxSteps> table{};
    std::atomic<int> numPublished{0};
};

} // namespace Calypter
