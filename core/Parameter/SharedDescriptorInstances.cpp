#include "Parameter/NamedDescriptors.h"

namespace Calypter
{
namespace NamedDescriptors
{
namespace
{
// The general-purpose instances, made before the program's entry wherever
// named instances are linked.
[[maybe_unused]] const bool builtAtStartUp = [] {
    percentHundredthsSigned();
    percentSigned();
    percentTenthsSigned();
    percentHundredthsSignedNonModulatable();
    percentSignedNonModulatable();
    percentTenthsSignedNonModulatable();
    percentHundredthsUnsigned();
    percentUnsigned();
    percentTenthsUnsigned();
    percentHundredthsUnsignedNonModulatable();
    percentUnsignedNonModulatable();
    percentTenthsUnsignedNonModulatable();
    nameString();
    objectId();
    boolModulatable();
    boolNonModulatable();
    return true;
}();
} // namespace
} // namespace NamedDescriptors
} // namespace Calypter
