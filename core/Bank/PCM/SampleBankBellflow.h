#pragma once

#include "Bank/PCM/MultiSampleBellflow.h"
#include "Bank/PCM/MultiSampleKeyZoneBellflow.h"
#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleBellflow.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calypter
{

/** The bank that a legacy upload fills: multisamples, key zones and
    samples held as the received records, in host order. Registered with
    the sample-bank manager (which owns it) while the upload runs, so voices
    can play it at once; saved as a bank metadata file, after which the
    collection opens again as a flat bank.

    The upload session sizes and fills it on its own thread under its bank
    lock; voices read it without a lock. */
class SampleBankBellflow : public SampleBankBase
{
public:
    /** Empty, named "", bank id 0 and the collection index; its folder is
        the collection's folder below collectionsFolder. */
    SampleBankBellflow(Context* context, uint16_t collectionIndex, const Poco::Path& collectionsFolder);
    ~SampleBankBellflow() override;

    std::string getName() const override { return bankNameText; }
    void setName(const std::string& name) { bankNameText = name; }
    int32_t getNumMultiSamples() const override { return static_cast<int32_t>(multiSampleList.size()); }
    int32_t getNumSamples() const override { return static_cast<int32_t>(sampleList.size()); }
    int32_t getNumKeyZones() const { return static_cast<int32_t>(keyZoneList.size()); }
    bool isAvailable() const override { return true; }
    MultiSampleBase* getMultiSample(int32_t index) const override { return multiSampleAt(index); }
    SampleBase* getSample(int32_t index) const override { return sampleAt(index); }

    MultiSampleBellflow* multiSampleAt(int32_t index) const;
    MultiSampleKeyZoneBellflow* getKeyZone(int32_t index) const;
    SampleBellflow* sampleAt(int32_t index) const;

    /** Resizes the three lists: objects beyond the new sizes are deleted,
        new ones appended with every record field zero. Negative counts
        count as 0. */
    void allocate(int32_t multiSamples, int32_t keyZones, int32_t samples);

private:
    std::string bankNameText;
    std::vector<std::unique_ptr<MultiSampleBellflow>> multiSampleList;
    std::vector<std::unique_ptr<MultiSampleKeyZoneBellflow>> keyZoneList;
    std::vector<std::unique_ptr<SampleBellflow>> sampleList;
};

} // namespace Calypter
