#pragma once

#include "Parameter/DynamicSizeObjectGroupBase.h"

#include <string>

namespace Calypter
{

class PerformanceServices;

/** A performance's list of mixer channels, one Channel per bus of the
    engine's Buses, in bus order. Filled once as the performance is built;
    from then on fixed: no channel can be created or added. Each channel
    carries its bus's name. */
template <class Channel, class Buses>
class AudioBusChannelList : public DynamicSizeObjectGroupBase
{
public:
    AudioBusChannelList(const std::string& name, PerformanceServices& owner)
        : DynamicSizeObjectGroupBase(name), performance(owner)
    {
    }
    ~AudioBusChannelList() override { deleteChildren(0, getNumChildren(), ChangedInternallyDirect); }

    /** One channel per bus of buses (null: none), then fixed. */
    void fill(const Buses* buses)
    {
        audioBuses = buses;
        for (int i = 0; buses != nullptr && i < buses->size(); ++i)
            createChildrenAt(i, 1);
        fixed = true;
    }

    bool isFixed() const { return fixed; }
    Channel* getChannel(int index) const { return dynamic_cast<Channel*>(getChild(index)); }

    bool canCreateChild() const override { return !fixed && DynamicSizeObjectGroupBase::canCreateChild(); }
    std::string getChildStorageTypeName() const override { return Channel::Message::descriptor()->full_name(); }
    int getNumCreatableChildren(int count) const override
    {
        return fixed ? 0 : DynamicSizeObjectGroupBase::getNumCreatableChildren(count);
    }
    ServerObject* createChild(int index) override
    {
        return new Channel(performance, audioBuses != nullptr ? audioBuses->get(index) : nullptr);
    }

private:
    PerformanceServices& performance;
    const Buses* audioBuses = nullptr;
    bool fixed = false;
};

} // namespace Calypter
