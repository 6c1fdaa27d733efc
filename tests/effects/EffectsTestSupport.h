#pragma once

// An engine context with an effect algorithm that costs mixer cycles, and
// helpers to run sub-rate blocks over a slot group.
#include "../support/EngineOptions.h"
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineResources.h"
#include "Engine/SystemCost.h"
#include "Performance/Effects/DynamicInsertEffect.h"
#include "Performance/Effects/InsertEffectGroup.h"
#include "SubRate/Fx/EffectAlgorithmBase.h"
#include "SubRate/Fx/EffectAlgorithmManager.h"
#include "SubRate/Fx/EffectRackProcessing.h"
#include "SubRate/Fx/EffectSlotManager.h"
#include "SubRate/Mixer/MixerResources.h"

#include <Poco/UUID.h>

#include <array>
#include <memory>
#include <string>

namespace EffectsTest
{

/** An effect type of the process-wide list with a fixed mixer cost. */
class CostlyAlgorithm : public Calypter::EffectAlgorithmBase
{
public:
    static constexpr int32_t cost = 1000;
    CostlyAlgorithm() : EffectAlgorithmBase(Poco::UUID("6f1c2a40-0000-4000-8000-00000000c057")) {}
    const char* getName() const override { return "Costly"; }
    int32_t getFixedMixerCost() const override { return cost; }
};

/** An effect type whose cost no budget can serve. */
class HugeAlgorithm : public Calypter::EffectAlgorithmBase
{
public:
    HugeAlgorithm() : EffectAlgorithmBase(Poco::UUID("6f1c2a40-0000-4000-8000-0000000b16e5")) {}
    const char* getName() const override { return "Huge"; }
    int32_t getFixedMixerCost() const override { return 2000000000; }
};

/** The position of algorithm A in the process-wide list, registered when missing. */
template <class A>
int32_t typeOf()
{
    Calypter::EffectAlgorithmManager& manager = *Calypter::EffectAlgorithmManager::getInstance();
    const A probe;
    const Calypter::EffectAlgorithmBase& found = manager.findAlgorithm(probe.getTypeUuid());
    if (found.getTypeUuid() == probe.getTypeUuid())
        return found.getIndex();
    manager.registerAlgorithm(std::make_unique<A>(), false);
    return manager.getNumAlgorithms() - 1;
}

/** The position of the costly type in the process-wide list, registered
    when missing (the list goes with the last context at shutdown). */
inline int32_t costlyType()
{
    return typeOf<CostlyAlgorithm>();
}

/** A context with an engine, and a group of one kind in it. */
struct GroupFixture
{
    explicit GroupFixture(int32_t kind = Calypter::InsertEffectContainerInfo::outputRack) : group(&context, kind)
    {
        costlyType();
    }
    ~GroupFixture() { group.deactivate(); }

    Calypter::EffectSlotManager& slots() { return *context.get<Calypter::MixerResources>().effectSlotManager; }
    Calypter::DynamicInsertEffect& effect(int index) { return *group.getEffect(index); }
    void setType(int index, int32_t type)
    {
        effect(index).getTypeParameter().setValue(Calypter::ParameterValue(type),
                                                  Calypter::Object::ChangedInternallyDirect);
    }
    void switchEffect(int index, bool on)
    {
        effect(index).getEffect()->getEnableSwitch().setValue(Calypter::ParameterValue(int32_t(on ? 1 : 0)),
                                                              Calypter::Object::ChangedInternallyDirect);
    }
    /** One sub-rate block: the frame counter moves on, then the group's step. */
    void block()
    {
        context.incrementBlockCounter();
        group.updateSubRate(out.data());
    }
    /** A sub-rate block, then the audio block of slot (a ramp in, the output discarded). */
    void blockWithDsp(uint8_t slot)
    {
        block();
        std::array<float, 128> input{};
        std::array<float, 128> output{};
        input.fill(0.5f);
        Calypter::processEffectSlot(&context, &slots(), &slot, input.data(), output.data());
    }
    int32_t activeMixerCost() { return cost().getFixedMixer().active; }
    int32_t requestedMixerCost() { return cost().getFixedMixer().requested; }
    Calypter::SystemCost& cost() { return *context.get<Calypter::EngineResources>().engine->getSystemCost(); }

    Calypter::EngineContext context{TestSupport::clockedOptions(2)};
    Calypter::InsertEffectGroup group;
    std::array<uint8_t, 4> out{0, 0, 0, 0};
};

} // namespace EffectsTest
