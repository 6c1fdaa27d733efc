#pragma once

#include "Parameter/ServerParameterDescriptor.h"

namespace Calypter
{

/** Free text, optionally limited to a number of bytes (0: no limit). */
class StringParameterDescriptor : public ServerParameterDescriptor
{
public:
    explicit StringParameterDescriptor(const char* name, int32_t maxTextLength = 0);

    int32_t getMinIntValue() const override { return 0; }
    int32_t getMaxIntValue() const override { return maxLength; }
    /** Cuts a longer text to at most the maximum number of bytes, never
        inside a UTF-8 character; other values are left unchanged. */
    void clipValue(ParameterValue& value) const override;
    ParameterType getType() const override { return TypeString; }
    /** The text; "" for a value that is not a text. */
    std::string convertValueToText(const ParameterValue& value) const override;
    ParameterValue convertTextToValue(const std::string& text) const override;
    int32_t getMaxTextLength() const override { return maxLength; }

    /** Set while the descriptor is built, before it is shared. */
    void setMaxTextLength(int32_t maxTextLength) { maxLength = maxTextLength; }

    /** The longest prefix of text of at most maxBytes bytes that does not end
        inside a UTF-8 character. */
    static std::string cutToBytes(const std::string& text, size_t maxBytes);
    /** Whether text is well-formed UTF-8 (no overlong forms, surrogates or
        code points above U+10FFFF). */
    static bool isValidUtf8(const std::string& text);

private:
    int32_t maxLength;
};

/** A string descriptor for the names of objects: as its base, but a text
    that is not valid UTF-8 is refused (stored names must parse back). */
class NameStringParameterDescriptor : public StringParameterDescriptor
{
public:
    using StringParameterDescriptor::StringParameterDescriptor;

    bool isValidValue(const ParameterValue& value) const override;
};

} // namespace Calypter
