/*
 * Routes creation, lookup and removal of the shared record through one file-local holder, so the
 * lambda's new runs only when the holder asks for an instance.
 */
#include "Performance/Notes/ChannelValuesPrototype.h"

#include "Utility/SingletonHolder.h"

namespace Calypter
{
namespace
{
SingletonHolder<ChannelValuesPrototype> holder;
} // namespace

ChannelValuesPrototype* ChannelValuesPrototype::getInstance()
{
    return holder.get([] { return new ChannelValuesPrototype; });
}

ChannelValuesPrototype* ChannelValuesPrototype::getIfExists()
{
    return holder.getIfExists();
}

ChannelValuesPrototype::ChannelValuesPrototype() = default;

ChannelValuesPrototype::~ChannelValuesPrototype()
{
    holder.clear(this);
}

} // namespace Calypter
