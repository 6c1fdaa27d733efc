#pragma once

#include <cstdint>

namespace Calypter
{

class ModulatorBase;
class ServerObject;

/** The modulator types of a slot (0 "Off" to 10 "Vector EG"), the one-of
    case each is stored under in the slot's message, and the factory that
    makes the modulator of a type. */
class ModulatorFactory
{
public:
    static constexpr int32_t numTypes = 11;

    /** A new modulator of the type, owned by the caller: slot is the slot
        (the modulation scope of a trigger), tickDivider that of the slot's
        list, perVoice true for a voice slot. A type outside 1 to 10 makes
        "Off". */
    static ModulatorBase* create(int32_t type, ServerObject* slot, int32_t tickDivider, bool perVoice);

    /** The message field of the type's one-of case; 0 for "Off" and any
        type outside 1 to 10. */
    static int32_t fieldNumberOf(int32_t type);
    /** The type stored under a one-of case; 0 for no case and for a case
        outside the table. */
    static int32_t typeOfFieldNumber(int32_t fieldNumber);
};

} // namespace Calypter
