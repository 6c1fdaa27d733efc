#pragma once

#include "Parameter/DynamicSizeObjectGroupBase.h"

#include <string>

namespace Calypter
{

class Performance;

/** A performance's channels for the engine's audio buses of one direction
    ("Audio Inputs", "Audio Outputs"): one Channel (performance, bus index)
    per bus of the engine's Buses list, made by fill when the performance is
    built; from then on the list is fixed and no channel can be created. */
template <class Channel, class Buses>
class AudioBusChannelList : public DynamicSizeObjectGroupBase
{
public:
    /** buses: the engine's list (not owned; null for none); storageTypeName:
        the full name of the channel message. */
    AudioBusChannelList(const std::string& name, Performance* performance, const Buses* buses,
                        std::string storageTypeName)
        : DynamicSizeObjectGroupBase(name),
          performance(performance),
          buses(buses),
          storageTypeName(std::move(storageTypeName))
    {
    }
    ~AudioBusChannelList() override { deleteChildren(0, getNumChildren(), ChangedInternallyDirect); }

    /** One channel per audio bus, then fixed. */
    void fill()
    {
        if (!fixed && buses != nullptr)
            createChildren(-1, buses->size(), ChangedInternallyDirect);
        fixed = true;
    }
    bool isFixed() const { return fixed; }

    bool canCreateChild() const override { return !fixed && DynamicSizeObjectGroupBase::canCreateChild(); }
    int getNumCreatableChildren(int count) const override
    {
        return fixed ? 0 : DynamicSizeObjectGroupBase::getNumCreatableChildren(count);
    }
    std::string getChildStorageTypeName() const override { return storageTypeName; }
    ServerObject* createChild(int index) override { return new Channel(performance, index); }

private:
    bool fixed = false;
    Performance* performance;
    const Buses* buses;
    const std::string storageTypeName;
};

} // namespace Calypter
