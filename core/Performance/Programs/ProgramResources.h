#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class NoteRecordPool;
class PatchSlotPool;

/** What the programs' patches, their voices and the voice allocators use of their context. The engine context
    registers it at the start of its construction and empties a member before it deletes what the member names
    (null before it is made and once torn down); a context without an engine answers an empty one.
*/
struct ProgramResources
{
    static constexpr ContextRole role = ContextRole::programs;

    /** The patch slots as the programs' patches take them. */
    PatchSlotPool* patchSlotPool = nullptr;
    /** The note records of the voices. */
    NoteRecordPool* noteRecordPool = nullptr;
};

} // namespace Calypter
