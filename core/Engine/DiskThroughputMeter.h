#pragma once

#include "Engine/StreamingManager.h"
#include "Parameter/TimedMeterValue.h"

namespace Calypter
{

/** "Disk Throughput": the bytes that the streaming thread read from disk,
    as bytes per second. Each 250 ms tick publishes four times the bytes
    reported since the last tick.

    bytesRead runs on the streaming thread and adds to the pending value with
    one compare-and-exchange attempt (a lost race drops that report; a
    negative sum is stored as 0). The meter listens to the streaming manager
    it is given (not owned, may be null) from construction and stops
    listening when destroyed, so the manager may outlive it. */
class DiskThroughputMeter : public TimedMeterValue, public StreamingManager::Listener
{
public:
    static constexpr int32_t defaultPeriodMs = 250;

    explicit DiskThroughputMeter(StreamingManager* manager, int32_t periodMs = defaultPeriodMs);
    ~DiskThroughputMeter() override;

    void bytesRead(int32_t bytes) override;
    /** The pending bytes per second: four times the pending value at the
        250 ms period (saturated to the 32-bit range). */
    int32_t readValue() override;

private:
    StreamingManager* const manager;
};

} // namespace Calypter
