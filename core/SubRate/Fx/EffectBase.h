#pragma once

#include "Object/ServerObject.h"
#include "Parameter/BoolParameter.h"

#include <cstdint>

namespace Calypter
{

/** What every effect has: an Enable switch. With the enable option (bit 0
    of its options) the switch is its child "Enable" ("Bool Non-Modulatable",
    starting at 1); otherwise it stays outside the tree, unnamed in it
    ("Effect Enable (unused)") and at 0. The effect counts as switched on
    while the switch is not 0.

    Built and torn down where its tree is edited (under the engine context's
    lock). */
class EffectBase : public ServerObject
{
public:
    /** Option bit: the effect has its "Enable" child. */
    static constexpr uint32_t enableOption = 1u;

    EffectBase(const std::string& name, uint32_t options);
    /** Detaches the children (the switch among them) before the members go. */
    ~EffectBase() override;

    bool isSwitchedOn() const { return enable.isOn(); }
    BoolParameter& getEnableSwitch() { return enable; }

    /** Asks for the switch to go to 0 without an undo record, queued through
        the effect's engine context (setValueAsync, change type 2): the
        effect counts as switched on until the queue runs the change. Nothing
        when the switch is already 0 or is not the effect's child. */
    void switchOff();

private:
    BoolParameter enable;
};

} // namespace Calypter
