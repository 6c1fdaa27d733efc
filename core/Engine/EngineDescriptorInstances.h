#pragma once

#include "Engine/FrequencyParameterDescriptor.h"
#include "Engine/KeyboardTypeParameterDescriptor.h"
#include "Engine/MeterParameterDescriptors.h"
#include "Engine/SystemPreferencesParameterDescriptors.h"

namespace Calypter
{

/** The named instances of the engine's descriptor classes (the rules of
    NamedDescriptors in Parameter/ParameterDescriptorInstances.h apply). */
namespace NamedDescriptors
{

// System preferences.
AutoPowerOffParameterDescriptor& autoPowerOffTime();                            // "Auto Power Off Time"
AftertouchCurveParameterDescriptor& aftertouchCurve();                          // "Aftertouch Curve"
AftertouchSourceParameterDescriptor& aftertouchSource();                        // "Aftertouch CSourceurve"
MasterTuneParameterDescriptor& masterTune();                                    // "Master Tune"
MidiClockSourceParameterDescriptor& midiClockSource();                          // "Midi Clock Source"
MidiConvertPositionParameterDescriptor& convertPosition();                      // "Convert Position"
PatchProgPerfScaleTransposeParameterDescriptor& patchProgPerfTranspose();       // "Patch/Prog/Perf Transpose"
USBGadgetModeParameterDescriptor& usbGadgetMode();                              // "USB Gadget Mode"
VelocityCurveParameterDescriptor& velocityCurve();                              // "Velocity Curve"

// Debug settings.
KeyboardTypeParameterDescriptor& keyboardType();                                // "Keyboard Type"
CpuTemperatureMeterParameterDescriptor& cpuTempStealThreshold();                // "CPU Temp Steal Threshold"

// System meters (a second "Cpu Usage Meter" exists that no meter uses).
CpuUsageMeterParameterDescriptor& cpuUsageMeter();                              // "Cpu Usage Meter"
CpuUsageMeterParameterDescriptor& secondCpuUsageMeter();                        // "Cpu Usage Meter"
CpuTemperatureMeterParameterDescriptor& cpuTemperatureMeter();                  // "Cpu Temperature Meter"
SlotAllocatorMeterParameterDescriptor& effectSlotMeter();                       // "Effect Slot Meter"
SlotAllocatorMeterParameterDescriptor& mixerChannelsMeter();                    // "Mixer Channels Meter"
SlotAllocatorMeterParameterDescriptor& patchSlotMeter();                        // "Patch Slot Meter"
StreamingBufferCountMeterParameterDescriptor& streamingBufferMeter();           // "Streaming Buffer Meter"
VoiceCountMeterParameterDescriptor& voiceCountMeter();                          // "Voice Count Meter"
OrvaneEquivalentVoiceCountMeterParameterDescriptor& orvaneEquivalentVoiceCountMeter(); // "Orvane Equivalent Voice Count Meter"
VoiceVectorCountMeterParameterDescriptor& voiceVectorCountMeter();              // "Voice Vector Count Meter"
DiskThroughputMeterParameterDescriptor& diskThroughputMeter();                  // "Disk Throughput Meter"
AvailableStorageMeterParameterDescriptor& availableStorageMeter();              // "Available Storage Meter"

// Test-signal generator.
FrequencyParameterDescriptor& testSignalGeneratorFrequency();                   // "Test Signal Generator Frequency"

} // namespace NamedDescriptors
} // namespace Calypter
