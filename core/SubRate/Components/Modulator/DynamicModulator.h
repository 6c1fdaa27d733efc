#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/DynamicTypedObject.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulationSourceSelectorList.h"
#include "SubRate/Components/Modulator/DynamicModulatorTypeChangeAction.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

#include <memory>
#include <string>

namespace Calypter
{

class ModulatorBaseSubRateParams;
class ModulatorListProperties;

using DynamicModulatorTypedBase = NamedDynamicTypedObject<ModulatorBase, int, DynamicModulatorTypeChangeAction>;

/** A switchable modulator slot: "Enable", "Name", "Type" and the modulator
    of the type, "Object" (ModulatorFactory). The slot is the modulation
    source of its modulator's four outputs and keeps the selectors that
    select them (renumbered, reset and restored by its list and the undo
    actions). Stored as message Modulator.

    The kinds (DynamicCommonModulator, DynamicVoiceModulator) add where the
    sub-rate blocks live and how they run. Model changes on the edit side
    under the engine context's lock; the source operations on the engine's
    threads, reading only. */
class DynamicModulator : public TypedStorableObjectBase<ZarvProtocolMessage::Modulator, DynamicModulatorTypedBase>,
                         public ModulationSource
{
public:
    using ServerObject::getName;
    using ServerObject::getValue;

    ~DynamicModulator() override;

    ModulatorBase* getModulator() const { return getTypedObject(); }
    /** "Type" as stored: the sub-rate side's cheap read of getObjectType. */
    int32_t getStoredType() const { return typeParameter.getStoredValue(); }
    bool isSlotEnabled() const { return enable.isOn(); }
    BoolParameter& getEnableParameter() { return enable; }
    ModulationSourceSelectorList& getSelectorList() { return selectors; }
    const ModulationSourceSelectorList& getSelectorList() const { return selectors; }
    /** The slot's index in its list; -1 outside a list. */
    int getSlotIndex() const;
    /** The list's properties; null outside a list. */
    ModulatorListProperties* getListProperties() const;
    /** The list's tick divider; 1 outside a list. */
    int32_t getListTickDivider() const;
    /** The routings to the slot; null when no selector selects it. */
    std::unique_ptr<ModulationSourceSelectorRecord> snapshotRoutings() const;

    // --- Typed object ----------------------------------------------------------------
    ModulatorBase* createObjectForType(int type) override;
    void typedObjectReplaced(ModulatorBase* oldObject) override;
    /** "Off" for type 0; else the list's prefix, the type's display text and
        its number among the list's slots of that type. */
    std::string getDefaultName() const override;
    void onParameterChanged(ServerObject* child) override;

    // --- Storage ------------------------------------------------------------------
    void writeToMessage(ZarvProtocolMessage::Modulator& message) const override;
    void readFromMessage(const ZarvProtocolMessage::Modulator& message) override;

    // --- Modulation source ---------------------------------------------------------
    FourFloats getValue(const ModulationSourceData* data, int32_t outputIndex) const override;
    bool isActive(const ModulationSourceData* data) const override;
    bool hasOutput(int32_t outputIndex) const override;
    /** "Name" followed by the modulator's output name. */
    std::string getName(int32_t sourceId) const override;
    int32_t getCategory() const override;
    ServerObject* getSourceObject() const override;
    void addSelector(ModulationSourceSelector* selector) override;
    void removeSelector(ModulationSourceSelector* selector) override;
    void addUser() override;
    void removeUser() override;

    /** The slot's block for data; null when there is none. */
    virtual const ModulatorBaseSubRateParams* getSubRateBlock(const ModulationSourceData* data) const = 0;

protected:
    /** perVoice: the kind's flag passed to the modulators it makes. The kind
        calls initialise with its type descriptor. */
    DynamicModulator(const std::string& name, bool perVoice);

    /** The modulator was replaced (the old one is still a child here). */
    virtual void onObjectReplaced(ModulatorBase* /*oldObject*/) {}
    /** "Enable" changed value. */
    virtual void onEnableChanged() {}
    /** Whether the slot computes: "Enable" on and a selector selects it. */
    bool isComputed() const { return enable.isOn() && !selectors.isEmpty(); }

    BoolParameter enable;

private:
    const bool perVoice;
    ModulationSourceSelectorList selectors;
};

} // namespace Calypter
