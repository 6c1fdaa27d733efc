#pragma once

#include "Object/ServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Storage/ObjectInfo.pb.h"
#include "SubRate/Fx/EffectAlgorithmBase.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ZarvProtocolMessage
{
class Effect;
class EffectCommon;
} // namespace ZarvProtocolMessage

namespace Calypter
{

class EffectSlotDsp;
class ModulationSourceData;
struct EffectBaseAudioRateParams;
struct EffectSlotParams;

/** The effect object of an insert effect, made by its algorithm from an
    EffectSlotConfiguration (kept as a copy). Parameter flags choose its
    children: bit 0 "Enable" ("Bool Non-Modulatable", starting at 1), bit 1
    "Wet/Dry" ("Wet/Dry Bipolar" for wet/dry kind 1, else "Wet/Dry
    Unipolar"), in that order; a member not asked for stays outside the tree
    under its "(unused)" name, at 0. The effect counts as switched on while
    Enable is not 0.

    Built and torn down where its tree is edited (under the engine context's
    lock); computeSubRateParams and the activation hooks run on the
    sub-rate side. */
class EffectBase : public ServerObject
{
public:
    static constexpr uint32_t enableFlag = 1u;
    static constexpr uint32_t wetDryFlag = 2u;

    /** Told of changes of the effect's children (the slot that holds it). */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** "Enable" changed. */
        virtual void effectSwitchChanged(EffectBase& effect) = 0;
        /** Any other setting changed. */
        virtual void effectEdited(EffectBase& effect) = 0;
    };

    EffectBase(const EffectSlotConfiguration& configuration, int32_t wetDryKind, int32_t wetDryDefault,
               uint32_t parameterFlags);
    /** Detaches the children before the members go. */
    ~EffectBase() override;

    Context* getContext() const override;
    const EffectSlotConfiguration& getConfiguration() const { return configuration; }

    /** Enable is not 0 (an effect without its Enable child reports 0). */
    virtual bool isSwitchedOn() const { return enableSwitch.isOn(); }
    /** Whether the effect is on for this frame; isSwitchedOn here. */
    virtual bool isOnForFrame() const { return isSwitchedOn(); }
    /** Whether the effect asks to be enabled. */
    bool wantsEnable() const { return isSwitchedOn(); }
    BoolParameter& getEnableSwitch() { return enableSwitch; }
    IntParameter& getWetDry() { return wetDry; }
    /** Appends the algorithm's group name (when it has one), then its name. */
    void appendAlgorithmNames(std::vector<std::string>& texts) const;

    /** Asks for Enable to go to 0 without an undo record (change origin
        2, queued through the engine context): the effect counts as switched
        on until the queue runs the change. Nothing when Enable is not the
        effect's child. False when the full edit FIFO refused the change:
        the caller asks again later. */
    bool switchOff();

    /** Not owned; null for none. */
    void setEffectListener(Listener* newListener) { listener = newListener; }
    void onParameterChanged(ServerObject* child) override;

    // --- Run time (sub-rate side) -----------------------------------------------------
    /** Enabled once its cost is committed; disabled when given back. */
    bool isEnabled() const { return enabled.load(std::memory_order_relaxed); }
    virtual void onActivated() { enabled.store(true, std::memory_order_relaxed); }
    virtual void onDeactivated() { enabled.store(false, std::memory_order_relaxed); }

    /** The frame's slot record: the algorithm's block, the frame stamp
        (frame), on = active and isOnForFrame (counted when it changes),
        the block's values; when on, updateDspState with the slot's DSP
        object when it runs this algorithm. modulation: the channel values
        the frame's parameters are modulated with (null: stored values).
        Allocates nothing. */
    void computeSubRateParams(int32_t frame, EffectSlotParams& slotParams, const EffectSlotDsp* slotDsp, bool active,
                              const ModulationSourceData* modulation = nullptr);
    /** The modulation data of the frame being computed; null outside it or without any. */
    const ModulationSourceData* getFrameModulation() const { return frameModulation; }
    /** Fills the algorithm's block for the frame; full dry here. */
    virtual void computeAudioRateParams(EffectBaseAudioRateParams& params);
    /** Hands the running DSP object (or null) its share of the frame;
        applyDspState here, which does nothing. */
    virtual void updateDspState(EffectBaseAudioRateParams& params, EffectDspBase* dspObject);
    virtual void applyDspState(EffectBaseAudioRateParams& params, EffectDspBase* dspObject);

    // --- Wet/dry ----------------------------------------------------------------------
    /** x = the frame's modulated Wet/Dry (scale 1, within its modulation
        range; -1..1 for -100..100) through the bipolar (or linear) law. */
    void computeBipolarWetDryGains(EffectBaseAudioRateParams& params) const;
    void computeUnipolarWetDryGains(EffectBaseAudioRateParams& params) const;
    /** The laws on x (-1..1 is the wet/dry range); they set the floats and
        their Q31 forms. */
    static void applyBipolarLaw(float x, EffectBaseAudioRateParams& params);
    static void applyLinearLaw(float x, EffectBaseAudioRateParams& params);
    static void setFullWetGains(EffectBaseAudioRateParams& params);
    static void setFullDryGains(EffectBaseAudioRateParams& params);
    /** on = requested and check's isOnForFrame; the counter rises when on changes. */
    static void updateOnState(const EffectBase& check, bool requested, EffectSlotParams& slotParams);

    // --- Stored form ------------------------------------------------------------------
    /** Serialises its own settings into bytes; an effect without settings
        of its own leaves them empty. */
    virtual void writeSettings(std::string& bytes) const;
    /** Applies settings serialised by writeSettings; false (nothing
        changed) when they do not parse. */
    virtual bool readSettings(const std::string& bytes);
    /** Adds its metadata (its additional types) to the library record of
        the slot that holds it; nothing here. */
    virtual void fillObjectInfo(ZarvProtocolMessage::ObjectInfo& /*info*/) const {}
    /** The common part of the effect's data (an empty one when it has
        none); false when the data does not parse. */
    static bool readEffectCommon(const ZarvProtocolMessage::Effect& message, ZarvProtocolMessage::EffectCommon& common);
    /** The effect-type name of the message: its type UUID's object index,
        or without a type UUID the legacy field's built-in effect. */
    static std::string effectTypeNameOfMessage(const ZarvProtocolMessage::Effect& message);

private:
    EffectSlotConfiguration configuration;
    BoolParameter enableSwitch;
    IntParameter wetDry;
    int32_t wetDryKind;
    std::atomic<bool> enabled{false};
    Listener* listener = nullptr;
    const ModulationSourceData* frameModulation = nullptr;
};

} // namespace Calypter
