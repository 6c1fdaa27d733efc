#pragma once

#include "Performance/Notes/ChannelValuesBase.h"
#include "Utility/DeletedAtShutdown.h"

namespace Calypter
{

/** The one shared channel-value record with the defaults of the
    control-change descriptor table, from which every record starts and to
    which resets return. Made on first use (or by the engine's global set-up),
    then only read, from any thread; deleted with the other shut-down
    singletons. */
class ChannelValuesPrototype : public ChannelValuesBase, public DeletedAtShutdown
{
public:
    /** The instance, made on first use; null for a request made while it is
        being built. */
    static ChannelValuesPrototype* getInstance();
    /** The instance when it exists; never makes one (no lock, no allocation). */
    static ChannelValuesPrototype* getIfExists();

    ChannelValuesPrototype();
    ~ChannelValuesPrototype() override;
};

} // namespace Calypter
