/*
 * Narrows a modulation source choice to one category and names the descriptor after it.
 * setModulationContext has to run first, since it binds the context and sets the category that
 * isValidValue compares with.
 */
#include "Parameter/FilteredModulationSourceParameterDescriptor.h"

#include "Parameter/Modulation/ModulationSource.h"

namespace Calypter
{
namespace
{
const char* const filterNames[FilteredModulationSourceParameterDescriptor::numFilters] = {"Off", "EG", "LFO",
                                                                                          "KeyTrack", "Other"};
} // namespace

FilteredModulationSourceParameterDescriptor::FilteredModulationSourceParameterDescriptor()
    : ModulationSourceParameterDescriptor("")
{
}

const char* FilteredModulationSourceParameterDescriptor::getFilterName(int32_t index)
{
    return index >= 0 && index < numFilters ? filterNames[index] : "";
}

void FilteredModulationSourceParameterDescriptor::setModulationContext(const char* baseName,
                                                                        ModulationContext* context, int32_t index)
{
    ModulationSourceParameterDescriptor::setModulationContext(context);
    filterIndex = index;
    nameText = std::string(baseName != nullptr ? baseName : "") + " " + getFilterName(index);
    // nameText is a member so that the pointer handed over here outlives this call.
    setName(nameText.c_str());
}

bool FilteredModulationSourceParameterDescriptor::isValidValue(const ParameterValue& value) const
{
    if (!value.isInt() || value.toInt() == 0)
        return true;
    // With filter index 2 ("LFO"), an id whose source has category 1 is refused, as is an id that
    // resolves to nothing.
    const ModulationSource* source = resolve(value.toInt());
    return source != nullptr && source->getCategory() == filterIndex;
}

} // namespace Calypter
