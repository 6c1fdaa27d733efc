/*
 * Builds the descriptor objects that the NamedDescriptors accessors hand out, one static object
 * inside each accessor. A caller gets a reference to that object, so repeated calls yield the same
 * address and the caller has nothing to delete. The accessors take no arguments and keep no other
 * state; what sets one object apart from the next is its class and its constructor arguments. An
 * initialiser at the end calls them one after another, which fixes their construction order unless
 * other start-up code asks for one earlier.
 */
#include "Engine/EngineDescriptorInstances.h"

#include "Context/SoundTransitionLock.h"
#include "Thread/VoiceRandomSeed.h"

namespace Calypter
{
namespace NamedDescriptors
{

// Function-local statics, built all at once before the program's entry by
// the list at the end of the file, in its order.

// --- System preferences ------------------------------------------------------

AutoPowerOffParameterDescriptor& autoPowerOffTime()
{
    // The first call constructs the object and later calls skip the constructor. The language
    // makes this thread-safe: a second thread arriving during construction waits until it has
    // finished. The other accessors follow the same pattern.
    static AutoPowerOffParameterDescriptor descriptor("Auto Power Off Time");
    return descriptor;
}

AftertouchCurveParameterDescriptor& aftertouchCurve()
{
    static AftertouchCurveParameterDescriptor descriptor("Aftertouch Curve");
    return descriptor;
}

AftertouchSourceParameterDescriptor& aftertouchSource()
{
    // The name is the system's own, letters as they stand.
    static AftertouchSourceParameterDescriptor descriptor("Aftertouch CSourceurve");
    return descriptor;
}

MasterTuneParameterDescriptor& masterTune()
{
    static MasterTuneParameterDescriptor descriptor("Master Tune");
    return descriptor;
}

MidiClockSourceParameterDescriptor& midiClockSource()
{
    static MidiClockSourceParameterDescriptor descriptor("Midi Clock Source");
    return descriptor;
}

MidiConvertPositionParameterDescriptor& convertPosition()
{
    static MidiConvertPositionParameterDescriptor descriptor("Convert Position");
    return descriptor;
}

PatchProgPerfScaleTransposeParameterDescriptor& patchProgPerfTranspose()
{
    static PatchProgPerfScaleTransposeParameterDescriptor descriptor("Patch/Prog/Perf Transpose");
    return descriptor;
}

USBGadgetModeParameterDescriptor& usbGadgetMode()
{
    static USBGadgetModeParameterDescriptor descriptor("USB Gadget Mode");
    return descriptor;
}

VelocityCurveParameterDescriptor& velocityCurve()
{
    static VelocityCurveParameterDescriptor descriptor("Velocity Curve");
    return descriptor;
}

// --- Debug settings ----------------------------------------------------------

KeyboardTypeParameterDescriptor& keyboardType()
{
    static KeyboardTypeParameterDescriptor descriptor("Keyboard Type");
    return descriptor;
}

// Shares its descriptor class with cpuTemperatureMeter() but holds its own object under its own
// name, so a change to that class affects both.
CpuTemperatureMeterParameterDescriptor& cpuTempStealThreshold()
{
    static CpuTemperatureMeterParameterDescriptor descriptor("CPU Temp Steal Threshold");
    return descriptor;
}

// --- System meters -----------------------------------------------------------

CpuUsageMeterParameterDescriptor& cpuUsageMeter()
{
    static CpuUsageMeterParameterDescriptor descriptor("Cpu Usage Meter", 1);
    return descriptor;
}

CpuUsageMeterParameterDescriptor& secondCpuUsageMeter()
{
    // Same class, name and number as in cpuUsageMeter(), yet a separate object. Code that has to
    // tell the two apart must compare addresses, since the name does not distinguish them.
    static CpuUsageMeterParameterDescriptor descriptor("Cpu Usage Meter", 1);
    return descriptor;
}

CpuTemperatureMeterParameterDescriptor& cpuTemperatureMeter()
{
    static CpuTemperatureMeterParameterDescriptor descriptor("Cpu Temperature Meter");
    return descriptor;
}

SlotAllocatorMeterParameterDescriptor& effectSlotMeter()
{
    // The three slot meters share one class and differ in name, number and label: 136 goes with
    // "effects" here, 36 with "mixer channels" and 320 with "patches" below.
    static SlotAllocatorMeterParameterDescriptor descriptor("Effect Slot Meter", 136, "effects");
    return descriptor;
}

SlotAllocatorMeterParameterDescriptor& mixerChannelsMeter()
{
    static SlotAllocatorMeterParameterDescriptor descriptor("Mixer Channels Meter", 36, "mixer channels");
    return descriptor;
}

SlotAllocatorMeterParameterDescriptor& patchSlotMeter()
{
    static SlotAllocatorMeterParameterDescriptor descriptor("Patch Slot Meter", 320, "patches");
    return descriptor;
}

StreamingBufferCountMeterParameterDescriptor& streamingBufferMeter()
{
    static StreamingBufferCountMeterParameterDescriptor descriptor("Streaming Buffer Meter");
    return descriptor;
}

VoiceCountMeterParameterDescriptor& voiceCountMeter()
{
    static VoiceCountMeterParameterDescriptor descriptor("Voice Count Meter");
    return descriptor;
}

OrvaneEquivalentVoiceCountMeterParameterDescriptor& orvaneEquivalentVoiceCountMeter()
{
    static OrvaneEquivalentVoiceCountMeterParameterDescriptor descriptor("Orvane Equivalent Voice Count Meter");
    return descriptor;
}

VoiceVectorCountMeterParameterDescriptor& voiceVectorCountMeter()
{
    static VoiceVectorCountMeterParameterDescriptor descriptor("Voice Vector Count Meter");
    return descriptor;
}

DiskThroughputMeterParameterDescriptor& diskThroughputMeter()
{
    static DiskThroughputMeterParameterDescriptor descriptor("Disk Throughput Meter", 150000000);
    return descriptor;
}

AvailableStorageMeterParameterDescriptor& availableStorageMeter()
{
    static AvailableStorageMeterParameterDescriptor descriptor("Available Storage Meter");
    return descriptor;
}

// --- Test-signal generator ---------------------------------------------------

FrequencyParameterDescriptor& testSignalGeneratorFrequency()
{
    static FrequencyParameterDescriptor descriptor("Test Signal Generator Frequency", 10.0f, 24000.0f, false);
    return descriptor;
}

namespace
{
// Nothing reads this constant, hence the attribute; it exists so that its initialiser runs the
// lambda. An accessor left out of the list would still work, but would construct its object at its
// first call, on whichever thread made it. The language does not fix the order of dynamic
// initialisation between source files, so a constructor run from here cannot count on another
// file's namespace-scope objects being ready.
[[maybe_unused]] const bool builtAtStartUp = [] {
    autoPowerOffTime();
    aftertouchCurve();
    aftertouchSource();
    masterTune();
    midiClockSource();
    convertPosition();
    patchProgPerfTranspose();
    usbGadgetMode();
    velocityCurve();
    keyboardType();
    cpuTempStealThreshold();
    cpuUsageMeter();
    secondCpuUsageMeter();
    cpuTemperatureMeter();
    effectSlotMeter();
    mixerChannelsMeter();
    patchSlotMeter();
    streamingBufferMeter();
    voiceCountMeter();
    orvaneEquivalentVoiceCountMeter();
    voiceVectorCountMeter();
    diskThroughputMeter();
    availableStorageMeter();
    testSignalGeneratorFrequency();
    // The run-time statics of the voices, made before the program's entry too.
    getSoundTransitionLock();
    VoiceRandomSeed::get();
    // The value carries no information; the lambda needs a result to initialise the constant with.
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
