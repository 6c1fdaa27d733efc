/*
 * Defines the choice lists and number formats behind the system settings, and how each value is
 * turned into its stored form. For most lists a converter table maps the position in the list to
 * the wire enum one to one, with a compile-time check on the last entry. The physics protocol
 * spells its table out, auto power off converts to minutes by hand, and master tune adds its own
 * text form. The name arrays, their counts and the enums must change together.
 */
#include "Engine/SystemPreferencesParameterDescriptors.h"

#include <cmath>
#include <cstdio>

namespace Calypter
{

namespace
{
/** Each engine value i is stored as the wire number i. */
template <class Converter>
void fillIdentity(int32_t* table)
{
    // The bound comes from the converter, so the caller's table must hold at least Converter::size
    // entries.
    for (int i = 0; i < Converter::size; ++i)
        table[i] = i;
}
} // namespace

// --- Velocity curve ----------------------------------------------------------

const char* const VelocityCurveParameterDescriptor::names[9] = {
    "1 (Heavy)", "2", "3", "4 (Normal)", "5", "6", "7", "8 (Light)", "9 (Wide)"};

VelocityCurveParameterDescriptor::StorageConverter::StorageConverter()
{
    // The identity table is right only while the engine enum and the wire enum number their
    // entries alike. Comparing the last pair stops the build when one of them grows without the
    // other.
    static_assert(int(ZarvProtocolMessage::SystemPreferences_VelocityCurve_VELOCITY_CURVE_WIDE) == int(VelocityCurveWide));
    fillIdentity<StorageConverter>(table);
}

// The count passed to the base has to match the names array, and each name's position is the
// engine value: "9 (Wide)" is 8.
VelocityCurveParameterDescriptor::VelocityCurveParameterDescriptor(const char* descriptorName)
    : FixedStringListParameterDescriptor(descriptorName, names, 9)
{
    setStorageConverter(&converter);
}

// --- Aftertouch curve --------------------------------------------------------

const char* const AftertouchCurveParameterDescriptor::names[8] = {
    "1 (Heavy)", "2", "3 (Normal)", "4", "5 (Light)", "6 (24-Step)", "7 (12-Step)", "8 (Random)"};

AftertouchCurveParameterDescriptor::StorageConverter::StorageConverter()
{
    // Random is the last curve, so a curve added after it on one side shifts the end of that enum
    // and needs this check, the names and the table size updated.
    static_assert(int(ZarvProtocolMessage::SystemPreferences_AftertouchCurve_AFTERTOUCH_CURVE_RANDOM) == int(AftertouchCurveRandom));
    fillIdentity<StorageConverter>(table);
}

AftertouchCurveParameterDescriptor::AftertouchCurveParameterDescriptor(const char* descriptorName)
    : FixedStringListParameterDescriptor(descriptorName, names, 8)
{
    setStorageConverter(&converter);
}

// --- Aftertouch source -------------------------------------------------------

const char* const AftertouchSourceParameterDescriptor::names[4] = {"Off", "Channel", "Poly", "Channel+Poly"};

AftertouchSourceParameterDescriptor::StorageConverter::StorageConverter()
{
    // The last entry, position 3, stands for channel and poly aftertouch together; it is a choice
    // of its own and not a bit mask built by the code here.
    static_assert(int(ZarvProtocolMessage::SystemPreferences_AftertouchSource_AFTERTOUCH_SOURCE_CHANNEL_AND_POLY) == int(AftertouchSourceChannelAndPoly));
    fillIdentity<StorageConverter>(table);
}

AftertouchSourceParameterDescriptor::AftertouchSourceParameterDescriptor(const char* descriptorName)
    : FixedStringListParameterDescriptor(descriptorName, names, 4)
{
    setStorageConverter(&converter);
}

// --- MIDI clock source -------------------------------------------------------

const char* const MidiClockSourceParameterDescriptor::names[4] = {"Off", "Internal", "External", "Auto"};

MidiClockSourceParameterDescriptor::StorageConverter::StorageConverter()
{
    // "Auto" is position 3, the value that SystemPreferences uses as its default.
    static_assert(int(ZarvProtocolMessage::SystemPreferences_MidiClockSource_MIDI_CLOCK_AUTO) == int(MidiClockAuto));
    fillIdentity<StorageConverter>(table);
}

MidiClockSourceParameterDescriptor::MidiClockSourceParameterDescriptor(const char* descriptorName)
    : FixedStringListParameterDescriptor(descriptorName, names, 4)
{
    setStorageConverter(&converter);
}

// --- MIDI convert position ---------------------------------------------------

const char* const MidiConvertPositionParameterDescriptor::names[2] = {"Pre-MIDI", "Post-MIDI"};

MidiConvertPositionParameterDescriptor::StorageConverter::StorageConverter()
{
    // SystemPreferences compares the stored value with 1 to detect "Post-MIDI", so the order of
    // these two names is part of its logic.
    static_assert(int(ZarvProtocolMessage::SystemPreferences_MidiConvertPosition_MIDI_CONVERT_POSITION_POST) == int(MidiConvertPositionPost));
    fillIdentity<StorageConverter>(table);
}

MidiConvertPositionParameterDescriptor::MidiConvertPositionParameterDescriptor(const char* descriptorName)
    : FixedStringListParameterDescriptor(descriptorName, names, 2)
{
    setStorageConverter(&converter);
}

// --- Patch/program/performance transpose -------------------------------------

const char* const PatchProgPerfScaleTransposeParameterDescriptor::names[2] = {"Within Scale", "Transposes Scale"};

PatchProgPerfScaleTransposeParameterDescriptor::StorageConverter::StorageConverter()
{
    // Position 0 keeps the transposition within the scale and is the default; position 1 moves the
    // scale too.
    static_assert(int(ZarvProtocolMessage::SystemPreferences_PatchProgPerfScaleTranspose_PATCHPROGPERF_SCALE_TRANSPOSE_TRANSPOSES_SCALE) == int(PatchProgPerfScaleTransposeTransposesScale));
    fillIdentity<StorageConverter>(table);
}

PatchProgPerfScaleTransposeParameterDescriptor::PatchProgPerfScaleTransposeParameterDescriptor(
    const char* descriptorName)
    : FixedStringListParameterDescriptor(descriptorName, names, 2)
{
    setStorageConverter(&converter);
}

// --- USB gadget mode ---------------------------------------------------------

const char* const USBGadgetModeParameterDescriptor::names[2] = {"RNDIS", "NCM"};

USBGadgetModeParameterDescriptor::StorageConverter::StorageConverter()
{
    // This list is the setting's own view of the mode. The preferences pass the chosen value to
    // the platform and read it back from there, not from their message.
    static_assert(int(ZarvProtocolMessage::SystemPreferences_USBGadgetMode_USB_GADGET_MODE_NCM) == int(USBGadgetModeNCM));
    fillIdentity<StorageConverter>(table);
}

USBGadgetModeParameterDescriptor::USBGadgetModeParameterDescriptor(const char* descriptorName)
    : FixedStringListParameterDescriptor(descriptorName, names, 2)
{
    setStorageConverter(&converter);
}

// --- Physics modulator protocol -------------------------------------------------

const char* const WhirlaPhysicsMidiProtocolParameterDescriptor::names[6] = {
    "None", "18-20, 105-110", "18-20, 114-119", "102-110", "111-119", "18-19 + SysEx"};

WhirlaPhysicsMidiProtocolParameterDescriptor::StorageConverter::StorageConverter()
{
    using Wire = ZarvProtocolMessage::SystemPreferences;
    // Written out entry by entry because the list order differs from the wire names: the SysEx
    // assignment, PROTOCOL1 on the wire, stands last at position 5. That lets a shorter list drop
    // it while positions 0 to 4 keep their meaning.
    table[0] = Wire::WHIRLA_PHYSICS_MIDI_PROTOCOL_NONE;
    table[1] = Wire::WHIRLA_PHYSICS_MIDI_PROTOCOL2A;
    table[2] = Wire::WHIRLA_PHYSICS_MIDI_PROTOCOL2B;
    table[3] = Wire::WHIRLA_PHYSICS_MIDI_PROTOCOL2C;
    table[4] = Wire::WHIRLA_PHYSICS_MIDI_PROTOCOL2D;
    table[5] = Wire::WHIRLA_PHYSICS_MIDI_PROTOCOL1;
}

// The count may be smaller than the names array but never larger than its six entries.
// SystemPreferences passes 6 when the product supports the SysEx protocol and 5 otherwise.
WhirlaPhysicsMidiProtocolParameterDescriptor::WhirlaPhysicsMidiProtocolParameterDescriptor(const char* descriptorName,
                                                                                         int32_t count)
    : FixedStringListParameterDescriptor(descriptorName, names, count, nullptr, false, 1)
{
    setStorageConverter(&converter);
}

// --- Auto power off ----------------------------------------------------------

const char* const AutoPowerOffParameterDescriptor::names[2] = {"Disabled", "4 Hours"};

// Sets no table converter, since the stored form is a number of minutes and not a list position;
// the two overrides below do the conversion.
AutoPowerOffParameterDescriptor::AutoPowerOffParameterDescriptor(const char* descriptorName)
    : FixedStringListParameterDescriptor(descriptorName, names, 2)
{
}

ParameterValue AutoPowerOffParameterDescriptor::convertValueToStorage(const ParameterValue& value) const
{
    // Only position 1 stores the four-hour time; every other value stores 0, which means disabled.
    return ParameterValue(intOf(value) == 1 ? fourHoursMinutes : int32_t(0));
}

ParameterValue AutoPowerOffParameterDescriptor::convertValueFromStorage(const ParameterValue& stored) const
{
    // Any positive number of minutes reads as "4 Hours", so a stored 90 selects position 1 and is
    // written back as the four-hour time. Zero and negative numbers read as "Disabled".
    return ParameterValue(intOf(stored) > 0 ? int32_t(1) : int32_t(0));
}

// --- Master tune -------------------------------------------------------------

std::string MasterTuneParameterDescriptor::ParameterTextConverter::convertValueToText(int32_t value) const
{
    // The factor is 1/1200, the inverse of the cents in an octave, applied to A at 440 Hz: 0 cents
    // shows 440.00, 50 shows 452.89 and -50 shows 427.47.
    const float hertz = std::exp2(static_cast<float>(value) * 0.00083333335f) * 440.0f;
    char frequency[64];
    std::snprintf(frequency, sizeof frequency, "%.2f", static_cast<double>(hertz));
    return DecimalNumberParameterTextConverter::convertValueToText(value) + " cents (" + frequency + " Hz)";
}

int32_t MasterTuneParameterDescriptor::ParameterTextConverter::convertTextToValue(const std::string& text) const
{
    // Cuts the text at the first character that can't belong to a number, so the form made above
    // reads back: "-12 cents (436.96 Hz)" becomes "-12" and the frequency is ignored. A text of
    // digits alone gives npos, and substr then keeps all of it. A text that starts with a letter
    // or a space reaches the base converter empty.
    const size_t end = text.find_first_not_of("+-0123456789.");
    return DecimalNumberParameterTextConverter::convertTextToValue(text.substr(0, end));
}

// The range is half a semitone either way, in cents. The text converter set in the body adds the
// frequency to the display and strips it again on input.
MasterTuneParameterDescriptor::MasterTuneParameterDescriptor(const char* descriptorName)
    : CentsParameterDescriptorTemplate<1>(descriptorName, -50.0f, 50.0f, false, true)
{
    setTextConverter(&tuneTextConverter);
}

} // namespace Calypter
