#pragma once

#include "Engine/SystemPreferences.pb.h"
#include "Parameter/CentsParameterDescriptorTemplate.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ParameterTextConverter.h"

#include <cstdint>

namespace Calypter
{

/** The engine's keyboard and MIDI settings, one byte each where the
    keyboard code keeps them; the numbers equal the list positions of their
    descriptors below. */
enum VelocityCurve : uint8_t
{
    VelocityCurveHeavy = 0,
    VelocityCurve2 = 1,
    VelocityCurve3 = 2,
    VelocityCurveNormal = 3,
    VelocityCurve5 = 4,
    VelocityCurve6 = 5,
    VelocityCurve7 = 6,
    VelocityCurveLight = 7,
    VelocityCurveWide = 8
};

enum AftertouchCurve : uint8_t
{
    AftertouchCurveHeavy = 0,
    AftertouchCurve2 = 1,
    AftertouchCurveNormal = 2,
    AftertouchCurve4 = 3,
    AftertouchCurveLight = 4,
    AftertouchCurve24Step = 5,
    AftertouchCurve12Step = 6,
    AftertouchCurveRandom = 7
};

enum AftertouchSource : uint8_t
{
    AftertouchSourceOff = 0,
    AftertouchSourceChannel = 1,
    AftertouchSourcePoly = 2,
    AftertouchSourceChannelAndPoly = 3
};

enum MidiClockSource
{
    MidiClockOff = 0,
    MidiClockInternal = 1,
    MidiClockExternal = 2,
    MidiClockAuto = 3
};

enum MidiConvertPosition
{
    MidiConvertPositionPre = 0,
    MidiConvertPositionPost = 1
};

enum PatchProgPerfScaleTranspose
{
    PatchProgPerfScaleTransposeWorksWithinScale = 0,
    PatchProgPerfScaleTransposeTransposesScale = 1
};

enum USBGadgetModes
{
    USBGadgetModeRNDIS = 0,
    USBGadgetModeNCM = 1
};

/** The MIDI protocols of the physics modulator's communication. */
namespace WhirlaPhysicsCommunication
{
enum MidiProtocol : uint8_t
{
    WhirlaPhysicsMidiProtocolNone = 0,
    WhirlaPhysicsMidiProtocol1 = 1,
    WhirlaPhysicsMidiProtocol2A = 2,
    WhirlaPhysicsMidiProtocol2B = 3,
    WhirlaPhysicsMidiProtocol2C = 4,
    WhirlaPhysicsMidiProtocol2D = 5
};
} // namespace WhirlaPhysicsCommunication

// The system preferences' string lists. Each stores its position as the
// number of the wire enumeration of the same name (here the same numbers);
// a stored number that is in no entry reads back as the list's default
// position. Not modulatable; immutable after construction; any thread.

class VelocityCurveParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter : public TableMappingStorageConverter<ZarvProtocolMessage::SystemPreferences_VelocityCurve,
                                                                 VelocityCurve, 9, 3>
    {
    public:
        StorageConverter();
    };

    /** name is not copied (a static text). */
    explicit VelocityCurveParameterDescriptor(const char* name);

    static const char* const names[9];

private:
    StorageConverter converter;
};

class AftertouchCurveParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public TableMappingStorageConverter<ZarvProtocolMessage::SystemPreferences_AftertouchCurve, AftertouchCurve, 8,
                                              2>
    {
    public:
        StorageConverter();
    };

    explicit AftertouchCurveParameterDescriptor(const char* name);

    static const char* const names[8];

private:
    StorageConverter converter;
};

class AftertouchSourceParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public TableMappingStorageConverter<ZarvProtocolMessage::SystemPreferences_AftertouchSource, AftertouchSource,
                                              4, 3>
    {
    public:
        StorageConverter();
    };

    explicit AftertouchSourceParameterDescriptor(const char* name);

    static const char* const names[4];

private:
    StorageConverter converter;
};

class MidiClockSourceParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public TableMappingStorageConverter<ZarvProtocolMessage::SystemPreferences_MidiClockSource, MidiClockSource, 4,
                                              0>
    {
    public:
        StorageConverter();
    };

    explicit MidiClockSourceParameterDescriptor(const char* name);

    static const char* const names[4];

private:
    StorageConverter converter;
};

class MidiConvertPositionParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public TableMappingStorageConverter<ZarvProtocolMessage::SystemPreferences_MidiConvertPosition,
                                              MidiConvertPosition, 2, 0>
    {
    public:
        StorageConverter();
    };

    explicit MidiConvertPositionParameterDescriptor(const char* name);

    static const char* const names[2];

private:
    StorageConverter converter;
};

class PatchProgPerfScaleTransposeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public TableMappingStorageConverter<ZarvProtocolMessage::SystemPreferences_PatchProgPerfScaleTranspose,
                                              PatchProgPerfScaleTranspose, 2, 0>
    {
    public:
        StorageConverter();
    };

    explicit PatchProgPerfScaleTransposeParameterDescriptor(const char* name);

    static const char* const names[2];

private:
    StorageConverter converter;
};

class USBGadgetModeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public TableMappingStorageConverter<ZarvProtocolMessage::SystemPreferences_USBGadgetMode, USBGadgetModes, 2, 1>
    {
    public:
        StorageConverter();
    };

    explicit USBGadgetModeParameterDescriptor(const char* name);

    static const char* const names[2];

private:
    StorageConverter converter;
};

/** The controller assignment of the physics modulator: "None" (never a
    setting's value: the minimum is 1), four controller sets and, when the
    product offers it (six entries), "18-19 + SysEx". Stored as the wire
    protocol number: entry 1..4 as protocol 2A..2D (2..5), entry 5 as
    protocol 1; a stored number in no entry reads back as entry 1. */
class WhirlaPhysicsMidiProtocolParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public TableMappingStorageConverter<ZarvProtocolMessage::SystemPreferences_WhirlaPhysicsMidiProtocol,
                                              WhirlaPhysicsCommunication::MidiProtocol, 6, 1>
    {
    public:
        StorageConverter();
    };

    /** count: 6 with the SysEx protocol, 5 without. name is not copied. */
    WhirlaPhysicsMidiProtocolParameterDescriptor(const char* name, int32_t count);

    static const char* const names[6];

private:
    StorageConverter converter;
};

/** "Disabled" or "4 Hours", stored as the time in minutes: 240 for the
    second entry, 0 for anything else; any stored int above 0 reads back as
    the second entry. */
class AutoPowerOffParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    /** The stored minutes of "4 Hours". */
    static constexpr int32_t fourHoursMinutes = 240;

    explicit AutoPowerOffParameterDescriptor(const char* name);

    ParameterValue convertValueToStorage(const ParameterValue& value) const override;
    ParameterValue convertValueFromStorage(const ParameterValue& stored) const override;

    static const char* const names[2];
};

/** The instrument's master tuning in whole cents, -50..50 (+ shown), stored
    as a float of cents. Its text carries the unit and the frequency of A4,
    so the unit text is empty: "+10 cents (442.55 Hz)". */
class MasterTuneParameterDescriptor : public CentsParameterDescriptorTemplate<1>
{
public:
    /** The cents with "+" before positive values, " cents (", the frequency
        of A4 (440 x 2^(cents/1200), in single precision) with two decimals,
        " Hz)". Reads the leading run of "+-0123456789." as a decimal number,
        rounded; the rest of the text is ignored. */
    class ParameterTextConverter : public DecimalNumberParameterTextConverter
    {
    public:
        ParameterTextConverter() : DecimalNumberParameterTextConverter(1, true) {}
        std::string convertValueToText(int32_t value) const override;
        int32_t convertTextToValue(const std::string& text) const override;
    };

    explicit MasterTuneParameterDescriptor(const char* name);

    std::string getUnitText() const override { return std::string(); }

private:
    ParameterTextConverter tuneTextConverter;
};

} // namespace Calypter
