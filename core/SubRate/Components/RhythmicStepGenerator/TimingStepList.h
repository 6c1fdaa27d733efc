#pragma once

#include "Object/ServerObject.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"

#include <string>

namespace Calypter
{

class ParameterDescriptor;

/** One step of a timing lane, named by its index in the list. */
class TimingStep : public ServerObject
{
public:
    TimingStep(ParameterDescriptor* descriptor, const std::string& name);

    /** "ZarvProtocolMessage.TimingStep". */
    std::string getStorageTypeName() const override;
    ParameterDescriptor* getStepDescriptor() const { return descriptor; }

private:
    ParameterDescriptor* const descriptor;
};

/** The steps of a timing lane: at most maxSteps, each made with the list's
    descriptor and named by its index ("0" ... "2999", then ">2999"). */
class TimingStepList : public DynamicSizeObjectGroupBase
{
public:
    static constexpr int maxSteps = 64;

    /** The descriptor (not owned) is given to every step. */
    TimingStepList(const std::string& name, ParameterDescriptor* stepDescriptor);

    int getMaxNumChildren() const override { return maxSteps; }
    ServerObject* createChild(int index) override;

private:
    ParameterDescriptor* const descriptor;
};

} // namespace Calypter
