#pragma once

#include "Context/Context.h"
#include "Engine/EngineResources.h"
#include "Engine/QftManager.h"
#include "Performance/Performance.h"
#include "Performance/Tracks/DynamicTrack.h"

#include <memory>
#include <vector>

namespace TestSupport
{

/** Loaded performances that hold test tracks, switched to through the
    context's sound-transition manager as the performance selection does it.
    The destructor gives the slots up (releaseAll) before the performances
    go; tracks and drivers must outlive it or be detached first. */
class SlotPerformances
{
public:
    explicit SlotPerformances(Calypter::Context& owner) : context(owner) {}
    ~SlotPerformances()
    {
        if (Calypter::QftManager* qft = context.get<Calypter::EngineResources>().qftManager)
            qft->releaseAll();
    }
    SlotPerformances(const SlotPerformances&) = delete;
    SlotPerformances& operator=(const SlotPerformances&) = delete;

    /** A loaded performance with the tracks (not requested yet). */
    Calypter::Performance& make(const std::vector<Calypter::DynamicTrack*>& tracks)
    {
        performances.push_back(std::make_unique<Calypter::Performance>("Pool Object", context));
        Calypter::Performance& performance = *performances.back();
        for (Calypter::DynamicTrack* track : tracks)
            performance.addTrack(*track);
        performance.setLoadState(Calypter::PoolObject::Loaded);
        return performance;
    }

    /** Requests the performance and ticks the manager once: a new one is
        installed in its target slot and becomes current; the one current
        before begins its transition. */
    Calypter::Performance& play(Calypter::Performance& performance)
    {
        Calypter::QftManager& qft = *context.get<Calypter::EngineResources>().qftManager;
        qft.requestPerformance(&performance);
        qft.timerCallback();
        return performance;
    }
    Calypter::Performance& play(const std::vector<Calypter::DynamicTrack*>& tracks) { return play(make(tracks)); }

private:
    Calypter::Context& context;
    std::vector<std::unique_ptr<Calypter::Performance>> performances;
};

} // namespace TestSupport
