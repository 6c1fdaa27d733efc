/*
 * Reads the standard steady clock as a whole number.
 */
#include "rpcz/clock.h"

#include <chrono>

namespace rpcz {

uint64_t clock_ms() {
  using namespace std::chrono;
  // The cast truncates: 5.9 ms reads as 5.
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace rpcz
