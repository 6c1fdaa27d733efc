#pragma once

#include "Bank/Arpeggiator.pb.h"
#include "Object/TypeChangeAction.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/DynamicTypedObject.h"
#include "Performance/Arpeggiator/ArpeggiatorSlotBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Calypter
{

class ArpeggiatorTarget;
class MidiMessage;

/** The values of an arpeggiator slot's "Type" ("Arpeggiator Type"). */
enum DynamicArpeggiatorType : int32_t
{
    DynamicArpeggiatorTypeOff = 0,
    DynamicArpeggiatorTypeStandard = 1
};

/** The arpeggiator slot of a performance or an instrument track: "Type"
    chooses the arpeggiator that is its child "Object". Stored as a
    DynamicArpeggiator message whose one-of case is the type: none for
    "Off", arpeggiator_standard for "Standard"; any other case reads as
    "Off".

    The owner builds the slot with its target (the receiver of the
    arpeggiator's notes), then calls initialiseType, which adds "Type" with
    the value "Off". The run-time forwards below run on the sub-rate side and
    allocate nothing; a type change swaps the child under a pause of the
    owner's sub-rate processing. */
class DynamicArpeggiator
    : public TypedStorableObjectBase<ZarvProtocolMessage::DynamicArpeggiator,
                                     DynamicTypedObject<ArpeggiatorSlotBase, DynamicArpeggiatorType, TypeChangeAction>>
{
public:
    using Message = ZarvProtocolMessage::DynamicArpeggiator;

    /** A slot whose arpeggiators play into target (not owned; it outlives the
        slot); with targetFlag set an arpeggiator starts following its
        channel as soon as it is made. */
    DynamicArpeggiator(const std::string& name, ArpeggiatorTarget& target, bool targetFlag = false);
    ~DynamicArpeggiator() override;

    /** Adds "Type" ("Arpeggiator Type", "Off") and the "Off" arpeggiator. */
    void initialiseType();

    ArpeggiatorTarget& getTarget() const { return target; }
    bool getTargetFlag() const { return targetFlag; }
    /** The current arpeggiator; null before initialiseType. */
    ArpeggiatorSlotBase* getSlot() const { return getTypedObject(); }
    /** Whether the arpeggiator is on: "Standard" with "Enable" set. */
    bool isOn() const;

    ArpeggiatorSlotBase* createObjectForType(DynamicArpeggiatorType type) override;

    /** Nothing for "Off"; for "Standard" the case arpeggiator_standard with
        the arpeggiator's settings. */
    void writeToMessage(Message& message) const override;
    /** "Type" from the one-of case (without undo), then the settings of a
        "Standard" arpeggiator. */
    void readFromMessage(const Message& message) override;

    // --- Run time: forwarded to the current arpeggiator ------------------------------
    void processBlock()
    {
        if (ArpeggiatorSlotBase* slot = getSlot())
            slot->processBlock();
    }
    /** True (the owner plays the message) without an arpeggiator. */
    bool handleMidiEvent(const MidiMessage& message)
    {
        ArpeggiatorSlotBase* slot = getSlot();
        return slot == nullptr || slot->handleMidiEvent(message);
    }
    void reset()
    {
        if (ArpeggiatorSlotBase* slot = getSlot())
            slot->reset();
    }
    void clearHeldNotes()
    {
        if (ArpeggiatorSlotBase* slot = getSlot())
            slot->clearHeldNotes();
    }
    void resetEngine()
    {
        if (ArpeggiatorSlotBase* slot = getSlot())
            slot->resetEngine();
    }
    void restartEngine()
    {
        if (ArpeggiatorSlotBase* slot = getSlot())
            slot->restartEngine();
    }
    /** Also makes an arpeggiator chosen later, while the channel is
        followed, follow it from the start. */
    void startChannelMode()
    {
        following.store(true);
        if (ArpeggiatorSlotBase* slot = getSlot())
            slot->startChannelMode();
    }
    void stopChannelMode()
    {
        following.store(false);
        if (ArpeggiatorSlotBase* slot = getSlot())
            slot->stopChannelMode();
    }
    bool isEngineRunning() const
    {
        const ArpeggiatorSlotBase* slot = getSlot();
        return slot != nullptr && slot->isEngineRunning();
    }
    void updateChannelValues()
    {
        if (ArpeggiatorSlotBase* slot = getSlot())
            slot->updateChannelValues();
    }
    /** The released query of the current arpeggiator; true without one. */
    bool isIdle() const
    {
        const ArpeggiatorSlotBase* slot = getSlot();
        return slot == nullptr || slot->isIdle();
    }

private:
    ArpeggiatorTarget& target;
    const bool targetFlag;
    /** Between startChannelMode and stopChannelMode. */
    std::atomic<bool> following{false};
};

} // namespace Calypter
