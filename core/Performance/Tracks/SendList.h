#pragma once

#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Performance/Tracks/TrackSend.h"

#include <array>
#include <atomic>

namespace Calypter
{

class Track;

/** "Sends": a track's sends, at most four, named by index. New sends follow
    the track's performance. The audio threads read the sends through a fixed
    array that the list refreshes on every change of its children (under the
    edit gate), never through the child array. */
class SendList : public DynamicSizeObjectGroupBase
{
public:
    static constexpr int maxSends = 4;

    SendList(const std::string& name, Track* track);
    ~SendList() override;

    std::string getChildStorageTypeName() const override { return "Send"; }
    int getMaxNumChildren() const override { return maxSends; }
    ServerObject* createChild(int index) override;

    void onChildrenInserted(int index, int count) override;
    void onChildrenAboutToBeRemoved(int index, int count) override;
    void onChildrenRemoved(int index, int count) override;
    void onChildrenRearranged(const std::vector<int>& newOrder) override;

    /** The sends as the audio threads see them; lock-free, allocates nothing. */
    int getNumEngineSends() const { return engineCount.load(std::memory_order_acquire); }
    TrackSend* getEngineSend(int index) const
    {
        return engineSends[static_cast<size_t>(index)].load(std::memory_order_relaxed);
    }
    TrackSend* getSend(int index) const;

private:
    void publish(int count);

    Track* track;
    std::array<std::atomic<TrackSend*>, maxSends> engineSends{};
    std::atomic<int> engineCount{0};
};

} // namespace Calypter
