#pragma once

#include "Context/FixedMixerCostAllocationTracker.h"
#include "Object/ServerObject.h"
#include "Object/StorableServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/Descriptors/GainDecibelParameterDescriptor.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/DelayedActivationBase.h"
#include "SubRate/Components/EQ/ThreeBandEQ.pb.h"
#include "SubRate/Components/EQ/ThreeBandEQDsp.h"
#include "SubRate/Components/EQ/ThreeBandEQSubRateParams.h"
#include "SubRate/Mixer/StereoInputOutputSignalMeter.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Calypter
{

class Context;
class ModulationSourceData;

/** The three-band equaliser of an effect rack: "I/O Meters" (the peaks of
    its input and output), "Enable" (off at first), "Trim", "Low Gain",
    "Mid Freq", "Mid Gain" and "High Gain" (gains in tenths of a dB within
    +- the gain range). While the owner is active and
    "Enable" is on it holds its fixed mixer cost (5300 cycles, tracker
    "ThreeBandEQ"); a refused cost switches the owner track off, or for an
    audio output the EQ itself.

    The model side as ServerObject, stored as ZarvProtocolMessage::ThreeBandEQ
    through the typed storage (buffer and stream); restart, deactivate and
    the per-frame computation run on the engine's sub-rate side, where the
    sound-transition lock is only tried. */
class ThreeBandEQ : public StorableServerObject<ZarvProtocolMessage::ThreeBandEQ, ServerObject>
{
public:
    static constexpr int32_t fixedMixerCost = 5300;

    /** Told when the cost is refused (the owner track's switch-off). */
    class OwnerTrack
    {
    public:
        virtual ~OwnerTrack() = default;
        virtual void switchOffForInsufficientEqCost() = 0;
    };

    /** ownerTrack: null for an audio output's EQ (not owned). */
    ThreeBandEQ(const std::string& name, Context* context, OwnerTrack* ownerTrack, bool modulatable,
                bool midFrequencyAsChild, float lowFrequency, float midFrequency, float highFrequency,
                float gainRange);
    ~ThreeBandEQ() override;

    Context* getContext() const override;
    void setOwnerTrack(OwnerTrack* track) { ownerTrack = track; }

    StereoInputOutputSignalMeter& getMeter() { return meter; }
    BoolParameter& getEnable() { return enable; }
    IntParameter& getTrim() { return trim; }
    IntParameter& getLowGain() { return lowGain; }
    IntParameter& getMidFrequency() { return midFrequency; }
    IntParameter& getMidGain() { return midGain; }
    IntParameter& getHighGain() { return highGain; }

    void writeToMessage(ZarvProtocolMessage::ThreeBandEQ& message) const override;
    /** Absent fields read as the empty wrappers; "Mid Freq" only when it is a child. */
    void readFromMessage(const ZarvProtocolMessage::ThreeBandEQ& message) override;
    /** Every parameter to its neutral value, without modulations. */
    void resetParameters();

    /** The owner became active: the meters start publishing and the EQ
        reserves its cost when switched on. */
    void restart();
    /** The owner stops: the meters stop and the cost is given back;
        answers what was held. */
    int32_t deactivate();
    /** The per-frame step: the activation moves on, the meters take the
        peaks of dsp's last block (none without dsp) and record is filled
        from the values modulated with modulation (null: stored values). */
    void computeSubRateParams(ThreeBandEQSubRateParams& record, const ThreeBandEQDsp* dsp = nullptr,
                              const ModulationSourceData* modulation = nullptr);
    /** The mixer cost its tracker holds. */
    int32_t getHeldMixerCost() const { return tracker.getHeldCost(); }

    /** A counter (not owned; null for none) the EQ raises after every
        change that may end its settled state: a parameter, restart and
        deactivate. Set before the per-frame step runs. */
    void setChangeCounter(std::atomic<uint32_t>* counter) { changeCounter = counter; }
    /** Off and settled: inactive, and not due to activate (switched off or
        its owner inactive). Then computeSubRateParams does no more than
        takePeaks and write a record that is not enabled, as long as the
        change counter stays. Sub-rate side. */
    bool isSettledOff() const
    {
        return activation.getActivationState() == DelayedActivationBase::Inactive && !(enable.isOn() && ownerActive);
    }
    /** The meters take the peaks of dsp's last block. */
    void takePeaks(const ThreeBandEQDsp& dsp) { meter.setLevels(dsp.inputPeaks, dsp.outputPeaks); }

    /** The activation of the EQ's cost: 0 off, 1 reserved and waiting, 2
        held, 3 switched off and due to give it back. */
    class ThreeBandEQDelayedActivation : public DelayedActivationBase
    {
    public:
        explicit ThreeBandEQDelayedActivation(ThreeBandEQ& owner) : eq(owner) {}
        /** Commits the reservation; whether the cost is committed. */
        bool isReadyToActivate() override;
        void activate() override;
        /** Releases the cost: state 0, flag cleared. */
        void deactivate() override;

    private:
        ThreeBandEQ& eq;
    };
    const ThreeBandEQDelayedActivation& getActivation() const { return activation; }

    void onParameterChanged(ServerObject* child) override;

    /** Trim, the gains and Mid Freq are enabled while "Enable" is on. */
    void updateParameterEnablement();

private:
    // The parts of computeSubRateParams an EQ that is off and settled does
    // without, out of line: its step saves no registers for them.
    /** The activation's step under the sound-transition lock, tried only. */
    [[gnu::noinline]] void updateActivation();
    /** The bands from the modulated values, recomputed when one changed. */
    [[gnu::noinline]] void writeBands(ThreeBandEQSubRateParams& record, const ModulationSourceData* modulation);
    void tryEnable();
    void commit();
    /** "Enable" changed: when it is off, an active or pending activation winds down. */
    void windDownWhenOff();
    void noteChange()
    {
        if (changeCounter != nullptr)
            changeCounter->fetch_add(1, std::memory_order_release);
    }
    static void setNeutral(IntParameter& parameter, int32_t value);

    Context* context;
    OwnerTrack* ownerTrack;
    bool midFrequencyIsChild;
    int32_t midFrequencyDefault;
    float lowWarp;
    float highWarp;
    GainDecibelParameterDescriptor gainDescriptor;
    StereoInputOutputSignalMeter meter;
    BoolParameter enable;
    IntParameter trim;
    IntParameter lowGain;
    IntParameter midFrequency;
    IntParameter midGain;
    IntParameter highGain;
    /** The mid band's design for midFrequencyCache: redone only when the frequency changes. */
    float midFrequencyCache = 0.0f;
    PeakingDesign midDesignCache;
    bool midCacheValid = false;
    /** The record of bandValues (trim, low, mid, high, mid frequency as read
        modulated): redone only when one of them changes. */
    ThreeBandEQSubRateParams bands;
    std::array<int32_t, 5> bandValues{};
    bool bandsValid = false;
    FixedMixerCostAllocationTracker tracker{"ThreeBandEQ"};
    ThreeBandEQDelayedActivation activation{*this};
    bool ownerActive = false;
    std::atomic<uint32_t>* changeCounter = nullptr;
};

} // namespace Calypter
