#pragma once

#include "Parameter/ServerParameterDescriptor.h"

namespace Calypter
{

/** The 64-bit id of an object, shown as upper-case hexadecimal without
    prefix or leading zeros. */
class ObjectIdParameterDescriptor : public ServerParameterDescriptor
{
public:
    explicit ObjectIdParameterDescriptor(const char* name);

    ParameterType getType() const override { return TypeObjectAlias; }
    /** A value that is not a 64-bit integer shows as "0". */
    std::string convertValueToText(const ParameterValue& value) const override;
    /** An optional "0x" (when more text follows), blanks and one "+", then
        hexadecimal digits that fit in 64 bits; anything else gives 0. */
    ParameterValue convertTextToValue(const std::string& text) const override;
    int32_t getMaxTextLength() const override { return 16; }
};

} // namespace Calypter
