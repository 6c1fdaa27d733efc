/*
 * Supplies the sync switch with its texts and its mapping to wire numbers; both tables follow the
 * order of the SyncSwitch enum and must change together with it.
 */
#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.h"

namespace Calypter
{
namespace BPMParameterDescriptors
{

const char* const SyncSwitchParameterDescriptor::names[3] = {"Off", "System Tempo", "BPM"};

SyncSwitchParameterDescriptor::StorageConverter::StorageConverter()
{
    // System Tempo maps to the wire constant named MIDI.
    table[SyncSwitchOff] = ZarvProtocolMessage::BPMParameter_SyncSwitch_SYNC_SWITCH_OFF;
    table[SyncSwitchSystemTempo] = ZarvProtocolMessage::BPMParameter_SyncSwitch_SYNC_SWITCH_MIDI;
    table[SyncSwitchBPM] = ZarvProtocolMessage::BPMParameter_SyncSwitch_SYNC_SWITCH_BPM;
}

const SyncSwitchParameterDescriptor::StorageConverter& SyncSwitchParameterDescriptor::sharedConverter()
{
    // Built on first use, so it is ready even for descriptors constructed during static
    // initialization.
    static const StorageConverter converter;
    return converter;
}

SyncSwitchParameterDescriptor::SyncSwitchParameterDescriptor(const char* descriptorName, bool modulatable)
    : FixedStringListParameterDescriptor(descriptorName, names, 3, &sharedConverter(), modulatable, 0)
{
}

} // namespace BPMParameterDescriptors
} // namespace Calypter
