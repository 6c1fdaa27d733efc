#pragma once

#include "Object/ServerObject.h"

#include <string>

namespace Calypter
{

class ParameterBase;

/** A modulation of a parameter: a child of the parameter, named with its index. */
class Modulation : public ServerObject
{
public:
    Modulation(const std::string& name, ParameterBase* parameter);
    ~Modulation() override;

    std::string getStorageTypeName() const override;
    ParameterBase* getParameter() const { return parameter; }

    /** The parameter's descriptor has changed. */
    virtual void parameterDescriptorChanged();

private:
    ParameterBase* parameter;
};

} // namespace Calypter
