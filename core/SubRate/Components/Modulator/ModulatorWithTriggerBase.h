#pragma once

#include "SubRate/Components/Modulator/ModulatorBase.h"

#include <memory>
#include <utility>

namespace Calypter
{

/** A modulator that owns one object holding its sub-rate parameters (P, the
    modulator type's sub-rate block). The object is deleted with the
    modulator, before the modulator part goes.

    Threads: set the parameters before the modulator runs; as ServerObject
    otherwise. */
template <class P>
class ModulatorWithTriggerBase : public ModulatorBase
{
public:
    using SubRateParams = P;

    ModulatorWithTriggerBase(const std::string& name, int32_t tickDivider) : ModulatorBase(name, tickDivider) {}

    /** Deletes the sub-rate parameters (if any), then leaves the modulator part. */
    ~ModulatorWithTriggerBase() override { subRateParams.reset(); }

    /** Null until set. */
    P* getSubRateParams() const { return subRateParams.get(); }
    /** Takes ownership; a previous object is deleted. */
    void setSubRateParams(std::unique_ptr<P> params) { subRateParams = std::move(params); }

private:
    std::unique_ptr<P> subRateParams;
};

} // namespace Calypter
