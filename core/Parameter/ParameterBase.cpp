#include "Parameter/ParameterBase.h"

#include "Modulation/Modulation.h"
#include "Parameter/DummyParameterDescriptor.h"

namespace Calypter
{

ParameterBase::ParameterBase(const std::string& name)
    : DynamicSizeObjectGroupBase(name), descriptor(&DummyParameterDescriptor::getInstance())
{
}

ParameterBase::~ParameterBase()
{
    notifyDeleted();
}

void ParameterBase::initialise(const std::string& name, ParameterDescriptor* newDescriptor,
                               const ParameterValue& initialValue, int enabled)
{
    setName(name);
    setEnabled(enabled == 1);
    descriptor = newDescriptor != nullptr ? newDescriptor : &DummyParameterDescriptor::getInstance();
    setValueFromVariant(initialValue);
}

void ParameterBase::notifyValueDescriptorReassigned(ParameterDescriptor* newDescriptor)
{
    if (newDescriptor == nullptr)
        newDescriptor = &DummyParameterDescriptor::getInstance();
    if (newDescriptor == descriptor)
        return;
    descriptor = newDescriptor;
    Object::notifyValueDescriptorReassigned();

    ParameterValue value = getValue();
    descriptor->clipValue(value);
    applyValue(value, ChangedInternallyDirect);

    const int count = getNumChildren();
    for (int i = 0; i < count; ++i)
        if (auto* modulation = dynamic_cast<Modulation*>(getChild(i)))
            modulation->parameterDescriptorChanged();
}

std::string ParameterBase::getChildStorageTypeName() const
{
    return "Modulation";
}

ParameterDescriptor* ParameterBase::getParameterDescriptor() const
{
    return descriptor;
}

void ParameterBase::copyFrom(const Object* other)
{
    if (other == nullptr || !other->hasValue())
        return;
    setValue(other->getValue(), ChangedInternallyDirect);
    resize(other->getNumChildren());
    ServerObject::copyFrom(other);
}

int ParameterBase::getNumCreatableChildren(int count) const
{
    if (!descriptor->canModulate())
        return 0;
    return creatableWithin(maxNumModulations, count);
}

int ParameterBase::getMaxNumChildren() const
{
    return maxNumModulations;
}

ServerObject* ParameterBase::createChild(int index)
{
    return new Modulation(getIndexName(index), this);
}

} // namespace Calypter
