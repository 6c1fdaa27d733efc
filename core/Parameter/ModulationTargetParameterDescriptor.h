#pragma once

#include "Parameter/ServerParameterDescriptor.h"

namespace Calypter
{

class ModulationContext;

/** The descriptor of the modulation target selectors of one modulation
    context: a value is the 64-bit id of a modulatable object of this
    context's scope (the context itself or a context below it), shown as its
    display path below the root object of its own context.

    The answers look objects up in the process-wide object registry under its
    mutex; they may be asked on any thread.
*/
class ModulationTargetParameterDescriptor : public ServerParameterDescriptor
{
public:
    static constexpr int32_t maxTextLength = 256;

    /** name is not copied (a static text); context is not owned. */
    ModulationTargetParameterDescriptor(const char* name, ModulationContext* context);

    ModulationContext* getModulationContext() const { return context; }

    ParameterType getType() const override { return TypeObjectSelector; }
    /** The object with the id (a non-64-bit value counts as id 0) exists, can
        be modulated and lies in this context's scope. */
    bool isValidValue(const ParameterValue& value) const override;
    /** The object's display path below its context's root object (the whole
        path without a context); "" when no object has the id. */
    std::string convertValueToText(const ParameterValue& value) const override;
    /** Always the 64-bit 0: targets are picked, not typed. */
    ParameterValue convertTextToValue(const std::string& text) const override;
    int32_t getMaxTextLength() const override { return maxTextLength; }
    std::string getUnitText() const override { return std::string(); }
    /** The context's root object. */
    Object* getAssociatedRootObject() const override;
    /** An object that can be modulated. */
    bool isAssociatedLeafObject(Object* object) const override;

private:
    ModulationContext* const context;
};

} // namespace Calypter
