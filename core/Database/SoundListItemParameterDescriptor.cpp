/*
 * Keeps the one descriptor in a file-local pointer that getInstance fills on demand and the
 * destructor empties; the base class gets the two selectable data types as a list ending in 0.
 */
#include "Database/SoundListItemParameterDescriptor.h"

#include "Database/SoundDatabase.h"

namespace Calypter
{

namespace
{

SoundListItemParameterDescriptor* instance = nullptr;

constexpr int32_t itemDataTypes[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PROGRAM,
                                     ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PERFORMANCE, 0};

} // namespace

SoundListItemParameterDescriptor* SoundListItemParameterDescriptor::getInstance()
{
    if (instance == nullptr)
        instance = new SoundListItemParameterDescriptor();
    return instance;
}

SoundListItemParameterDescriptor::SoundListItemParameterDescriptor()
    : DatabaseSelectorParameterDescriptor("Sound List Item", itemDataTypes, true)
{
}

SoundListItemParameterDescriptor::~SoundListItemParameterDescriptor()
{
    // Without this reset, getInstance would hand out the deleted object.
    if (instance == this)
        instance = nullptr;
}

} // namespace Calypter
