#pragma once

#include "Performance/DynamicTrack.h"
#include "Performance/PerformanceSignalList.h"

namespace Calypter
{

/** "Tracks": a performance's tracks, as many as the synthesizer's nominal
    instrument and aux tracks together. */
class TrackList : public PerformanceSignalList<DynamicTrack>
{
public:
    explicit TrackList(Performance* performance, const std::string& name = "Tracks");
    ~TrackList() override;

    std::string getChildStorageTypeName() const override;
    int getMaxNumChildren() const override;
    ServerObject* createChild(int index) override;

    /** Every track from first on whose name the user did not set takes its
        default name again. */
    void refreshDefaultNames(int first);

protected:
    void childrenChanged(int index) override { refreshDefaultNames(index); }
};

} // namespace Calypter
