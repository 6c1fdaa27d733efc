/*
 * Describes PCM frames by file index and data offset, offers them through the library's bank,
 * sample and source interfaces, and writes the image files behind them. The bank owns the sources
 * and samples; a sample points, without owning, either at its own source or at another sample
 * whose source it resolves to. Descriptions and image bytes are independent, so the bytes given to
 * writeImage have to fit the offsets given to addSample. Start positions and predictor
 * coefficients begin at zero and are public, to be set on the objects the bank returns.
 */
#pragma once

#include "Bank/PCM/MonolithicPcmFile.h"
#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SampleTest
{

/** A data source of a test bank: frames at a data offset of a PCM image. */
class TestSource : public Calypter::SampleDataSourceBase
{
public:
    TestSource(Calypter::SampleBankBase* bank, int32_t fileIndex, int32_t dataOffset, int32_t frames,
               uint8_t channels, int32_t bytesPerSample)
        : SampleDataSourceBase(bank), fileIndex(fileIndex), dataOffset(dataOffset), frames(frames),
          channels(channels), bytesPerSample(bytesPerSample)
    {
    }

    int32_t getFileHeaderSize() const override { return 64; }
    int32_t getFileIndex() const override { return fileIndex; }
    int32_t getDataOffset() const override { return dataOffset; }
    int32_t getDataFrameCount() const override { return frames; }
    uint8_t getChannels() const override { return channels; }
    int32_t getBytesPerSample() const override { return bytesPerSample; }
    int32_t getPitch() const override { return 0; }
    int32_t getSampleRate() const override { return 48000; }
    bool hasChannelInfo() const override { return true; }
    void getChannelState(int32_t channel, int16_t& first, int16_t& second) const override
    {
        // The mask keeps the index inside the two-entry table: channel 1 reads entry 1, channel 2
        // reads entry 0 again.
        first = coefficients[static_cast<size_t>(channel & 1)][0];
        second = coefficients[static_cast<size_t>(channel & 1)][1];
    }
    float getChannelGain(int32_t) const override { return 1.0f; }

    /** Predictor coefficients c0, c1 of each channel. */
    std::array<std::array<int16_t, 2>, 2> coefficients{};

private:
    const int32_t fileIndex;
    const int32_t dataOffset;
    const int32_t frames;
    const uint8_t channels;
    const int32_t bytesPerSample;
};

/** A sample that plays its own source or another sample's. */
class TestSample : public Calypter::SampleBase
{
public:
    // One of the two pointers must be set, because getLastFrame dereferences the source found
    // through them. The bank passes either (source, null) or (null, sample).
    TestSample(TestSource* own, TestSample* shared) : own(own), shared(shared) {}

    bool sharesData() const override { return shared != nullptr; }
    Calypter::SampleDataSourceBase* getDataSource() const override
    {
        // Follows a chain of sharing samples to its end: if C shares B and B shares A, C returns
        // A's source.
        return shared != nullptr ? shared->getDataSource() : own;
    }
    bool isAvailable() const override { return true; }
    int32_t getLoopTune() const override { return 0; }
    bool isOneShot() const override { return true; }
    bool isReverse() const override { return false; }
    bool hasLevelBoost() const override { return false; }
    bool isCachedWhole() const override { return false; }
    uint32_t getStart(int32_t type) const override
    {
        // An unknown type yields 0. The array has nine entries, so numStartTypes must not exceed
        // 9. A negative start wraps in the cast: -1 becomes 4294967295.
        return type >= 0 && type < numStartTypes ? static_cast<uint32_t>(starts[static_cast<size_t>(type)]) : 0;
    }
    // Inclusive index: 100 frames give 99, and an empty source gives -1.
    int32_t getLastFrame() const override { return getDataSource()->getDataFrameCount() - 1; }
    uint32_t getLoopStart() const override { return 0; }
    int32_t getReverseEnd() const override { return getLastFrame(); }
    uint32_t getReverseStart() const override { return getStart(0); }
    void getStartState(int32_t, int32_t, int16_t& first, int16_t& second) const override { first = second = 0; }

    std::array<int32_t, 9> starts{};

private:
    TestSource* const own;
    TestSample* const shared;
};

/** A bank over PCM images in a folder (or one bank file when singleFile). */
class TestBank : public Calypter::SampleBankBase
{
public:
    TestBank(Calypter::Context* context, const std::string& folder, uint8_t bankId, uint16_t collectionIndex,
             int32_t pcmFiles, bool singleFile = false)
        : SampleBankBase(context), singleFile(singleFile)
    {
        folderPath = folder;
        setCollection(bankId, collectionIndex);
        setPcmFileCount(pcmFiles);
    }
    ~TestBank() override
    {
        // Samples go before the sources they point at. In this body the object is still a
        // TestBank, so virtual calls from an element's destructor would still reach the overrides
        // above.
        samples.clear();
        sources.clear();
    }

    std::string getName() const override { return "Test Bank"; }
    int32_t getNumMultiSamples() const override { return 0; }
    int32_t getNumSamples() const override { return static_cast<int32_t>(samples.size()); }
    bool isAvailable() const override { return true; }
    Calypter::MultiSampleBase* getMultiSample(int32_t) const override { return nullptr; }
    Calypter::SampleBase* getSample(int32_t index) const override
    {
        return index >= 0 && index < getNumSamples() ? samples[static_cast<size_t>(index)].get() : nullptr;
    }
    bool isSingleFile() const override { return singleFile; }

    /** A sample with its own source. */
    TestSample& addSample(int32_t fileIndex, int32_t dataOffset, int32_t frames, uint8_t channels = 1,
                          int32_t bytesPerSample = 2)
    {
        // The source comes first because the sample takes its raw pointer from back(). Both
        // vectors hold unique_ptr, so growth moves the pointers and not the objects, and returned
        // references stay valid while the bank lives.
        sources.push_back(std::make_unique<TestSource>(this, fileIndex, dataOffset, frames, channels, bytesPerSample));
        samples.push_back(std::make_unique<TestSample>(sources.back().get(), nullptr));
        return *samples.back();
    }
    /** A sample that plays another's data. */
    TestSample& addSharingSample(TestSample& shared)
    {
        samples.push_back(std::make_unique<TestSample>(nullptr, &shared));
        return *samples.back();
    }
    // The cast holds because addSample creates nothing but TestSource. For a sharing sample this
    // is the shared source, so a change to it shows in both samples.
    TestSource& source(const TestSample& sample) { return static_cast<TestSource&>(*sample.getDataSource()); }

    /** Writes a PCM image of the bank in one chunk. */
    bool writeImage(int32_t index, const std::string& bytes) const
    {
        Calypter::MonolithicPcmFile file(folderPath, getName(), getBankId(), getCollectionIndex(), index,
                                         static_cast<int32_t>(bytes.size()));
        // The order is header, data, object info, close; the first step that fails ends the chain
        // and returns false. Sizes are cast to int32_t, so an image must stay below 2^31 bytes.
        return file.writeHeader(false) && file.writeRaw(bytes.data(), static_cast<int32_t>(bytes.size()))
               && file.writeObjectInfo() && file.close();
    }

    std::vector<int> descriptors() const { return fileDescriptors; }

private:
    const bool singleFile;
    std::vector<std::unique_ptr<TestSource>> sources;
    std::vector<std::unique_ptr<TestSample>> samples;
};

} // namespace SampleTest
