#include "Parameter/Descriptors/LinearTimeParameterDescriptor.h"

#include <charconv>
#include <locale>
#include <sstream>

namespace Calypter
{
namespace
{

std::string floatText(float number)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << number;
    return stream.str();
}

/** The number a run of digits and points stands for, in single precision
    (infinite when it is too large for a float); 0 when the run is empty or
    is no number ("1.2.3"). */
float readDecimal(const std::string& digits)
{
    if (digits.empty())
        return 0.0f;
    double number = 0.0;
    const char* const last = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), last, number);
    if (stop != last)
        return 0.0f;
    if (error == std::errc::result_out_of_range)
    {
        // Too large or too small for a double: which one, the integer part tells.
        const size_t point = digits.find('.');
        const bool large = digits.substr(0, point).find_first_not_of('0') != std::string::npos;
        return large ? HUGE_VALF : 0.0f;
    }
    if (error != std::errc())
        return 0.0f;
    return static_cast<float>(number);
}

} // namespace

std::string LinearTimeText::fromSeconds(float seconds)
{
    if (seconds >= 1.0f)
        return floatText(seconds) + " sec";
    return floatText(seconds * 1000.0f) + " msec";
}

float LinearTimeText::toSeconds(const std::string& text)
{
    const size_t end = text.find_first_not_of("0123456789.");
    const size_t length = end == std::string::npos ? text.size() : end;
    float seconds = readDecimal(text.substr(0, length));
    if (text.find("msec", length) != std::string::npos)
        seconds *= 0.001f;
    return seconds;
}

} // namespace Calypter
