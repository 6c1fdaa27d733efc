#pragma once

#include "Database/DatabaseSelectorParameterDescriptor.h"
#include "Utility/DeletedAtShutdown.h"

namespace Calypter
{

/** "Sound List Item": the rowid selector of the items of a sound list,
    choosing among programs and performances. One instance per process,
    made by the engine's one-time set-up or the first item and deleted with
    the other shutdown objects. */
class SoundListItemParameterDescriptor : public DatabaseSelectorParameterDescriptor, public DeletedAtShutdown
{
public:
    /** The instance, made on first call. Not locked: the engine's set-up
        makes it before other threads ask. */
    static SoundListItemParameterDescriptor* getInstance();

    ~SoundListItemParameterDescriptor() override;

private:
    SoundListItemParameterDescriptor();
};

} // namespace Calypter
