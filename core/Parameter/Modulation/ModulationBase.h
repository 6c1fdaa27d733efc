#pragma once

#include "Object/ServerObject.h"
#include "Parameter/Modulation/FourLanes.h"

#include <atomic>
#include <memory>
#include <string>

namespace ZarvProtocolMessage
{
class Modulation;
}

namespace Calypter
{

class IntParameter;
class ModulationSource;
class ModulationSourceData;
class ModulationSourceSelector;
class ParameterBase;

/** The base of every modulation: routes the source picked by its "Source"
    child to its target parameter with the depth of its "Intensity" child.

    The intensity's descriptor is the modulation intensity of the target's
    descriptor; the scaled intensity (intensity x the descriptor's step) is
    kept in step with the child's value. The evaluation operations run on the
    engine's sub-rate threads: they only read, allocate nothing and take no lock.
*/
class ModulationBase : public ServerObject
{
public:
    /** target is the parameter the modulation drives; not owned. */
    ModulationBase(const std::string& name, ParameterBase* target);
    ~ModulationBase() override;

    ParameterBase* getParameter() const { return target; }
    ModulationSourceSelector& getSourceSelector() const { return *source; }
    IntParameter& getIntensityParameter() const { return *intensity; }

    int32_t getSourceId() const;
    /** 0 here: only user modulations have an intensity modulation source. */
    virtual int32_t getIntensityModSourceId() const;
    ParameterValue getIntensityValue() const;
    float getScaledIntensity() const { return scaledIntensity.load(std::memory_order_relaxed); }

    /** The scaled intensity in every lane (times the intensity modulation
        source's value where there is one). */
    virtual FourFloats getIntensity(const ModulationSourceData* data) const;
    /** Whether the evaluations take the lanes' intensity from getIntensity:
        here when an intensity modulation source is selected (id not 0). */
    virtual bool hasIntensityModulation() const;
    /** The source's value x intensity x scale; 0 when no source is selected
        or the id does not resolve. Reads the selector's cache (asking for it
        to be filled when empty). The intensity is getIntensity when an
        intensity modulation source is selected, else the scaled intensity. */
    FourFloats computeModulation(const ModulationSourceData* data, const FourFloats& scale) const;
    /** computeModulation of the source's value and of its change over the last block. */
    struct ValueAndDelta
    {
        FourFloats value;
        FourFloats delta;
    };
    ValueAndDelta computeModulationPair(const ModulationSourceData* data, const FourFloats& scale) const;
    /** Only output 0. */
    virtual bool hasOutput(int32_t outputIndex) const;
    /** The processing cost of the modulation: 200 with a source selected, else 0. */
    virtual int32_t getCost() const;
    /** The intensity takes descriptor (its value re-clipped, listeners told)
        and the scaled intensity follows. */
    void setIntensityDescriptor(ParameterDescriptor* descriptor);
    /** The selected source resolves and reports itself active for data. */
    bool isSourceActive(const ModulationSourceData* data) const;

    /** The target's descriptor changed: the intensity takes its new modulation
        intensity (its value re-clipped) and the scaled intensity follows. */
    virtual void parameterDescriptorChanged();

    /** source, source_output_index and intensity (in its storage form). */
    virtual void writeToMessage(ZarvProtocolMessage::Modulation& message) const;
    /** The source (source_output_index as its legacy output index) and the
        intensity (an absent value reads as 0), set with change type 2. */
    virtual void readFromMessage(const ZarvProtocolMessage::Modulation& message);

    void onChildValueChanged(Object* child, int changeType) override;

protected:
    /** Detaches the children so that their deletion does not reach back. */
    void detachChildren();
    /** The selector's source for an evaluation: requestResolve, then the
        cached source or a direct look-up; null when it does not resolve. */
    static const ModulationSource* sourceForEvaluation(ModulationSourceSelector& selector);
    /** The scaled intensity, scaled again by the selector's source when it
        selects one (0 when that does not resolve); getIntensity of the
        modulations that have such a selector. */
    FourFloats intensityFor(const ModulationSourceData* data) const;
    /** Gives the modulation an intensity modulation source (not owned). */
    void setIntensityModSelector(ModulationSourceSelector* selector) { intensityModSelector = selector; }

private:
    void updateScaledIntensity();

    ParameterBase* const target;
    std::unique_ptr<ModulationSourceSelector> source;
    std::unique_ptr<IntParameter> intensity;
    std::atomic<float> scaledIntensity{0.0f};
    ModulationSourceSelector* intensityModSelector = nullptr;
};

} // namespace Calypter
