#pragma once

#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceFlat.h"

namespace Calypter
{

namespace Flat
{
struct Sample;
}

/** A sample of a flat bank: its Sample table read in place, its own data
    source (bound when the table holds its own SampleData), or the sample
    whose data it plays. Read-only once bound. */
class SampleFlat : public SampleBase
{
public:
    SampleFlat() = default;

    /** Binds the table and the shared sample (null for none). */
    void bind(const Flat::Sample* sample, SampleFlat* shared);
    const Flat::Sample* getTable() const { return table; }
    SampleDataSourceFlat& getOwnData() { return ownData; }
    /** Whether the table holds its own SampleData. */
    bool hasOwnData() const;

    bool sharesData() const override { return sharedSample != nullptr; }
    SampleDataSourceBase* getDataSource() const override;
    bool isAvailable() const override { return true; }
    /** loopTune × 10 toward zero. */
    int32_t getLoopTune() const override;
    bool isOneShot() const override;
    bool isReverse() const override;
    bool hasLevelBoost() const override;
    bool isCachedWhole() const override;
    uint32_t getStart(int32_t startType) const override;
    int32_t getLastFrame() const override;
    uint32_t getLoopStart() const override;
    int32_t getReverseEnd() const override;
    uint32_t getReverseStart() const override;
    void getStartState(int32_t startType, int32_t channel, int16_t& first, int16_t& second) const override;

private:
    const Flat::Sample* table = nullptr;
    mutable SampleDataSourceFlat ownData;
    SampleFlat* sharedSample = nullptr;
};

} // namespace Calypter
