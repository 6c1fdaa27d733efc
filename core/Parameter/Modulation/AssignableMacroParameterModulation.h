#pragma once

#include "Bank/AssignableMacroModifier.pb.h"
#include "Object/ServerObject.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/MacroModulationSource.h"
#include "Parameter/Modulation/ModulationSourceSelectorList.h"
#include "Parameter/StringParameter.h"

#include <string>

namespace Calypter
{

class ModulationContext;

/** An assignable macro: a user knob ("Value", "Name", "Type") that is also a
    modulation source of its owner's context. Switch types hold only their
    two values; "Continuous (+)" holds no negative one. Named by its index
    in its list.

    The tree changes on the edit side; updateValue runs on the owner's
    sub-rate thread and only reads the parameter. */
class AssignableMacroParameterModulation
    : public TypedStorableObjectBase<ZarvProtocolMessage::AssignableMacroModifier, ServerObject>,
      public MacroModulationSource
{
public:
    using Message = ZarvProtocolMessage::AssignableMacroModifier;

    /** owner: the context the macro is a source of (not owned, may be null). */
    AssignableMacroParameterModulation(const std::string& name, ModulationContext* owner);
    ~AssignableMacroParameterModulation() override;

    /** name, value (storage form, with modulations), type (stored number). */
    void writeToMessage(Message& message) const override;
    /** Name, then type (an unknown number reads as "Continuous (-/+)"),
        then value with its modulations, read into the type's range. */
    void readFromMessage(const Message& message) override;
    /** The word before the number in the default "Name". */
    virtual std::string getDisplayPrefix() const;
    /** "Name" = prefix, a blank and index + 1 (internal change). */
    void setDisplayName(int index);

    void onParameterChanged(ServerObject* child) override;
    /** The engine context of the owner's modulation context. */
    Context* getContext() const override;

    // --- Source part -------------------------------------------------------------
    /** "Macro " and the "Name" text. */
    std::string getName(int32_t sourceId) const override;
    void updateValue(const ModulationSourceData* voices) override;
    /** The selectors pointing at the macro join / leave its list. */
    void addSelector(ModulationSourceSelector* selector) override;
    void removeSelector(ModulationSourceSelector* selector) override;
    ModulationSourceSelectorList& getSelectorList() { return selectors; }

    IntParameter& getValueParameter() { return value; }
    StringParameter& getNameParameter() { return name; }
    IntParameter& getTypeParameter() { return type; }
    using ServerObject::getName;

private:
    /** Applies the type's range and value rule to "Value". */
    void applyTypeRule(bool typeChanged);

    ModulationContext* const owner;
    ModulationSourceSelectorList selectors;
    IntParameter value;
    StringParameter name;
    IntParameter type;
    bool applyingRule = false;
};

} // namespace Calypter
