#pragma once

#include "Bank/Arpeggiator.pb.h"
#include "Object/ServerObject.h"
#include "Parameter/IntParameter.h"

namespace Calypter
{

/** The keys and velocities an arpeggiator takes ("Scan Zone"): "Key
    Bottom", "Key Top", "Velocity Bottom", "Velocity Top". Edit side; the
    arpeggiator's tick reads the values. */
class ArpeggiatorScanZoneParams : public ServerObject
{
public:
    using Message = ZarvProtocolMessage::ArpeggiatorScanZoneParams;

    ArpeggiatorScanZoneParams();
    ~ArpeggiatorScanZoneParams() override;

    void writeToMessage(Message& message) const;
    /** Absent fields read as their message defaults. */
    void readFromMessage(const Message& message);

    IntParameter& getKeyBottom() { return keyBottom; }
    IntParameter& getKeyTop() { return keyTop; }
    IntParameter& getVelocityBottom() { return velocityBottom; }
    IntParameter& getVelocityTop() { return velocityTop; }
    const IntParameter& getKeyBottom() const { return keyBottom; }
    const IntParameter& getKeyTop() const { return keyTop; }
    const IntParameter& getVelocityBottom() const { return velocityBottom; }
    const IntParameter& getVelocityTop() const { return velocityTop; }

private:
    IntParameter keyBottom;
    IntParameter keyTop;
    IntParameter velocityBottom;
    IntParameter velocityTop;
};

} // namespace Calypter
