/*
 * Provides a predictable modulator and the tree around it for tests of modulator lists. Setting
 * type 1 on a phase slot makes it hold a modulator that draws a triangle from a phase, and the
 * phase list creates such slots by itself. The owner template joins a list of a chosen class with
 * a holder of selectors under one root, which is also the scope in which the selectors' ids
 * resolve. The free functions change a slot through its parameters, as an internal change.
 */
#pragma once

#include "ParameterTestSupport.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "SubRate/Components/Modulator/DynamicModulatorOwner.h"
#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"
#include "SubRate/Components/Modulator/VoiceModulatorList.h"

#include <string>

namespace ModulatorTest
{

/** Type 1 in the test slots: a 31-bit phase that advances every block and
    a triangle of it in lane 0 (output 0), with its change as the delta. */
class PhaseModulator : public Calypter::ModulatorBase
{
public:
    // The phase wraps at 2^31, so a full triangle takes 2^31 / 2^24 = 128 blocks and the value
    // moves by 1/64 per block.
    static constexpr uint32_t step = 1u << 24;

    PhaseModulator() : ModulatorBase("Phase", 1) {}
    // The plain base block is enough, because the phase is kept in one of its seeds.
    Calypter::ModulatorBaseSubRateParams* createSubRateParams(Calypter::ModulatorBlockMemory& memory) const override
    {
        return memory.construct<Calypter::ModulatorBaseSubRateParams>();
    }
    std::string getTypeName() const override { return "Phase"; }
    void processSubRateBlock(const Calypter::ModulationSourceData*, Calypter::ModulatorBaseSubRateParams& block,
                             const Calypter::FourInts&) override
    {
        // The phase lives in lane 0's seed: 31 bits.
        uint32_t& phase = block.laneSeeds[0];
        // The mask wraps the phase and also brings a starting seed with its top bit set into
        // range.
        phase = (phase + step) & 0x7fffffffu;
        // Dividing by 2^30 maps the phase to 0 up to just under 2. A phase of 0x40000000 gives x =
        // 1 and the peak value 1; one step later x is 1.015625 and the value 0.984375, with a
        // delta of -0.015625.
        const float x = static_cast<float>(phase) * (1.0f / 1073741824.0f); // 0..2
        const float value = x < 1.0f ? x : 2.0f - x;
        auto& output = block.outputs[0];
        // Has to come before the new value is stored, as it still needs the old one.
        output.delta[0] = value - output.value[0];
        output.value[0] = value;
    }
};

/** A common slot whose type 1 is the phase modulator. */
class PhaseSlot : public Calypter::DynamicCommonModulator
{
public:
    explicit PhaseSlot(const std::string& name = "0") : DynamicCommonModulator(name) {}
    Calypter::ModulatorBase* createObjectForType(int type) override
    {
        return type == 1 ? new PhaseModulator() : DynamicCommonModulator::createObjectForType(type);
    }
};

/** A common list of phase slots. */
class PhaseList : public Calypter::CommonModulatorList
{
public:
    using CommonModulatorList::CommonModulatorList;
    // Children that the list creates itself become phase slots too, not just those a test appends
    // by hand.
    Calypter::ServerObject* createChild(int index) override { return new PhaseSlot(getIndexName(index)); }
};

/** A modulator owner in a tree root: its list "Modulators" and a holder of
    selectors ("Selectors") below it. */
template <class L>
class Owner : public Calypter::ServerObject, public Calypter::DynamicModulatorOwner<L>
{
public:
    // The list receives 128 ids, from firstId to firstId + 127. The context may be null, in which
    // case no server is registered.
    Owner(Calypter::Context* engineContext, int32_t firstId, const std::string& prefix)
        : ServerObject(std::string()),
          Calypter::DynamicModulatorOwner<L>(engineContext, nullptr, "Modulator Test Sources",
                                             "Modulator Test Targets", firstId, firstId + 127, prefix),
          context(engineContext)
    {
        appendChild(&this->getModulatorList());
        appendChild(selectors);
        if (context != nullptr)
            context->setServer(this);
    }
    // The list belongs to the owner base and the selectors to this class, so both are detached
    // without being deleted. The owner base is destroyed before the object base, which would
    // otherwise be left with a pointer to a destroyed list. The selectors are deleted while the
    // list they may refer to still exists.
    ~Owner() override
    {
        if (context != nullptr)
            context->setServer(nullptr);
        removeChildren(0, getNumChildren(), false);
        delete selectors;
    }
    Calypter::Context* getContext() const override { return context; }
    Calypter::ServerObject* getOwnerObject() const override { return const_cast<Owner*>(this); }
    Calypter::ModulationContext* getModulationScope() override { return this; }

    /** A new selector on id below "Selectors". */
    Calypter::ModulationSourceSelector& select(int32_t id)
    {
        // Named by the number of selectors so far, and appended before its id is set so that it
        // already stands in the tree when the id arrives.
        auto* selector = new Calypter::ModulationSourceSelector(std::to_string(selectors->getNumChildren()), this, -1);
        selectors->appendChild(selector);
        selector->setValue(Calypter::ParameterValue(id), Calypter::Object::ChangedInternallyDirect);
        return *selector;
    }

    Calypter::Context* context;
    Calypter::ServerObject* selectors = new Holder();

private:
    class Holder : public Calypter::ServerObject
    {
    public:
        Holder() : ServerObject("Selectors") {}
        // Going backwards keeps the remaining indices valid, and each selector leaves the tree
        // before it is deleted.
        ~Holder() override
        {
            for (int i = getNumChildren() - 1; i >= 0; --i)
            {
                Calypter::Object* child = getChild(i);
                removeChildren(i, 1, false);
                delete child;
            }
        }
    };
};

// Goes through the type parameter, the path on which the slot exchanges its modulator and updates
// a default name.
inline void setType(Calypter::DynamicModulator& slot, int32_t type)
{
    slot.getTypeParameter().setValue(Calypter::ParameterValue(type), Calypter::Object::ChangedInternallyDirect);
}

inline void setEnable(Calypter::DynamicModulator& slot, int32_t on)
{
    slot.getEnableParameter().setValue(Calypter::ParameterValue(on), Calypter::Object::ChangedInternallyDirect);
}

} // namespace ModulatorTest
