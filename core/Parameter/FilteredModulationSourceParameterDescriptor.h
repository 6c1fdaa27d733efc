#pragma once

#include "Parameter/ModulationSourceParameterDescriptor.h"

#include <string>

namespace Calypter
{

/** The source choice of a context restricted to one source category ("Off",
    "EG", "LFO", "KeyTrack", "Other"): the selectors of modulators that take
    only, say, an LFO use it. Named after the context's source descriptor, a
    blank and the category's name. */
class FilteredModulationSourceParameterDescriptor : public ModulationSourceParameterDescriptor
{
public:
    static constexpr int32_t numFilters = 5;

    /** Empty name, filter index -1, no context. */
    FilteredModulationSourceParameterDescriptor();

    /** Binds to the context as the base class does, then takes the filter
        index (a category, 0 to 4) and the name "<baseName> <category name>".
        Called while the context is built, before the descriptor is shared. */
    void setModulationContext(const char* baseName, ModulationContext* context, int32_t filterIndex);

    int32_t getFilterIndex() const { return filterIndex; }

    /** Non-integers and id 0 are valid; any other id when it resolves to a
        source of the filter's category. */
    bool isValidValue(const ParameterValue& value) const override;

    /** The name of a category, 0 to 4; "" for any other number. */
    static const char* getFilterName(int32_t filterIndex);

private:
    int32_t filterIndex = -1;
    std::string nameText;
};

} // namespace Calypter
