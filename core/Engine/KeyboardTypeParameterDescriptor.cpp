/*
 * Offers the keybed names as a fixed list in which the position is the stored value, so "LS/RC 61"
 * is 2.
 */
#include "Engine/KeyboardTypeParameterDescriptor.h"

#include "Engine/DebugSettings.pb.h"

namespace Calypter
{

// Moving a name would change the meaning of stored positions, and the length must match the count
// passed by the constructor.
const char* const KeyboardTypeParameterDescriptor::names[4] = {"Default (note=key)", "BA/Mini 61", "LS/RC 61",
                                                                "LS/RC 73/88"};

static_assert(ZarvProtocolMessage::DebugSettings_KeyboardType_KEYBOARD_TYPE_LS_RC_73_88 == 3,
              "keyboard types are stored as their list positions");

KeyboardTypeParameterDescriptor::KeyboardTypeParameterDescriptor(const char* descriptorName)
    : FixedStringListParameterDescriptor(descriptorName, names, 4)
{
}

} // namespace Calypter
