#pragma once

#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/TableStringListParameterDescriptor.h"

#include <array>
#include <string>

namespace Calypter
{

/** The kinds of a modulator slot, stored as the case numbers of the
    modulator's type (0 = no case, "Vector EG" 71); an unknown number reads
    as "Off". */
class ParameterDescriptorModulatorTypeBase : public TableStringListParameterDescriptor<int32_t, int32_t, 11, 0>
{
public:
    static const char* const names[11];
    static const std::array<int32_t, 11> caseNumbers;
    explicit ParameterDescriptorModulatorTypeBase(const char* name);
};

/** "Voice Modulator Type": the type of a voice's modulator. */
class ParameterDescriptorVoiceModulatorType : public ParameterDescriptorModulatorTypeBase
{
public:
    using ParameterDescriptorModulatorTypeBase::ParameterDescriptorModulatorTypeBase;
};

/** "Common Modulator Type": the type of a performance's modulator. */
class ParameterDescriptorCommonModulatorType : public ParameterDescriptorModulatorTypeBase
{
public:
    using ParameterDescriptorModulatorTypeBase::ParameterDescriptorModulatorTypeBase;
};

/** A key-track slope in hundredths, "+" before positive values; the ends of
    the range are "-Inf" and "+Inf". Coarse step 100. */
class KeyTrackSlopeParameterDescriptor : public ScaledValueParameterDescriptor<100>
{
public:
    /** Range -maximum..maximum in shown units. */
    KeyTrackSlopeParameterDescriptor(const char* name, float maximum)
        : ScaledValueParameterDescriptor<100>(name, -maximum, maximum, false, true)
    {
    }
    std::string convertValueToText(const ParameterValue& value) const override;
};

/** A setting of a modulation process: a string list of N names whose
    values show their names (an int outside them the empty text, a value
    that is no int the first name) and whose text reads back as a plain
    integer. Stored through its table (an unknown number reads as 0). */
template <int N>
class ModulationProcessListParameterDescriptor : public BasicParameterDescriptor
{
public:
    class StorageConverter : public TableMappingStorageConverter<int32_t, int32_t, N, 0>
    {
    public:
        explicit StorageConverter(const std::array<int32_t, N>& entries)
        {
            for (int i = 0; i < N; ++i)
                this->table[i] = entries[i];
        }
    };

    ModulationProcessListParameterDescriptor(const char* name, const char* const* valueNames,
                                             const std::array<int32_t, N>& table)
        : BasicParameterDescriptor(name, 0, N - 1, nullptr, TypeStringList, nullptr, false, true),
          names(valueNames), converter(table)
    {
        setStorageConverter(&converter);
    }

    std::string convertValueToText(const ParameterValue& value) const override
    {
        if (!value.isInt())
            return names[0];
        const int32_t index = value.toInt();
        return index >= 0 && index < N ? std::string(names[index]) : std::string();
    }

private:
    const char* const* names;
    StorageConverter converter;
};

class ModulationProcessTypeParameterDescriptor : public ModulationProcessListParameterDescriptor<8>
{
public:
    static const char* const names[8];
    explicit ModulationProcessTypeParameterDescriptor(const char* name);
};

class GateControlSourceModeParameterDescriptor : public ModulationProcessListParameterDescriptor<2>
{
public:
    static const char* const names[2];
    explicit GateControlSourceModeParameterDescriptor(const char* name);
};

class GateOutputModeParameterDescriptor : public ModulationProcessListParameterDescriptor<3>
{
public:
    static const char* const names[3];
    explicit GateOutputModeParameterDescriptor(const char* name);
};

class ShapeModeParameterDescriptor : public ModulationProcessListParameterDescriptor<2>
{
public:
    static const char* const names[2];
    explicit ShapeModeParameterDescriptor(const char* name);
};

/** The note table multiplies its stored values by this. */
inline constexpr float noteTableValueScale = 1.0f / 10000.0f;

} // namespace Calypter
