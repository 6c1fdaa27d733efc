#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class SampleBankManager;
class SampleMemoryPool;

/** What the sample banks and their users use of their context. The engine context registers it at the start
    of its construction and empties a member before it deletes what the member names (null before it is made
    and once torn down); a context without an engine answers an empty one.
*/
struct SampleResources
{
    static constexpr ContextRole role = ContextRole::samples;

    /** The sample memory. */
    SampleMemoryPool* sampleMemoryPool = nullptr;
    /** The open sample banks. */
    SampleBankManager* sampleBankManager = nullptr;
};

} // namespace Calypter
