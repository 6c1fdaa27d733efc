#pragma once

#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/TableStringListParameterDescriptor.h"

#include <array>

namespace Calypter
{

/** The voice model of a program patch: a string list over the voice-model
    manager's list (its maximum follows the list), showing the model's name
    and stored as the model's UUID. An index outside the list shows the empty
    text and stores the null UUID; a UUID that no model has reads back as 0.
    Any thread, once the list is set up. */
class ParameterDescriptorPatchVoiceType : public IntParameterDescriptor
{
public:
    class StorageConverter : public ParameterStorageConverter
    {
    public:
        ParameterValue convertValueToStorage(const ParameterDescriptor*, const ParameterValue& value) const override;
        /** A stored value that is no UUID reads as 0. */
        ParameterValue convertValueFromStorage(const ParameterDescriptor*, const ParameterValue& stored) const override;
    };

    explicit ParameterDescriptorPatchVoiceType(const char* name);

    ParameterType getType() const override { return TypeStringList; }
    int32_t getMinIntValue() const override { return 0; }
    int32_t getMaxIntValue() const override;
    bool isContinuous() const override { return false; }
    std::string convertValueToText(const ParameterValue& value) const override;
    /** The index of the first model with that name, else 0. */
    ParameterValue convertTextToValue(const std::string& text) const override;

private:
    StorageConverter voiceTypeConverter;
};

/** "Poly", "Mono", stored as 0 and 1. */
class VoiceAssignModeDescriptor : public TableStringListParameterDescriptor<int32_t, int32_t, 2, 0>
{
public:
    static const char* const names[2];
    explicit VoiceAssignModeDescriptor(const char* name);
};

/** "Low", "High", "Last" and, when the duo mode is offered, "Duo"; stored as
    0..3 through one shared table (an unknown number reads as "Last"). */
class MonoPriorityDescriptor : public FixedStringListParameterDescriptor
{
public:
    using StorageConverter = TableMappingStorageConverter<int32_t, int32_t, 4, 2>;

    static const char* const names[4];
    /** count: 4 with "Duo", 3 without. */
    MonoPriorityDescriptor(const char* name, int32_t count);

    static const StorageConverter& getSharedStorageConverter();
};

/** The most notes a program plays at once: 0 ("Dynamic") up to the smaller
    of 64 and the synthesizer's note limit (read on every call). */
class MaxNumNotesDescriptor : public BasicParameterDescriptor
{
public:
    explicit MaxNumNotesDescriptor(const char* name);

    int32_t getMaxIntValue() const override;
    std::string convertValueToText(const ParameterValue& value) const override;
    /** The exact text "Dynamic" reads as 0; others as integers. */
    ParameterValue convertTextToValue(const std::string& text) const override;
};

/** "Multisample Velocity Zone" 1, "Wave Sequence" 12 (the zone's one-of
    cases). */
class ParameterDescriptorVelocityZoneType : public TableStringListParameterDescriptor<int32_t, int32_t, 2, 0>
{
public:
    static const char* const names[2];
    explicit ParameterDescriptorVelocityZoneType(const char* name);
};

/** "Stereo", "Left", "Right" as 0..2. */
class StereoChannelSelectParameterDescriptor : public TableStringListParameterDescriptor<int32_t, int32_t, 3, 0>
{
public:
    static const char* const names[3];
    explicit StereoChannelSelectParameterDescriptor(const char* name);
};

} // namespace Calypter
