/*
 * Builds the shared descriptors behind accessor functions, each holding one heap object through a
 * function-local static pointer. A call from another file's static initialiser therefore works
 * whatever the initialisation order, and repeated calls return the same object. The name string
 * needs a setup step after construction, so it is written out by hand; the others come from one
 * macro.
 */
#include "Parameter/NamedDescriptors.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/ObjectIdParameterDescriptor.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "Parameter/StringParameterDescriptor.h"

namespace Calypter
{
namespace NamedDescriptors
{

NameStringParameterDescriptor& nameString()
{
    // The length limit is set inside the initialiser, so no caller can receive the descriptor
    // before the limit is in place. The language runs this initialiser once, even when several
    // threads make the first call together. Only the pointer is static, so nothing deletes the
    // object at exit.
    static NameStringParameterDescriptor* const descriptor = [] {
        auto* made = new NameStringParameterDescriptor("Name String");
        made->setMaxTextLength(nameStringMaxLength);
        return made;
    }();
    return *descriptor;
}

// Made on first use and kept for the whole run (see the header).
#define CALYPTER_LASTING_INSTANCE(Class, accessor, ...)                                                                \
    Class& accessor()                                                                                                  \
    {                                                                                                                  \
        static Class* const descriptor = new Class(__VA_ARGS__);                                                       \
        return *descriptor;                                                                                            \
    }

// The arguments after the accessor go unchanged to the constructor: first the name, then for the
// percent classes the lower and upper bound, and last the modulatable flag where there is one.
// Both Bool descriptors have their own names, but each percent pair shares one: percentSigned and
// percentSignedNonModulatable are both "Percent Signed" and differ only in the flag. The name
// alone therefore does not tell such a pair apart; choose by accessor.
CALYPTER_LASTING_INSTANCE(ObjectIdParameterDescriptor, objectId, "Object ID")
CALYPTER_LASTING_INSTANCE(BoolParameterDescriptor, boolModulatable, "Bool Modulatable", true)
CALYPTER_LASTING_INSTANCE(BoolParameterDescriptor, boolNonModulatable, "Bool Non-Modulatable", false)

CALYPTER_LASTING_INSTANCE(PercentParameterDescriptor, percentSigned, "Percent Signed", -100.0f, 100.0f, true)
CALYPTER_LASTING_INSTANCE(PercentParameterDescriptor, percentSignedNonModulatable, "Percent Signed", -100.0f, 100.0f,
                          false)
CALYPTER_LASTING_INSTANCE(PercentParameterDescriptor, percentUnsigned, "Percent Unsigned", 0.0f, 100.0f, true)
CALYPTER_LASTING_INSTANCE(PercentParameterDescriptor, percentUnsignedNonModulatable, "Percent Unsigned", 0.0f, 100.0f,
                          false)

CALYPTER_LASTING_INSTANCE(PercentTenthsParameterDescriptor, percentTenthsSigned, "PercentTenths Signed", -100.0f,
                          100.0f, true)
CALYPTER_LASTING_INSTANCE(PercentTenthsParameterDescriptor, percentTenthsSignedNonModulatable, "PercentTenths Signed",
                          -100.0f, 100.0f, false)
CALYPTER_LASTING_INSTANCE(PercentTenthsParameterDescriptor, percentTenthsUnsigned, "PercentTenths Unsigned", 0.0f,
                          100.0f, true)
CALYPTER_LASTING_INSTANCE(PercentTenthsParameterDescriptor, percentTenthsUnsignedNonModulatable,
                          "PercentTenths Unsigned", 0.0f, 100.0f, false)

CALYPTER_LASTING_INSTANCE(PercentHundredthsParameterDescriptor, percentHundredthsSigned, "PercentHundredths Signed",
                          -100.0f, 100.0f, true)
CALYPTER_LASTING_INSTANCE(PercentHundredthsParameterDescriptor, percentHundredthsSignedNonModulatable,
                          "PercentHundredths Signed", -100.0f, 100.0f, false)
CALYPTER_LASTING_INSTANCE(PercentHundredthsParameterDescriptor, percentHundredthsUnsigned,
                          "PercentHundredths Unsigned", 0.0f, 100.0f, true)
CALYPTER_LASTING_INSTANCE(PercentHundredthsParameterDescriptor, percentHundredthsUnsignedNonModulatable,
                          "PercentHundredths Unsigned", 0.0f, 100.0f, false)

#undef CALYPTER_LASTING_INSTANCE

} // namespace NamedDescriptors
} // namespace Calypter
