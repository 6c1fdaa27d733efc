#pragma once

#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.pb.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Calypter
{
namespace BPMParameterDescriptors
{

/** How a tempo setting follows a clock. */
enum SyncSwitch
{
    SyncSwitchOff = 0,
    SyncSwitchSystemTempo = 1,
    SyncSwitchBPM = 2
};

/** A tempo in hundredths of a beat per minute, shown with two decimals. */
class BPMParameterDescriptor : public ScaledValueParameterDescriptor<100>
{
public:
    BPMParameterDescriptor(const char* name, float minimumBpm, float maximumBpm, bool modulatable = false,
                           bool continuous = true)
        : ScaledValueParameterDescriptor<100>(name, minimumBpm, maximumBpm, modulatable, continuous)
    {
    }
    std::string getUnitText() const override { return "bpm"; }
    int32_t getCoarseStepSize() const override { return 100; }
};

/** "Off", "System Tempo" or "BPM", stored as the wire's sync switch numbers. */
class SyncSwitchParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter : public TableMappingStorageConverter<ZarvProtocolMessage::BPMParameter_SyncSwitch,
                                                                 SyncSwitch, 3, 0>
    {
    public:
        StorageConverter();
    };

    explicit SyncSwitchParameterDescriptor(const char* name, bool modulatable = false);

    static const char* const names[3];

private:
    /** One converter shared by every sync switch; it holds only its table. */
    static const StorageConverter& sharedConverter();
};

/** A plain count. */
class TimesParameterDescriptor : public ScaledValueParameterDescriptor<1>
{
public:
    TimesParameterDescriptor(const char* name, float minimum, float maximum, bool modulatable = false,
                             bool continuous = true)
        : ScaledValueParameterDescriptor<1>(name, minimum, maximum, modulatable, continuous)
    {
    }
};

} // namespace BPMParameterDescriptors
} // namespace Calypter
