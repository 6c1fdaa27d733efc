#pragma once

#include <cstdint>
#include <string>

namespace Calypter
{

/** Turns the integer of a descriptor into the text shown to the user and
    parses typed text back. Stateless strategy objects: the shared instances
    may be used from any thread. A descriptor does not own a converter it was
    given. */
class ParameterTextConverter
{
public:
    virtual ~ParameterTextConverter() = default;

    virtual std::string convertValueToText(int32_t value) const = 0;
    virtual int32_t convertTextToValue(const std::string& text) const = 0;
    /** 0 means no limit. */
    virtual int32_t getMaxTextLength() const { return 0; }
    virtual std::string getUnitText() const { return std::string(); }
};

/** Plain decimal integers; ShowPlus = 1 writes "+" before values of 1 and more.

    Parsing reads a base-10 integer from the start of the text (leading white
    space, an optional sign, digits up to the first non-digit); no digits give
    0, numbers beyond 32 bits are limited to the int32 range. */
template <int ShowPlus>
class IntegerNumberParameterTextConverter : public ParameterTextConverter
{
public:
    std::string convertValueToText(int32_t value) const override;
    int32_t convertTextToValue(const std::string& text) const override;

    /** The process-wide instance, built on first use and destroyed at exit. */
    static IntegerNumberParameterTextConverter& getSharedInstance();
};

extern template class IntegerNumberParameterTextConverter<0>;
extern template class IntegerNumberParameterTextConverter<1>;

/** Integers that hold a value in fixed units: scale stored units per shown
    unit (1, 2, 10, 100, 1000 ...). Shown with a fixed number of decimals;
    parsed as a decimal number with "," removed as a thousands separator. */
class DecimalNumberParameterTextConverter : public ParameterTextConverter
{
public:
    DecimalNumberParameterTextConverter(int32_t scale, bool showPlusSign);

    std::string convertValueToText(int32_t value) const override;
    /** Unreadable, empty, infinite or not-a-number text gives 0. */
    int32_t convertTextToValue(const std::string& text) const override;

    int32_t getDecimals() const { return decimals; }
    int32_t getScale() const { return scale; }
    bool showsPlusSign() const { return showPlusSign; }

    /** The decimal number of the text times scale, rounded half away from
        zero and saturated to the int32 range; the reading rules of
        convertTextToValue. */
    static int32_t parseScaled(const std::string& text, double scale);

    /** Digits after the point for a scale: 1 up to 10, else the smallest d with 10^d >= scale. */
    static int32_t decimalsForScale(int32_t scale);

private:
    int32_t decimals;
    int32_t scale;
    bool showPlusSign;
};

/** Digits after the point that a step of magnitude x needs: 0 when |x| >= 1,
    1 when >= 0.1, 2 when >= 0.01 ... up to 8 when >= 1e-8, else 9. */
int32_t decimalsForMagnitude(double x);

/** The text without ASCII white space at both ends, with a to z upper-cased. */
std::string trimAndUpperCaseAscii(const std::string& text);

/** Reads a whole text as a decimal integer the strict way: leading blanks,
    an optional sign, then digits, with "," (skipped) allowed only between two
    digits; in 64 bits. False when the text is no such number (no digits, any
    other character) or does not fit. */
bool tryParseStrictInteger(const std::string& text, int64_t& value);

/** As tryParseStrictInteger, but text that is no number throws POCO's
    Poco::SyntaxException ("Not a valid integer"). */
int64_t parseStrictInteger(const std::string& text);

/** The value limited to the int32 range. */
int32_t clampToInt32(int64_t value);

} // namespace Calypter
