#pragma once

#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "Parameter/Modulation/VoiceVectorView.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Components/Modulator/ModulatorTrigger.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBaseSubRateParams.h"

#include <memory>
#include <string>
#include <type_traits>

namespace Calypter
{

/** A modulator started by its trigger: owns the "Trigger" child
    (ModulatorTrigger), appended right after the modulator part, and the
    voice starts and restarts go through its note-on test. P is the type's
    sub-rate block (derived from ModulatorWithTriggerBaseSubRateParams). The
    trigger is deleted before the modulator part goes.

    Threads: as ModulatorBase. */
template <class P>
class ModulatorWithTriggerBase : public ModulatorBase
{
    static_assert(std::is_base_of_v<ModulatorWithTriggerBaseSubRateParams, P>,
                  "the block of a triggered modulator derives from ModulatorWithTriggerBaseSubRateParams");

public:
    using SubRateParams = P;

    /** slot: the object whose modulation scope the trigger's source uses
        (may be null); withNoteOnParameter: the trigger gets "Trigger At Note-On";
        without withTrigger there is no "Trigger" and every voice start and
        retrigger fires. */
    ModulatorWithTriggerBase(const std::string& name, int32_t tickDivider, ServerObject* slot,
                             bool withNoteOnParameter, bool withTrigger = true)
        : ModulatorBase(name, tickDivider),
          triggerPart(withTrigger ? std::make_unique<ModulatorTrigger>(slot, "Trigger", withNoteOnParameter) : nullptr)
    {
        if (triggerPart)
            appendChild(triggerPart.get());
    }

    /** The trigger leaves and goes first, then the modulator part. */
    ~ModulatorWithTriggerBase() override
    {
        const int index = triggerPart ? indexOfChild(triggerPart.get()) : -1;
        if (index >= 0)
            removeChildren(index, 1, false);
        triggerPart.reset();
    }

    /** The trigger; only for a modulator made with one (hasTrigger). */
    ModulatorTrigger& getTrigger() const { return *triggerPart; }
    bool hasTrigger() const { return triggerPart != nullptr; }

    /** A P in the memory. */
    ModulatorBaseSubRateParams* createSubRateParams(ModulatorBlockMemory& memory) const override
    {
        return memory.construct<P>();
    }

    /** The lane starts cleared and primed; it fires at once unless the
        block asks for the trigger test and the note-on test fails. */
    void startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override
    {
        P& own = static_cast<P&>(block);
        own.laneMask[static_cast<size_t>(lane & 3)] = -1;
        own.clearLaneOutputs(lane);
        if (triggerPart)
        {
            triggerPart->primeLane(data, own, lane);
            if (!own.startWithoutTriggerTest && !triggerPart->isTriggered(data, lane))
                return;
        }
        trigger(data, block, lane, false);
    }

    void startVoiceFromPrevious(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block,
                                const ModulatorBaseSubRateParams& previous, int previousLane, int slotIndex) override
    {
        initVoice(voices, lane, block, slotIndex);
        P& own = static_cast<P&>(block);
        own.laneMask[static_cast<size_t>(lane & 3)] = -1;
        if (triggerPart)
            triggerPart->primeLane(&voices, own, lane);
        if (isTriggered(&voices, lane))
            onTriggerFromPrevious(&voices, block, lane, previous, previousLane);
    }

    void retriggerVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block,
                        bool suppress) override
    {
        if (!suppress && isTriggered(&voices, lane))
            trigger(&voices, block, lane, true);
    }

    void retriggerVoiceFromPrevious(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block,
                                    const ModulatorBaseSubRateParams& previous, int previousLane,
                                    bool suppress) override
    {
        if (!suppress && isTriggered(&voices, lane))
            onTriggerFromPrevious(&voices, block, lane, previous, previousLane);
    }

    /** The lane fires: onTrigger here. */
    virtual void trigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane,
                         bool /*retrigger*/)
    {
        onTrigger(data, block, lane);
    }
    /** Sets the lane's triggered flag; types restart their lane. */
    virtual void onTrigger(const ModulationSourceData* /*data*/, ModulatorBaseSubRateParams& block, int lane)
    {
        static_cast<P&>(block).triggered[static_cast<size_t>(lane & 3)] = -1;
    }
    /** A lane takes over a previous voice's state; nothing here. */
    virtual void onTriggerFromPrevious(const ModulationSourceData* /*data*/, ModulatorBaseSubRateParams& /*block*/,
                                       int /*lane*/, const ModulatorBaseSubRateParams& /*previous*/,
                                       int /*previousLane*/)
    {
    }

private:
    /** The trigger's note-on test; always true without a trigger. */
    bool isTriggered(const ModulationSourceData* data, int lane) const
    {
        return !triggerPart || triggerPart->isTriggered(data, lane);
    }

    std::unique_ptr<ModulatorTrigger> triggerPart;
};

} // namespace Calypter
