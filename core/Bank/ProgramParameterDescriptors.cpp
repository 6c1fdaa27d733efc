/*
 * Converts program parameters between the number they hold, the text they show and the form that
 * is saved. The voice type is an index into the voice-model manager's list, and the manager is
 * asked anew on each call, so range, names and UUIDs follow that list. The other descriptors give
 * their base class fixed names or limits; the note limit also overrides the text of 0 and asks the
 * synthesizer for its maximum. Where a name table has a number table beside it, the two are paired
 * by position and must be changed together.
 */
#include "Bank/ProgramParameterDescriptors.h"

#include "Context/SynthLimits.h"
#include "Parameter/ParameterTextConverter.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"

#include <algorithm>

namespace Calypter
{

// --- Patch voice type ------------------------------------------------------------

namespace
{
VoiceModelManager& voiceModels()
{
    return *VoiceModelManager::getInstance();
}
} // namespace

// Saving the UUID instead of the index lets a saved program find its model again after the list
// has been reordered or extended.
ParameterValue ParameterDescriptorPatchVoiceType::StorageConverter::convertValueToStorage(
    const ParameterDescriptor*, const ParameterValue& value) const
{
    const int32_t index = ParameterDescriptor::intOf(value);
    if (index < 0 || index >= voiceModels().getNumVoiceModels())
        return ParameterValue(Poco::UUID::null());
    return ParameterValue(voiceModels().getVoiceModel(index).getUuid());
}

ParameterValue ParameterDescriptorPatchVoiceType::StorageConverter::convertValueFromStorage(
    const ParameterDescriptor*, const ParameterValue& stored) const
{
    if (!stored.isUuid())
        return ParameterValue(int32_t(0));
    const Poco::UUID uuid = stored.getUuid();
    VoiceModelManager& models = voiceModels();
    // An out-of-range index does not survive a round trip: with five models, index 7 is saved as
    // the null UUID, which matches no ordinary model here and comes back as 0.
    for (int32_t i = 0; i < models.getNumVoiceModels(); ++i)
        if (models.getVoiceModel(i).getUuid() == uuid)
            return ParameterValue(i);
    return ParameterValue(int32_t(0));
}

ParameterDescriptorPatchVoiceType::ParameterDescriptorPatchVoiceType(const char* descriptorName)
    : IntParameterDescriptor(descriptorName)
{
    setStorageConverter(&voiceTypeConverter);
}

int32_t ParameterDescriptorPatchVoiceType::getMaxIntValue() const
{
    return voiceModels().getNumVoiceModels() - 1;
}

std::string ParameterDescriptorPatchVoiceType::convertValueToText(const ParameterValue& value) const
{
    const int32_t index = intOf(value);
    // The type check makes a non-integer value show the empty text, whatever number intOf made of
    // it.
    if (!value.isInt() || index < 0 || index >= voiceModels().getNumVoiceModels())
        return std::string();
    return voiceModels().getVoiceModel(index).getName();
}

ParameterValue ParameterDescriptorPatchVoiceType::convertTextToValue(const std::string& text) const
{
    VoiceModelManager& models = voiceModels();
    // If models 2 and 4 share a name, the text of model 4 reads back as 2, so text is a weaker key
    // than the stored UUID.
    for (int32_t i = 0; i < models.getNumVoiceModels(); ++i)
        if (models.getVoiceModel(i).getName() == text)
            return ParameterValue(i);
    return ParameterValue(int32_t(0));
}

// --- Voice assignment ------------------------------------------------------------

const char* const VoiceAssignModeDescriptor::names[2] = {"Poly", "Mono"};

VoiceAssignModeDescriptor::VoiceAssignModeDescriptor(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1})
{
}

// The positions follow VoiceAssignmentSettings::MonoPriority. "Duo" has to stay last, because a
// count of 3 cuts off the end of the list.
const char* const MonoPriorityDescriptor::names[4] = {"Low", "High", "Last", "Duo"};

const MonoPriorityDescriptor::StorageConverter& MonoPriorityDescriptor::getSharedStorageConverter()
{
    // The local type exists only to fill the inherited table in its constructor, with each number
    // mapped to itself.
    struct Table : StorageConverter
    {
        Table()
        {
            for (int i = 0; i < size; ++i)
                table[i] = i;
        }
    };
    static const Table converter;
    return converter;
}

// Clamping keeps the count within the four names: 0 becomes 1 and 9 becomes 4.
MonoPriorityDescriptor::MonoPriorityDescriptor(const char* descriptorName, int32_t count)
    : FixedStringListParameterDescriptor(descriptorName, names, std::clamp<int32_t>(count, 1, 4),
                                         &getSharedStorageConverter())
{
}

MaxNumNotesDescriptor::MaxNumNotesDescriptor(const char* descriptorName)
    : BasicParameterDescriptor(descriptorName, 0, 64, nullptr, TypeNumericInt, nullptr, false, false)
{
}

int32_t MaxNumNotesDescriptor::getMaxIntValue() const
{
    // A synthesizer limit of 48 gives 48, and a limit of 200 gives 64.
    return std::min<int32_t>(64, SynthLimits::getMaxNumNotes());
}

std::string MaxNumNotesDescriptor::convertValueToText(const ParameterValue& value) const
{
    // Clipping comes first, so a value below the range, such as -3, also shows as "Dynamic".
    if (intOf(clipped(value)) == 0)
        return "Dynamic";
    return BasicParameterDescriptor::convertValueToText(value);
}

ParameterValue MaxNumNotesDescriptor::convertTextToValue(const std::string& text) const
{
    if (text == "Dynamic")
        return ParameterValue(int32_t(0));
    return BasicParameterDescriptor::convertTextToValue(text);
}

// --- Multisample zones -----------------------------------------------------------

const char* const ParameterDescriptorVelocityZoneType::names[2] = {"Multisample Velocity Zone", "Wave Sequence"};

// Here the numbers differ from the list positions: position 0 goes with 1 and position 1 with 12.
ParameterDescriptorVelocityZoneType::ParameterDescriptorVelocityZoneType(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {1, 12})
{
}

const char* const StereoChannelSelectParameterDescriptor::names[3] = {"Stereo", "Left", "Right"};

StereoChannelSelectParameterDescriptor::StereoChannelSelectParameterDescriptor(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 2})
{
}

} // namespace Calypter
