#pragma once

#include "Bank/PCM/SampleDataSourceBase.h"

namespace Calypter
{

namespace Flat
{
struct SampleData;
}

/** The data source of a flat bank's sample: its SampleData table, read in
    place (null when the sample has none: every value is then the schema's
    default). Read-only once bound. */
class SampleDataSourceFlat : public SampleDataSourceBase
{
public:
    SampleDataSourceFlat() = default;
    /** The start caches go while the source is whole: a load still running
        reads the source's figures through its virtual operations. */
    ~SampleDataSourceFlat() override;

    /** Binds the source to its table (may be null) and its bank. */
    void bind(SampleBankBase& owner, const Flat::SampleData* data);
    const Flat::SampleData* getTable() const { return table; }

    /** The bank's chunk offset of the file in single-file mode; else 0. */
    int32_t getFileBaseOffset(int32_t fileIndex) const override;
    int32_t getFileHeaderSize() const override { return 64; }
    int32_t getFileIndex() const override;
    int32_t getDataOffset() const override;
    int32_t getDataFrameCount() const override;
    uint8_t getChannels() const override;
    int32_t getBytesPerSample() const override;
    /** pitch × 65536 toward zero, clamped to the 32-bit range. */
    int32_t getPitch() const override;
    int32_t getSampleRate() const override;
    bool hasChannelInfo() const override;
    /** The low 16 bits of the channel's two state values; 0, 0 unless the
        channel's entry holds exactly two. */
    void getChannelState(int32_t channel, int16_t& first, int16_t& second) const override;
    /** The channel's gain (0 without one); 1 when the channel has no entry. */
    float getChannelGain(int32_t channel) const override;

private:
    const Flat::SampleData* table = nullptr;
};

} // namespace Calypter
