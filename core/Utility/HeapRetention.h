#pragma once

namespace Calypter
{

/** Keeps buffers of up to 1 MiB on the heap and up to 16 MiB of free heap in
    the process (glibc only; elsewhere nothing). With several 128 KiB
    messages in flight, glibc's adaptive defaults give the top of the heap
    back to the system and fault it in again for nearly every message, which
    on a busy machine costs more than the copies themselves. Takes effect once
    per process; later calls do nothing. */
void keepMessageBuffersOnHeap();

} // namespace Calypter
