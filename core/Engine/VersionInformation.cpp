/*
 * Publishes two fixed texts as read-only child parameters, both built from the same constant when
 * the object is constructed.
 */
#include "Engine/VersionInformation.h"

#include "Parameter/NamedDescriptors.h"
#include "Parameter/ReadOnlyStringParameter.h"
#include "Parameter/StringParameterDescriptor.h"

#include <string>

namespace Calypter
{

VersionInformation::VersionInformation()
    : ServerObject("Version"),
      version(std::make_unique<ReadOnlyStringParameter>()),
      builder(std::make_unique<ReadOnlyStringParameter>())
{
    const std::string unknown(unknownText);
    addParameter(version.get(), "Version", &NamedDescriptors::nameString(), ParameterValue(unknown), 1);
    addParameter(builder.get(), "Builder", &NamedDescriptors::nameString(), ParameterValue(unknown + "@" + unknown),
                 1);
}

VersionInformation::~VersionInformation()
{
    // Empties the child list while the unique_ptr members still hold the parameters, as they are
    // destroyed right after this body.
    removeChildren(0, getNumChildren(), false);
}

} // namespace Calypter
