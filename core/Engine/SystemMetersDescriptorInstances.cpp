// The system meters show their values with the named descriptor instances:
// a process that holds the instances lets its contexts make meters.
#include "Engine/SystemMeters.h"

namespace Calypter
{
namespace
{

[[maybe_unused]] const bool systemMetersInstalled = [] {
    SystemMeters::installCreator(
        [](Context& context) -> std::unique_ptr<SystemMeters> { return std::make_unique<SystemMeters>(context); });
    return true;
}();

} // namespace
} // namespace Calypter
