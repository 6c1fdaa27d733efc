#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class EditTransactionFifoSet;
class SynchronousEditQueue;

/** What the edit side uses of its context: the queues through which edits reach the engine's threads. The
    engine context registers it at the start of its construction and empties a member before it deletes what
    the member names (null before it is made and once torn down); a context without an engine answers an empty
    one.
*/
struct EditResources
{
    static constexpr ContextRole role = ContextRole::edits;

    /** The edit-transaction FIFOs. */
    EditTransactionFifoSet* editTransactionFifoSet = nullptr;
    /** The synchronous edit queue. */
    SynchronousEditQueue* synchronousEditQueue = nullptr;
};

} // namespace Calypter
