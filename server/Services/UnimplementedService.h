#pragma once

namespace Calypter
{

/** A generated service base as it is: every method answers the RPC error
    METHOD_NOT_IMPLEMENTED (-5) with "Method <name>() not implemented.".
    Registered for the services whose implementation the server does not
    have yet, so that their calls fail plainly instead of timing out. */
template <class GeneratedService>
class UnimplementedService : public GeneratedService
{
public:
    UnimplementedService() = default;
};

} // namespace Calypter
