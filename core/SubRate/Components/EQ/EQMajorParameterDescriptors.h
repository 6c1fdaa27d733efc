#pragma once

#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Calypter
{
namespace EQMajorParameterDescriptors
{

/** The Q factor of an equaliser band in tenths, shown with one decimal and
    no unit, stored as a float of the factor. Continuous; coarse steps of 1.0;
    a modulatable one owns its modulation intensity. */
class QParameterDescriptor : public ScaledValueParameterDescriptor<10>
{
public:
    /** name is not copied (a static text); "+" is shown when minimum is below 0. */
    QParameterDescriptor(const char* name, float minimum, float maximum, bool modulatable)
        : ScaledValueParameterDescriptor<10>(name, minimum, maximum, modulatable, true)
    {
    }
};

} // namespace EQMajorParameterDescriptors
} // namespace Calypter
