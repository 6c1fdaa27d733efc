#pragma once

#include "Parameter/FixedStringListParameterDescriptor.h"

namespace Calypter
{

/** The keybed the instrument is built with: "Default (note=key)",
    "BA/Mini 61", "LS/RC 61" or "LS/RC 73/88", stored as the position (the
    wire's keyboard-type numbers). */
class KeyboardTypeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    /** name is not copied (a static text). */
    explicit KeyboardTypeParameterDescriptor(const char* name);

    static const char* const names[4];
};

} // namespace Calypter
