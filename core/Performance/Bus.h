#pragma once

#include "Object/ServerObject.h"
#include "Performance/SignalSelectorRegistry.h"

namespace Calypter
{

/** A bus of the mixer: a signal that tracks and effects send to. It keeps the registry of the mixer signal selectors that pick it;
    when it goes, it detaches them before anything else of it is torn
    down, so either side may go first. */
class Bus : public ServerObject
{
public:
    explicit Bus(const std::string& name);
    ~Bus() override;

    SignalSelectorRegistry& getSignalSelectorRegistry() { return signalSelectors; }

private:
    SignalSelectorRegistry signalSelectors;
};

} // namespace Calypter
