#pragma once

#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ParameterTextConverter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Calypter
{

/** A modulation intensity that multiplies its target: an intensity v is in
    1/N of a power of B, so the target is multiplied by B^(v/N) (for B = 2:
    thousandths or hundredths of an octave). Shown as that factor, with as
    many decimals as one step of the factor needs plus one; frequencies (N of
    1000 and more) write the "x" before the factor ("x2.0000"), times after it
    ("2.0000x"); an intensity of 0 adds " (Off)". Stored as the factor, a
    float. Owned by its target; immutable after construction; any thread. */
template <int B, int N>
class ExponentialModulationIntensityParameterDescriptor : public ModulationIntensityParameterDescriptor
{
public:
    static constexpr bool factorAfterSign = N >= 1000;

    /** ln(B) / N in single precision: ln 2 / 100 = 0.0069314716. */
    static float lnStep() { return std::log(static_cast<float>(B)) / static_cast<float>(N); }

    /** B^(v/N). */
    static float factorOf(int32_t intensity) { return std::exp(static_cast<float>(intensity) * lnStep()); }

    /** N x log_B(factor), rounded half away from zero and saturated; 0 for a
        factor that is not above 0. */
    static int32_t intensityOf(double factor)
    {
        if (!(factor > 0.0) || !std::isfinite(factor))
            return 0;
        const double units = std::log(factor) / static_cast<double>(lnStep());
        return clampToInt32(static_cast<int64_t>(std::llround(std::fmax(std::fmin(units, 4.0e9), -4.0e9))));
    }

    class TextConverter : public ParameterTextConverter
    {
    public:
        std::string convertValueToText(int32_t value) const override
        {
            const float factor = factorOf(value);
            const int32_t decimals = std::max(decimalsForMagnitude(factor * lnStep()) + 1, 1);
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(decimals), static_cast<double>(factor));
            std::string text = factorAfterSign ? std::string("x") + buffer : std::string(buffer) + "x";
            if (value == 0)
                text += " (Off)";
            return text;
        }

        /** Blanks and a leading "x" are skipped; the number may use "." or ","
            as its decimal point; what follows it is ignored. No number gives 0. */
        int32_t convertTextToValue(const std::string& text) const override
        {
            size_t i = 0;
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
                ++i;
            if (i < text.size() && (text[i] == 'x' || text[i] == 'X'))
                ++i;
            std::string number;
            for (; i < text.size(); ++i)
            {
                const char c = text[i];
                if ((c >= '0' && c <= '9') || c == '.' || c == ',' || (number.empty() && (c == '+' || c == '-')))
                    number.push_back(c == ',' ? '.' : c);
                else
                    break;
            }
            if (number.empty())
                return 0;
            char* stop = nullptr;
            const double factor = std::strtod(number.c_str(), &stop);
            if (stop == number.c_str())
                return 0;
            return intensityOf(factor);
        }
    };

    class StorageConverter : public ParameterStorageConverter
    {
    public:
        ParameterValue convertValueToStorage(const ParameterDescriptor*, const ParameterValue& value) const override
        {
            return ParameterValue(factorOf(ParameterDescriptor::intOf(value)));
        }
        /** A stored value that is no float, or no factor above 0, reads as 0. */
        ParameterValue convertValueFromStorage(const ParameterDescriptor*, const ParameterValue& stored) const override
        {
            if (!stored.isFloat())
                return ParameterValue(int32_t(0));
            return ParameterValue(intensityOf(static_cast<double>(stored.toFloat())));
        }
    };

    explicit ExponentialModulationIntensityParameterDescriptor(ParameterDescriptor* target,
                                                               int32_t defaultIntensity = 0)
        : ModulationIntensityParameterDescriptor(target, nullptr, nullptr, defaultIntensity, 0)
    {
        setTextConverter(&textConverter);
        setStorageConverter(&storageConverter);
    }

    /** Multiplication has no unit. */
    std::string getUnitText() const override { return std::string(); }

private:
    TextConverter textConverter;
    StorageConverter storageConverter;
};

} // namespace Calypter
