#include "Engine/LoadBalancer.h"

namespace Calypter
{

LoadBalancer::LoadBalancer(Context& owner) : context(owner)
{
}

LoadBalancer::~LoadBalancer() = default;

bool LoadBalancer::placeFixedCosts()
{
    // No patch of the playing performances carries fixed synthesis work yet.
    return true;
}

void LoadBalancer::rebalance()
{
    // The voice pool assigns no vectors yet: there is nothing to move.
}

} // namespace Calypter
