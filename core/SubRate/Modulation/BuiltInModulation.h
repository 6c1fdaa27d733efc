#pragma once

#include "Object/StorableServerObject.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Parameter/Modulation/ModulationBase.h"

#include "SubRate/Modulation/BuiltInModulation.pb.h"
#include "SubRate/Modulation/Modulation.pb.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Calypter
{

class ModulationContext;

/** A fixed, named modulation of one parameter of a voice component: a
    "Source" and an "Intensity" (ModulationBase) and the list "Intensity
    Modulations", whose modulations of the same target add to the intensity
    lane by lane. Stored as ZarvProtocolMessage::BuiltInModulation.

    kind picks which of the owner context's filtered source lists "Source"
    offers (kind < 0: the general list). The owner is not owned; it receives
    a matrix row for every intensity modulation added to the list.

    Model operations on the edit side; getIntensity, getCost and the base's
    evaluations on the engine's threads: they only read and allocate nothing. */
class BuiltInModulation
    : public StorableServerObject<ZarvProtocolMessage::BuiltInModulation, ModulationBase, 1>
{
public:
    /** A plain modulation in the intensity list, stored as ZarvProtocolMessage::Modulation. */
    class SimpleIntensityModulation : public TypedStorableObjectBase<ZarvProtocolMessage::Modulation, ModulationBase>
    {
    public:
        SimpleIntensityModulation(const std::string& name, ParameterBase* target);
        ~SimpleIntensityModulation() override;

        void writeToMessage(ZarvProtocolMessage::Modulation& message) const override;
        void readFromMessage(const ZarvProtocolMessage::Modulation& message) override;
    };

    /** "Intensity Modulations": children named by their index, each a
        SimpleIntensityModulation of the list's target. */
    class SimpleIntensityModulationList : public DynamicSizeObjectGroupBase
    {
    public:
        SimpleIntensityModulationList(ParameterBase* target, ModulationContext* owner);
        ~SimpleIntensityModulationList() override;

        ServerObject* createChild(int index) override;
        /** Renames the inserted ones by index and gives each a row in the owner's matrix. */
        void onChildrenInserted(int index, int count) override;
        void onChildrenRemoved(int index, int count) override;
        /** The number of children, kept for the engine's threads. */
        int32_t getCount() const { return count.load(std::memory_order_relaxed); }

    private:
        ParameterBase* target;
        ModulationContext* owner;
        std::atomic<int32_t> count{0};
    };

    BuiltInModulation(const std::string& name, ParameterBase* target, ModulationContext* owner, int32_t kind);
    ~BuiltInModulation() override;

    SimpleIntensityModulationList& getIntensityModulations() const { return *intensityModulations; }

    /** True while the list holds a modulation: the evaluations then take
        the lanes' intensity from getIntensity. */
    bool hasIntensityModulation() const override;
    /** The scaled "Intensity" plus the sum of the intensity modulations (scale 1). */
    FourFloats getIntensity(const ModulationSourceData* data) const override;
    /** 200 x (intensity modulations + 1) with a source selected, else 0. */
    int32_t getCost() const override;

    /** Its own part into modulation, then one entry per intensity modulation. */
    void writeToMessage(ZarvProtocolMessage::BuiltInModulation& message) const override;
    /** The own part (default instance when absent); the list resized to the
        stored entries (at most as many as it can name), each reading its entry. */
    void readFromMessage(const ZarvProtocolMessage::BuiltInModulation& message) override;

protected:
    /** The lane-wise sum of the intensity modulations (scale 1); zeros when there are none. */
    FourFloats sumIntensityModulations(const ModulationSourceData* data) const;

private:
    std::unique_ptr<SimpleIntensityModulationList> intensityModulations;
};

} // namespace Calypter
