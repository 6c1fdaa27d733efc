/*
 * Parses typed lag times into whole milliseconds and supplies the gravity contour choices with
 * their stored numbers. The ranges and general behaviour come from the descriptor base classes.
 */
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysicsParameterDescriptors.h"

#include <cmath>
#include <cstdlib>

namespace Calypter
{

// The taper refers to this descriptor and gets the same limits, so control travel and value range
// agree.
LagTimeParameterDescriptor::LagTimeParameterDescriptor(const char* descriptorName, float minimumSeconds,
                                                       float maximumSeconds, bool modulatable)
    : LinearTimeParameterDescriptor<1000>(descriptorName, minimumSeconds, maximumSeconds, modulatable),
      taper(*this, minimumSeconds, maximumSeconds, 3.0f)
{
}

ParameterValue LagTimeParameterDescriptor::convertTextToValue(const std::string& text) const
{
    // A sign or leading space ends the scan at once, so "-5" reads as 0.
    size_t prefix = 0;
    while (prefix < text.size() && ((text[prefix] >= '0' && text[prefix] <= '9') || text[prefix] == '.'))
        ++prefix;
    std::string number = text.substr(0, prefix);
    if (number.find_first_of("0123456789") == std::string::npos)
        return ParameterValue(int32_t(0));
    char* stop = nullptr;
    // Parsing stops at a second point: "1.2.3 sec" counts as 1.2 seconds.
    double seconds = std::strtod(number.c_str(), &stop);
    if (text.size() >= 4 && prefix + 4 <= text.size() && text.find("msec", prefix) != std::string::npos)
        seconds *= 0.001;
    // "250 msec" becomes 0.25 and then 250; "1.2345 sec" becomes 1234.
    const double milliseconds = std::trunc(seconds * 1000.0);
    // Casting a too large double to int32_t is undefined, so the limit is applied first. The
    // negated test also catches NaN.
    if (!(milliseconds < 2147483647.0))
        return ParameterValue(int32_t(2147483647));
    return ParameterValue(static_cast<int32_t>(milliseconds));
}

// The order must match the constants in the constructor below; "Steep" pairs with DEEP.
const char* const ParameterDescriptorGravityContour::names[4] = {"Gravity", "Linear", "Shallow", "Steep"};

ParameterDescriptorGravityContour::ParameterDescriptorGravityContour(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names,
                                         {ZarvProtocolMessage::WhirlaPhysics_Contour_GRAVITY,
                                          ZarvProtocolMessage::WhirlaPhysics_Contour_LINEAR,
                                          ZarvProtocolMessage::WhirlaPhysics_Contour_SHALLOW,
                                          ZarvProtocolMessage::WhirlaPhysics_Contour_DEEP})
{
}

} // namespace Calypter
