/*
 * Forwards to BasicParameterDescriptor with the type fixed to TypeNumericInt; the null after the
 * type leaves callers no choice of storage, so the number is stored as itself.
 */
#include "Parameter/IntegerParameterDescriptor.h"

namespace Calypter
{

IntegerParameterDescriptor::IntegerParameterDescriptor(const char* descriptorName, int32_t minimum, int32_t maximum,
                                                       const ParameterTextConverter* textConverter, bool modulatable,
                                                       bool continuous)
    : BasicParameterDescriptor(descriptorName, minimum, maximum, textConverter, TypeNumericInt, nullptr, modulatable,
                               continuous)
{
}

} // namespace Calypter
