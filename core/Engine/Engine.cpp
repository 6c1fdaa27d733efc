#include "Engine/Engine.h"

namespace Calypter
{

Engine::Engine(Context& owner) : context(owner)
{
}

Engine::~Engine() = default;

} // namespace Calypter
