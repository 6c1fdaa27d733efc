#pragma once

#include "Object/ServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Storage/ObjectInfo.pb.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

/** What every effect has: an Enable switch. With the enable option (bit 0
    of its options) the switch is its child "Enable" ("Bool Non-Modulatable",
    starting at 1); otherwise it stays outside the tree, unnamed in it
    ("Effect Enable (unused)") and at 0. The effect counts as switched on
    while the switch is not 0.

    Built and torn down where its tree is edited (under the engine context's
    lock). */
class EffectSlotManager;

class EffectBase : public ServerObject
{
public:
    /** Option bit: the effect has its "Enable" child. */
    static constexpr uint32_t enableOption = 1u;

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

    EffectBase(const std::string& name, uint32_t options);
    /** Detaches the children (the switch among them) before the members go. */
    ~EffectBase() override;

    bool isSwitchedOn() const { return enableSwitch.isOn(); }
    /** Whether the effect asks to be enabled: its switch is on. */
    virtual bool wantsEnable() const { return isSwitchedOn(); }
    BoolParameter& getEnableSwitch() { return enableSwitch; }

    /** Asks for the switch to go to 0 without an undo record, queued through
        the effect's engine context (setValueAsync, change type 2): the
        effect counts as switched on until the queue runs the change. Nothing
        when the switch is already 0 or is not the effect's child. */
    void switchOff();

    /** Not owned; null for none. */
    void setEffectListener(Listener* newListener) { listener = newListener; }
    void onParameterChanged(ServerObject* child) override;

    // --- Run time (sub-rate side, under the slot's bookkeeping) ----------------------
    /** Enabled by its slot once its cost is committed; disabled when given back. */
    bool isEnabled() const { return enabled.load(std::memory_order_relaxed); }
    virtual void enable() { enabled.store(true, std::memory_order_relaxed); }
    virtual void disable() { enabled.store(false, std::memory_order_relaxed); }
    /** Sets up processor slot slot of the manager for this effect: the
        effect's part of its record; nothing here. */
    virtual void configureProcessorSlot(EffectSlotManager& manager, int32_t slot);
    /** The per-block step on its processor slot; enabledFlag: its cost is
        committed. Allocates nothing; nothing here. */
    virtual void updateSubRate(EffectSlotManager& manager, int32_t slot, bool enabledFlag);

    // --- Own settings -----------------------------------------------------------------
    /** Serialises its own settings into bytes; an effect without settings
        of its own leaves them empty. */
    virtual void writeSettings(std::string& bytes) const;
    /** Applies settings serialised by writeSettings; false (nothing
        changed) when they do not parse. */
    virtual bool readSettings(const std::string& bytes);
    /** Adds its metadata (its additional types) to the library record of
        the slot that holds it; nothing here. */
    virtual void fillObjectInfo(ZarvProtocolMessage::ObjectInfo& /*info*/) const {}

private:
    BoolParameter enableSwitch;
    std::atomic<bool> enabled{false};
    Listener* listener = nullptr;
};

} // namespace Calypter
