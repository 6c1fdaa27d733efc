/*
 * Serialises a legacy bank into one FlatBuffers buffer from the leaves up: key zones before
 * multisamples, sample data and start states before samples, and both lists before the root.
 * FlatBuffers does not allow a string, vector or table to be created while another table is open,
 * so each function finishes its children first, keeps their offsets, and only then opens its own
 * table. The offsets are valid only in the one builder that is handed through all the functions.
 * The bank itself is only read.
 */
#include "Bank/PCM/LegacyBankMetadataWriter.h"

#include "Bank/PCM/LegacyImageRecords.h"
#include "Bank/PCM/SampleBankBellflow.h"
#include "Bank/PCM/SampleBankMetadata.h"
#include "Bank/PCM/SampleBankMetadata_generated.h"
#include "Bank/PCM/SampleStartCache.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Calypter
{
namespace LegacyBankMetadataWriter
{
namespace
{

namespace F = Calypter::Flat;
using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

// Mixes two sources: bottom key, levels and extras are values already derived on the zone, while
// the other fields come from the stored record.
Offset<F::KeyZone> writeKeyZoneTable(FlatBufferBuilder& builder, const MultiSampleKeyZoneBellflow& zone)
{
    F::SampleRefBuilder ref(builder);
    ref.add_sampleIndex(zone.record.sampleIndex);
    ref.add_channelSelect(static_cast<uint8_t>(zone.getChannelSelect()));
    const auto sampleRef = ref.Finish();

    std::vector<float> values;
    // The list is as short as it can be: two zero levels give an empty vector and a zero second
    // level gives one entry, but levels 0 and 50 give two entries, since the first place must be
    // held.
    if (zone.levelPercent[0] != 0.0f || zone.levelPercent[1] != 0.0f)
    {
        values.push_back(zone.levelPercent[0]);
        if (zone.levelPercent[1] != 0.0f)
            values.push_back(zone.levelPercent[1]);
    }
    const auto levels = builder.CreateVector(values);

    // The extras table is built only when one of the values is not zero; otherwise the field stays
    // absent from the key zone.
    const bool anyExtra = std::any_of(zone.extraValues.begin(), zone.extraValues.end(),
                                      [](float value) { return value != 0.0f; });
    Offset<F::KeyZoneExtras> extras;
    if (anyExtra)
    {
        F::KeyZoneExtrasBuilder table(builder);
        table.add_extra6(zone.extraValues[6]);
        table.add_extra5(zone.extraValues[5]);
        table.add_extra4(zone.extraValues[4]);
        table.add_extra3(zone.extraValues[3]);
        table.add_extra2(zone.extraValues[2]);
        table.add_extra1(zone.extraValues[1]);
        table.add_extra0(zone.extraValues[0]);
        extras = table.Finish();
    }

    F::KeyZoneBuilder table(builder);
    table.add_sampleRef(sampleRef);
    table.add_bottomKey(static_cast<uint8_t>(zone.bottomKey));
    table.add_topKey(zone.record.topKey);
    table.add_originalKey(zone.record.originalKey);
    table.add_fixedPitch((zone.record.zoneFlags & 1) != 0);
    // Cents and tenths are joined as whole tenths before scaling: 12 and 5 give 125, stored as
    // about 12.5. Both parts are signed, so -3 and -5 give about -3.5.
    table.add_tune(static_cast<float>(zone.record.tuneCents * 10 + zone.record.tuneTenths) * 0.1f);
    table.add_levels(levels);
    if (anyExtra)
        table.add_extras(extras);
    return table.Finish();
}

Offset<F::MultiSample> writeMultiSampleTable(FlatBufferBuilder& builder, const SampleBankBellflow& bank,
                                             const MultiSampleBellflow& multiSample)
{
    std::vector<Offset<F::KeyZone>> zones;
    // An index for which the bank has no zone is skipped, so the vector can be shorter than
    // zoneCount.
    for (int32_t i = 0; i < multiSample.record.zoneCount; ++i)
        if (const MultiSampleKeyZoneBellflow* zone = bank.getKeyZone(multiSample.record.firstZone + i))
            zones.push_back(writeKeyZoneTable(builder, *zone));
    const auto name = builder.CreateString(LegacyImageRecords::normalizeLegacyName(multiSample.getRawName()));
    const auto keyZones = builder.CreateVector(zones);
    F::MultiSampleBuilder table(builder);
    table.add_name(name);
    table.add_keyZones(keyZones);
    table.add_typeCode(multiSample.record.typeCode);
    return table.Finish();
}

// Writes the start states of start type t; the second channel's row lies numStartTypes further on
// in the same table. A null offset means that there is nothing to store. With forced set, a table
// is written even for zeros, because the caller puts the result into a vector where the position
// tells the type.
Offset<F::ChannelPairs> writeChannelPairs(FlatBufferBuilder& builder, const SampleBellflow& sample, int32_t t,
                                          bool forced)
{
    const auto& first = sample.startStateTable[static_cast<size_t>(t)];
    const auto& second = sample.startStateTable[static_cast<size_t>(SampleBase::numStartTypes + t)];
    const bool secondSet = second[0] != 0 || second[1] != 0;
    if (!forced && first[0] == 0 && first[1] == 0 && !secondSet)
        return 0;
    // The first pair is written even if it is zero and only the second is set, so that the place
    // in the list still tells the channel.
    std::vector<Offset<F::Pair>> pairs{F::CreatePair(builder, first[0], first[1])};
    if (secondSet)
        pairs.push_back(F::CreatePair(builder, second[0], second[1]));
    const auto vector = builder.CreateVector(pairs);
    F::ChannelPairsBuilder table(builder);
    table.add_pairs(vector);
    return table.Finish();
}

Offset<F::ChannelInfo> writeChannelInfo(FlatBufferBuilder& builder, const std::array<int16_t, 2>& coefficients,
                                        int32_t gain)
{
    // Going through uint16_t keeps the bit pattern without sign extension: a coefficient of -1 is
    // stored as 65535, not as -1.
    const std::vector<int32_t> values{static_cast<uint16_t>(coefficients[0]), static_cast<uint16_t>(coefficients[1])};
    const auto state = builder.CreateVector(values);
    F::ChannelInfoBuilder table(builder);
    table.add_state(state);
    // The divisor is 2 to the power of 29, so a raw gain of 0x20000000 gives 1.0. The unsigned
    // cast makes a value with the top bit set a large positive gain.
    table.add_gain(static_cast<float>(static_cast<double>(static_cast<uint32_t>(gain)) / 536870912.0));
    return table.Finish();
}

Offset<F::SampleData> writeSampleDataTable(FlatBufferBuilder& builder, const SampleBellflow& sample)
{
    const SampleBellflow::Record& r = sample.record;
    const bool channelInfo = (r.flags & 0x20) != 0;
    std::vector<Offset<F::ChannelInfo>> channels;
    if (channelInfo)
    {
        channels.push_back(writeChannelInfo(builder, r.coefficients0, r.gain0));
        if (r.channels == 2)
            channels.push_back(writeChannelInfo(builder, r.coefficients1, r.gain1));
    }
    const auto channelVector = builder.CreateVector(channels);
    // Offset from 48 kHz in semitones: 24000 Hz gives -12 and 96000 Hz gives 12.
    const float pitch = 12.0f * std::log2f(static_cast<float>(r.sampleRate)) - 12.0f * std::log2f(48000.0f);
    std::vector<Offset<F::StartCacheEntry>> entries;
    for (int32_t i = 0; i < sample.ownData.getNumStartCaches(); ++i)
    {
        const SampleStartCache& cache = sample.ownData.getStartCache(i);
        F::StartCacheEntryBuilder entry(builder);
        entry.add_lastByte(cache.getLast());
        entry.add_firstByte(cache.getFirst());
        entry.add_precacheOffset(static_cast<uint32_t>(cache.getPrecacheOffset()));
        entries.push_back(entry.Finish());
    }
    const auto startCaches = builder.CreateVector(entries);
    const auto extraCaches = builder.CreateVector(std::vector<Offset<F::StartCacheEntry>>());

    F::SampleDataBuilder table(builder);
    table.add_fileIndex(static_cast<uint8_t>(r.fileIndex & 0xFF));
    table.add_dataOffset(r.dataOffset);
    // Taken from the data, not from the record: applySampleRecord may have raised it to reverseEnd
    // or to the length of another sample that shares this data.
    table.add_dataFrameCount(static_cast<uint32_t>(sample.ownData.getDataFrameCount()));
    table.add_sampleRate(r.sampleRate);
    table.add_bytesPerSample(r.bytesPerSample);
    table.add_channels(r.channels);
    table.add_hasChannelInfo(channelInfo);
    table.add_channelInfo(channelVector);
    table.add_reservedByte(0);
    table.add_pitch(pitch);
    table.add_startCaches(startCaches);
    table.add_extraCaches(extraCaches);
    return table.Finish();
}

Offset<F::Sample> writeSampleTable(FlatBufferBuilder& builder, const SampleBellflow& sample)
{
    const SampleBellflow::Record& r = sample.record;
    const uint32_t last = r.frameCount - 1;

    Offset<void> data;
    F::SampleDataKind kind = F::SampleDataKind_SampleData;
    // A sample with its own data gets a full data table; a sharing one stores only the index of
    // the other sample. The kind must match the table put into the union, since it is what tells a
    // reader how to interpret the offset.
    if (sample.sharedSample == nullptr)
        data = writeSampleDataTable(builder, sample).Union();
    else
    {
        F::SampleRefBuilder ref(builder);
        ref.add_sampleIndex(r.sharedSampleIndex);
        data = ref.Finish().Union();
        kind = F::SampleDataKind_SampleRef;
    }

    std::array<uint32_t, 6> starts{r.additionalStart1};
    std::copy(r.additionalStarts.begin(), r.additionalStarts.end(), starts.begin() + 1);
    int32_t end = -1;
    // Each start is limited to the last frame, and end remembers the last one that is not zero;
    // equal values at the tail are then dropped. Starts 100, 200, 200, 0, 0, 0 first give end 2,
    // then end 1, so two values are stored. Zeros before a later start are kept, and six zeros
    // leave end at -1, which means no vector.
    for (int32_t i = 0; i < 6; ++i)
    {
        starts[static_cast<size_t>(i)] = std::min(starts[static_cast<size_t>(i)], last);
        if (starts[static_cast<size_t>(i)] != 0)
            end = i;
    }
    while (end > 0 && starts[static_cast<size_t>(end)] == starts[static_cast<size_t>(end - 1)])
        --end;
    Offset<flatbuffers::Vector<uint32_t>> additionalStarts;
    if (end >= 0)
        additionalStarts = builder.CreateVector(starts.data(), static_cast<size_t>(end + 1));

    const auto type0 = writeChannelPairs(builder, sample, 0, false);
    const auto type8 = writeChannelPairs(builder, sample, 8, false);
    const auto type7 = writeChannelPairs(builder, sample, 7, false);
    Offset<flatbuffers::Vector<Offset<F::ChannelPairs>>> types1to6;
    if (end >= 0)
    {
        std::vector<Offset<F::ChannelPairs>> others;
        // The additional start at index i belongs to start type i + 1, so the types run to end + 1
        // and this vector gets as many entries as additionalStarts.
        for (int32_t t = 1; t <= end + 1; ++t)
            others.push_back(writeChannelPairs(builder, sample, t, true));
        types1to6 = builder.CreateVector(others);
    }
    F::StartStatesBuilder states(builder);
    states.add_type0(type0);
    states.add_type8(type8);
    states.add_type7(type7);
    states.add_types1to6(types1to6);
    const auto startStates = states.Finish();

    F::SampleBuilder table(builder);
    table.add_data_type(kind);
    table.add_data(data);
    table.add_loopTune(static_cast<float>(r.loopTuneCents * 10 + r.loopTuneTenths) * 0.1f);
    table.add_levelBoost((r.flags & 0x08) != 0);
    table.add_oneShot((r.flags & 0x02) != 0);
    table.add_reverse((r.flags & 0x04) != 0);
    table.add_cacheWhole((r.flags & 0x80) != 0);
    table.add_start(std::min(r.start, last));
    table.add_loopStart(std::min(r.loopStart, last));
    table.add_frameCount(r.frameCount);
    if (r.startType8 != 0 && r.startType8 < r.frameCount)
        table.add_startType8(r.startType8);
    // Besides being non-zero and inside the sample, this start must differ from start type 8; an
    // equal one is left out.
    if (r.startType7 != 0 && r.startType7 != r.startType8 && r.startType7 < r.frameCount)
        table.add_startType7(r.startType7);
    table.add_reverseEnd(r.reverseEnd);
    table.add_reverseStart(std::min(r.reverseStart, r.reverseEnd));
    if (end >= 0)
        table.add_additionalStarts(additionalStarts);
    table.add_startStates(startStates);
    return table.Finish();
}

} // namespace

// Samples are written in bank order with none left out, because key zones and sharing samples
// refer to them by their position in this vector.
std::vector<uint8_t> writeBankMetadata(const SampleBankBellflow& bank, int32_t collectionIndex,
                                       const std::string& name)
{
    FlatBufferBuilder builder(1024);
    std::vector<Offset<F::MultiSample>> multiSamples;
    for (int32_t i = 0; i < bank.getNumMultiSamples(); ++i)
        multiSamples.push_back(writeMultiSampleTable(builder, bank, *bank.multiSampleAt(i)));
    std::vector<Offset<F::Sample>> samples;
    for (int32_t i = 0; i < bank.getNumSamples(); ++i)
        samples.push_back(writeSampleTable(builder, *bank.sampleAt(i)));
    const auto vendor = builder.CreateString("Zarv");
    const auto bankName = builder.CreateString(name);
    const auto multiSampleVector = builder.CreateVector(multiSamples);
    const auto sampleVector = builder.CreateVector(samples);
    F::SampleBankMetadataBuilder root(builder);
    root.add_reservedInt(0);
    root.add_collectionIndex(collectionIndex);
    root.add_vendorName(vendor);
    root.add_bankName(bankName);
    root.add_multiSamples(multiSampleVector);
    root.add_samples(sampleVector);
    builder.Finish(root.Finish(), SampleBankMetadata::identifier);
    // Copied out because the builder frees its memory on return.
    return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

} // namespace LegacyBankMetadataWriter
} // namespace Calypter
