#pragma once

#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "Parameter/Modulation/SoundingVoiceVector.h"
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
        (may be null); withNoteOnParameter: the trigger gets "Trigger At Note-On". */
    ModulatorWithTriggerBase(const std::string& name, int32_t tickDivider, ServerObject* slot,
                             bool withNoteOnParameter)
        : ModulatorBase(name, tickDivider),
          triggerPart(std::make_unique<ModulatorTrigger>(slot, "Trigger", withNoteOnParameter))
    {
        appendChild(triggerPart.get());
    }

    /** The trigger leaves and goes first, then the modulator part. */
    ~ModulatorWithTriggerBase() override
    {
        const int index = indexOfChild(triggerPart.get());
        if (index >= 0)
            removeChildren(index, 1, false);
        triggerPart.reset();
    }

    ModulatorTrigger& getTrigger() const { return *triggerPart; }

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
        triggerPart->primeLane(data, own, lane);
        if (!own.startWithoutTriggerTest && !triggerPart->isTriggered(data, lane))
            return;
        trigger(data, block, lane, false);
    }

    void startVoiceFromPrevious(SoundingVoiceVector& voices, int lane, ModulatorBaseSubRateParams& block,
                                const ModulatorBaseSubRateParams& previous, int previousLane, int slotIndex) override
    {
        initVoice(voices, lane, block, slotIndex);
        P& own = static_cast<P&>(block);
        own.laneMask[static_cast<size_t>(lane & 3)] = -1;
        triggerPart->primeLane(&voices, own, lane);
        if (triggerPart->isTriggered(&voices, lane))
            onTriggerFromPrevious(&voices, block, lane, previous, previousLane);
    }

    void retriggerVoice(SoundingVoiceVector& voices, int lane, ModulatorBaseSubRateParams& block,
                        bool suppress) override
    {
        if (!suppress && triggerPart->isTriggered(&voices, lane))
            trigger(&voices, block, lane, true);
    }

    void retriggerVoiceFromPrevious(SoundingVoiceVector& voices, int lane, ModulatorBaseSubRateParams& block,
                                    const ModulatorBaseSubRateParams& previous, int previousLane,
                                    bool suppress) override
    {
        if (!suppress && triggerPart->isTriggered(&voices, lane))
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
    std::unique_ptr<ModulatorTrigger> triggerPart;
};

} // namespace Calypter
