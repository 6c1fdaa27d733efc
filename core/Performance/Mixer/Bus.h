#pragma once

#include "Bank/Performance.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/StringParameter.h"
#include "Performance/Mixer/SignalSelectorRegistry.h"

#include <cstdint>

namespace Calypter
{

class BusList;

/** A bus of the mixer: a signal that tracks and effects send to, stored as
    one ZarvProtocolMessage::Performance::Bus. It has a "Name" and the bus
    number it took from its list (-1 without a list or when none was free),
    fixed for its life and given back when it goes.

    It keeps the registry of the mixer signal selectors that pick it;
    when it goes, it detaches them before anything else of it is torn
    down, so either side may go first. */
class Bus : public TypedStorableObjectBase<ZarvProtocolMessage::Performance_Bus, ServerObject>
{
public:
    using Message = ZarvProtocolMessage::Performance_Bus;

    explicit Bus(const std::string& name, BusList* busList = nullptr);
    ~Bus() override;

    /** name = "Name". */
    void writeToMessage(Message& message) const override;
    /** "Name" = name (empty when absent), without undo. */
    void readFromMessage(const Message& message) override;

    int32_t getBusNumber() const { return busNumber; }
    StringParameter& getNameParameter() { return busName; }
    SignalSelectorRegistry& getSignalSelectorRegistry() { return signalSelectors; }

private:
    BusList* busList;
    int32_t busNumber;
    StringParameter busName;
    SignalSelectorRegistry signalSelectors;
};

} // namespace Calypter
