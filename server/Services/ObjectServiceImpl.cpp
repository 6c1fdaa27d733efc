#include "Services/ObjectServiceImpl.h"

namespace Calypter
{

ObjectServiceImpl::ObjectServiceImpl(Server& owner) : server(owner)
{
    (void) server;
}

} // namespace Calypter
