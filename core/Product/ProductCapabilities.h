#pragma once

#include <cstdint>

namespace google::protobuf
{
class Message;
}

namespace Calypter
{

/** What the product's performances, programs and voices offer and how they
    read their stored form. Each answer is fixed for the product's life. */
class ProductCapabilities
{
public:
    virtual ~ProductCapabilities() = default;

    /** Whether value changes of change type 1 go to the engine's parameter
        smoother; false. */
    virtual bool queuesParameterChanges() const { return false; }
    /** Whether stored modulators are placed by their stored index (a
        program then compacts its modulator lists after reading); false. */
    virtual bool placesModulatorsByStoredIndex() const { return false; }
    /** Whether modulator lists and programs read the message the other way; false. */
    virtual bool usesAlternateModulatorRead(const google::protobuf::Message&) const { return false; }
    /** Whether performances drive the context's vector-envelope pool; false. */
    virtual bool hasVectorEnvelopes() const { return false; }
    /** Whether performances make their physics modulator and the system
        preferences offer the physics MIDI protocol; false. */
    virtual bool supportsWhirlaPhysicsMidi() const { return false; }
    /** Whether that protocol setting offers its SysEx choice; false. */
    virtual bool supportsWhirlaPhysicsSysExProtocol() const { return false; }
    /** Whether the system preferences offer "Convert Position"; true. */
    virtual bool supportsMidiConvertPosition() const { return true; }
    /** Whether amp envelopes use the wider velocity-to-time scaling; false. */
    virtual bool usesExtendedAmpVelocityRange() const { return false; }
    /** Whether the general amplitude envelope lengthens its release with the
        extended damper curve (pedal values up to 127, sustain level 0); false. */
    virtual bool usesExtendedDamperCurve() const { return false; }
    /** The unit limit of each performance's undo manager; 1000. */
    virtual int32_t getMaxUndoUnits() const { return 1000; }
    /** The performance pool's mode; 0. */
    virtual int32_t getPerformancePoolMode() const { return 0; }
    /** Whether programs offer the filter, envelope and pitch-LFO macro
        modifiers; false each. */
    virtual bool hasFilterMacroModifiers() const { return false; }
    virtual bool hasEnvelopeMacroModifiers() const { return false; }
    virtual bool hasPitchLfoMacroModifiers() const { return false; }
    /** The first assignable macro modifier programs address; 0. */
    virtual int32_t getFirstAssignableMacroModifier() const { return 0; }
};

} // namespace Calypter
