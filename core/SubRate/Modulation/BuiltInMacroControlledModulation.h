#pragma once

#include "SubRate/Modulation/BuiltInModulation.h"

namespace Calypter
{

class ServerObject;

/** A built-in modulation whose depth a macro of the voices moves: for a
    macro amount m, |Intensity| moves toward the maximum (m > 0) or toward 0
    (m < 0; -1 silences it), keeping the sign of "Intensity"; the intensity
    modulations add to that.

    It listens to the object behind its selected source, so that a change of
    that object makes its own listeners evaluate again. Edit side for the
    model; getIntensity on the engine's threads (reads only). */
class BuiltInMacroControlledModulation : public BuiltInModulation, public Object::Listener
{
public:
    BuiltInMacroControlledModulation(const std::string& name, ParameterBase* target, ModulationContext* owner,
                                     int32_t kind);
    ~BuiltInMacroControlledModulation() override;

    /** Always: the macro can move the depth in any lane block. */
    bool hasIntensityModulation() const override { return true; }
    FourFloats getIntensity(const ModulationSourceData* data) const override;
    /** The macro amount of the voice block, -1..1 (0: no change). */
    virtual float getMacroAmount(const ModulationSourceData* data) const = 0;
    /** The largest depth: the target's intensity maximum in normalised units. */
    virtual float getMaximumIntensity() const;

    /** The macro's depth law for a base intensity and an amount m. */
    static float applyMacro(float base, float maximum, float m);

    void onChildValueChanged(Object* child, int changeType) override;
    void objectChildChanged(Object* object, int index, Object* oldChild) override;
    void objectDeleted(Object* object) override;

private:
    /** Stops listening to the old source's object and listens to the selected one's. */
    void followSource();

    ServerObject* sourceObject = nullptr;
};

} // namespace Calypter
