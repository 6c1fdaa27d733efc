#pragma once

#include "ContextTestSupport.h"

#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Parameter/StringParameter.h"

#include <map>
#include <memory>

namespace ParameterTest
{

/** A source with fixed lane values that a test can change. */
class FixedSource : public Calypter::ModulationSource
{
public:
    explicit FixedSource(Calypter::FourFloats laneValues = Calypter::fourFloats(0.0f)) : values(laneValues) {}

    Calypter::FourFloats getValue(const Calypter::ModulationSourceData*, int32_t outputIndex) const override
    {
        lastOutputIndex = outputIndex;
        return values;
    }
    bool isActive(const Calypter::ModulationSourceData*) const override { return active; }

    Calypter::FourFloats values;
    bool active = true;
    mutable int32_t lastOutputIndex = -1;
};

/** A root server object that owns a modulation context providing the
    sources a test registers; optionally in a running engine. */
class ScopeNode : public Calypter::ServerObject, public Calypter::ModulationContext
{
public:
    explicit ScopeNode(Calypter::Context* engineContext = nullptr, ScopeNode* parentScope = nullptr)
        : ServerObject("Scope"),
          ModulationContext(engineContext, parentScope, "Modulation Source Test", "Modulation Target Test"),
          context(engineContext)
    {
    }
    ~ScopeNode() override { removeChildren(0, getNumChildren(), false); }

    Calypter::Context* getContext() const override { return context; }
    Calypter::ServerObject* getOwnerObject() const override { return const_cast<ScopeNode*>(this); }
    Calypter::ModulationContext* getModulationScope() override { return this; }
    bool isInRunningEngine() const override { return running; }
    Calypter::ModulationSource* findLocalSource(int32_t sourceId) const override
    {
        const auto found = sources.find(sourceId);
        return found != sources.end() ? found->second : nullptr;
    }

    Calypter::Context* context;
    bool running = false;
    std::map<int32_t, Calypter::ModulationSource*> sources;
};

/** Modulatable 0..127: intensities -127..127, normalised range 0..1, N = 127. */
inline Calypter::BasicParameterDescriptor& modulatable127()
{
    static Calypter::BasicParameterDescriptor descriptor("Test Modulatable 0..127", 0, 127, nullptr,
                                                         Calypter::ParameterDescriptor::TypeNumericInt, nullptr, true);
    return descriptor;
}

/** Modulatable -64..63: normalised range -1..0.984375. */
inline Calypter::BasicParameterDescriptor& modulatableBipolar()
{
    static Calypter::BasicParameterDescriptor descriptor("Test Modulatable -64..63", -64, 63, nullptr,
                                                         Calypter::ParameterDescriptor::TypeNumericInt, nullptr, true);
    return descriptor;
}

inline Calypter::BasicParameterDescriptor& plain127()
{
    static Calypter::BasicParameterDescriptor descriptor("Test Plain 0..127", 0, 127);
    return descriptor;
}

/** Appends a modulation to the parameter and sets its source, intensity and
    intensity modulation source (change type 2). Source ids are kept even
    where the scope resolves them to nothing, as a stored read keeps them. */
inline Calypter::Modulation& addModulation(Calypter::ServerObject& parameter, int32_t sourceId, int32_t intensity,
                                          int32_t intensityModSourceId = 0)
{
    const int index = parameter.getNumChildren();
    parameter.createChildren(-1, 1, Calypter::Object::ChangedInternallyDirect);
    auto& modulation = dynamic_cast<Calypter::Modulation&>(*parameter.getChild(index));
    modulation.getSourceSelector().applyValue(Calypter::ParameterValue(sourceId), 2);
    modulation.getIntensityParameter().setValue(Calypter::ParameterValue(intensity), 2);
    modulation.getIntensityModSourceSelector().applyValue(Calypter::ParameterValue(intensityModSourceId), 2);
    return modulation;
}

} // namespace ParameterTest
