/*
 * Turns a plain Bank description into a finished FlatBuffers buffer, and checks whether given
 * bytes form one. Building runs bottom-up: build handles the samples, then the multisamples, and
 * nested strings, vectors and tables are written before the table that holds them is opened, since
 * FlatBuffers forbids creating one object while another is under construction. The helpers share
 * only the builder and hand back offsets for the parent to store. A null offset makes the add call
 * skip its field, which is how optional parts stay out.
 */
#include "Bank/PCM/SampleBankMetadata.h"

#include "Bank/PCM/SampleBankMetadata_generated.h"

namespace Calypter
{
namespace SampleBankMetadata
{
namespace
{

namespace F = Calypter::Flat;
using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

// Gives the null offsets below the type that CreateVector returns, so both arms of each
// conditional match.
template <typename T>
using Tables = flatbuffers::Vector<Offset<T>>;

// For empty text the field's accessor returns null, not an empty string, so readers have to test
// for it.
Offset<flatbuffers::String> optionalString(FlatBufferBuilder& builder, const std::string& text)
{
    return text.empty() ? Offset<flatbuffers::String>() : builder.CreateString(text);
}

Offset<F::StartCacheEntry> buildEntry(FlatBufferBuilder& builder, const StartCacheEntry& entry)
{
    F::StartCacheEntryBuilder table(builder);
    table.add_lastByte(entry.lastByte);
    table.add_firstByte(entry.firstByte);
    table.add_precacheOffset(entry.precacheOffset);
    return table.Finish();
}

Offset<F::SampleData> buildData(FlatBufferBuilder& builder, const SampleData& data)
{
    // Written although it has no elements: readers find a vector of length 0 here, whereas empty
    // startCaches leave their field absent.
    const auto extraCaches = builder.CreateVector(std::vector<Offset<F::StartCacheEntry>>());
    std::vector<Offset<F::StartCacheEntry>> entries;
    for (const StartCacheEntry& entry : data.startCaches)
        entries.push_back(buildEntry(builder, entry));
    const auto startCaches = entries.empty() ? Offset<Tables<F::StartCacheEntry>>() : builder.CreateVector(entries);
    std::vector<Offset<F::ChannelInfo>> channels;
    for (const ChannelInfo& info : data.channelInfo)
    {
        // The vector has to be complete before this channel's table is opened. An empty state is
        // still stored, with length 0.
        const auto state = builder.CreateVector(info.state);
        F::ChannelInfoBuilder table(builder);
        table.add_gain(info.gain);
        table.add_state(state);
        channels.push_back(table.Finish());
    }
    const auto channelInfo = channels.empty() ? Offset<Tables<F::ChannelInfo>>() : builder.CreateVector(channels);

    F::SampleDataBuilder table(builder);
    table.add_extraCaches(extraCaches);
    table.add_startCaches(startCaches);
    table.add_pitch(data.pitch);
    table.add_channelInfo(channelInfo);
    table.add_sampleRate(data.sampleRate);
    table.add_dataFrameCount(data.dataFrameCount);
    table.add_dataOffset(data.dataOffset);
    table.add_reservedByte(0);
    table.add_hasChannelInfo(data.hasChannelInfo);
    table.add_channels(data.channels);
    table.add_bytesPerSample(data.bytesPerSample);
    table.add_fileIndex(data.fileIndex);
    return table.Finish();
}

// Keeps the list order, so a pair's index stays its channel. An empty list still gives a table,
// with a vector of length 0.
Offset<F::ChannelPairs> buildPairs(FlatBufferBuilder& builder, const ChannelPairs& pairs)
{
    std::vector<Offset<F::Pair>> entries;
    for (const auto& pair : pairs)
        entries.push_back(F::CreatePair(builder, pair[0], pair[1]));
    return F::CreateChannelPairs(builder, builder.CreateVector(entries));
}

Offset<F::StartStates> buildStartStates(FlatBufferBuilder& builder, const StartStates& states)
{
    const auto type0 = buildPairs(builder, states.type0);
    const auto type8 = buildPairs(builder, states.type8);
    const auto type7 = buildPairs(builder, states.type7);
    std::vector<Offset<F::ChannelPairs>> others;
    for (const ChannelPairs& pairs : states.types1to6)
        others.push_back(buildPairs(builder, pairs));
    // The first three arguments have the same type, so swapping them would compile and silently
    // mix up the start types; the order is 0, 8, 7.
    return F::CreateStartStates(builder, type0, type8, type7, builder.CreateVector(others));
}

Offset<F::Sample> buildSample(FlatBufferBuilder& builder, const Sample& sample)
{
    // Stays null unless a branch below fills it. With dataType 2 and sharedIndex 5 it becomes a
    // SampleRef to sample 5 with channel selection 0; with dataType 1 and withDataTable false the
    // type is stored without a value.
    Offset<void> data;
    if (sample.dataType == F::SampleDataKind_SampleData && sample.withDataTable)
        data = buildData(builder, sample.data).Union();
    else if (sample.dataType == F::SampleDataKind_SampleRef)
        data = F::CreateSampleRef(builder, sample.sharedIndex, 0).Union();
    const auto additionalStarts =
        sample.additionalStarts.empty() ? Offset<flatbuffers::Vector<uint32_t>>() : builder.CreateVector(sample.additionalStarts);
    const auto startStates = sample.withStartStates ? buildStartStates(builder, sample.startStates) : Offset<F::StartStates>();

    F::SampleBuilder table(builder);
    table.add_startStates(startStates);
    table.add_loopTune(sample.loopTune);
    table.add_reverseStart(sample.reverseStart);
    table.add_reverseEnd(sample.reverseEnd);
    table.add_additionalStarts(additionalStarts);
    table.add_startType8(sample.startType8);
    table.add_startType7(sample.startType7);
    table.add_frameCount(sample.frameCount);
    table.add_loopStart(sample.loopStart);
    table.add_start(sample.start);
    table.add_data(data);
    table.add_cacheWhole(sample.cacheWhole);
    table.add_levelBoost(sample.levelBoost);
    table.add_oneShot(sample.oneShot);
    table.add_reverse(sample.reverse);
    // The union's type is a field of its own, and Union() dropped the static type above, so this
    // value must agree with the branch that built data.
    table.add_data_type(static_cast<F::SampleDataKind>(sample.dataType));
    return table.Finish();
}

Offset<F::KeyZone> buildZone(FlatBufferBuilder& builder, const KeyZone& zone)
{
    const auto sampleRef =
        zone.withSampleRef ? F::CreateSampleRef(builder, zone.sampleIndex, zone.channelSelect) : Offset<F::SampleRef>();
    const auto levels = zone.levels.empty() ? Offset<flatbuffers::Vector<float>>() : builder.CreateVector(zone.levels);
    // One value other than 0 is enough for the table to be written: {0, 0, 0.5, 0, 0, 0, 0} gives
    // an extras table, seven zeros give none.
    bool anyExtra = false;
    for (const float value : zone.extras)
        anyExtra = anyExtra || value != 0.0f;
    const auto extras = anyExtra ? F::CreateKeyZoneExtras(builder, zone.extras[0], zone.extras[1], zone.extras[2],
                                                          zone.extras[3], zone.extras[4], zone.extras[5], zone.extras[6])
                                 : Offset<F::KeyZoneExtras>();
    F::KeyZoneBuilder table(builder);
    table.add_sampleRef(sampleRef);
    table.add_bottomKey(zone.bottomKey);
    table.add_topKey(zone.topKey);
    table.add_originalKey(zone.originalKey);
    table.add_fixedPitch(zone.fixedPitch);
    table.add_tune(zone.tune);
    table.add_levels(levels);
    table.add_extras(extras);
    return table.Finish();
}

Offset<F::MultiSample> buildMultiSample(FlatBufferBuilder& builder, const MultiSample& multiSample)
{
    const auto labels = multiSample.labels.empty() ? Offset<flatbuffers::Vector<Offset<flatbuffers::String>>>()
                                                   : builder.CreateVectorOfStrings(multiSample.labels);
    // CreateString takes the length from the std::string, so zero bytes inside a uuid are kept.
    const auto uuid = optionalString(builder, multiSample.uuid);
    const auto vendorName = optionalString(builder, multiSample.vendorName);
    std::vector<Offset<F::KeyZone>> zones;
    for (const KeyZone& zone : multiSample.keyZones)
        zones.push_back(buildZone(builder, zone));
    const auto keyZones = zones.empty() ? Offset<Tables<F::KeyZone>>() : builder.CreateVector(zones);
    // Created without a test for empty text, so an unnamed multisample still has a name field
    // holding an empty string.
    const auto name = builder.CreateString(multiSample.name);
    F::MultiSampleBuilder table(builder);
    table.add_labels(labels);
    table.add_uuid(uuid);
    table.add_vendorName(vendorName);
    table.add_keyZones(keyZones);
    table.add_name(name);
    table.add_typeCode(multiSample.typeCode);
    return table.Finish();
}

} // namespace

bool verify(const uint8_t* buffer, size_t size)
{
    // The root offset and the file identifier take 4 bytes each, so a shorter buffer cannot hold
    // both.
    if (buffer == nullptr || size < 8)
        return false;
    flatbuffers::Verifier verifier(buffer, size, maxDepth, maxTables, true);
    return F::VerifySampleBankMetadataBuffer(verifier);
}

std::vector<uint8_t> build(const Bank& bank)
{
    FlatBufferBuilder builder(1024);
    // The list order must be kept, because key zones and shared data refer to samples by index.
    // Those indexes are written as given, without a check against the number of samples.
    std::vector<Offset<F::Sample>> samples;
    for (const Sample& sample : bank.samples)
        samples.push_back(buildSample(builder, sample));
    const auto sampleVector = samples.empty() ? Offset<Tables<F::Sample>>() : builder.CreateVector(samples);
    std::vector<Offset<F::MultiSample>> multiSamples;
    for (const MultiSample& multiSample : bank.multiSamples)
        multiSamples.push_back(buildMultiSample(builder, multiSample));
    const auto multiSampleVector =
        multiSamples.empty() ? Offset<Tables<F::MultiSample>>() : builder.CreateVector(multiSamples);
    const auto bankName = builder.CreateString(bank.bankName);
    const auto vendorName = optionalString(builder, bank.vendorName);

    F::SampleBankMetadataBuilder table(builder);
    table.add_samples(sampleVector);
    table.add_multiSamples(multiSampleVector);
    table.add_bankName(bankName);
    table.add_vendorName(vendorName);
    table.add_collectionIndex(bank.collectionIndex);
    table.add_reservedInt(0);
    builder.Finish(table.Finish(), identifier);
    // The builder frees its memory on return, so the bytes are copied out. Its buffer pointer may
    // be read only after Finish, which also stores the identifier.
    return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

} // namespace SampleBankMetadata
} // namespace Calypter
