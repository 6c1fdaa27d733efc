#pragma once
// The simulator's sample collection as a bank in a storage root: the bank
// the simulator's voice model plays, opened at start-up from the root.
#include "../performance/VoiceTestBank.h"
#include "SimulatorVoiceModel.h"

#include "Bank/PCM/MonolithicPcmFile.h"
#include "Bank/PCM/SampleBankMetadata.h"
#include "Bank/PCM/SampleCodec.h"
#include "Utility/ObjectUuid.h"

#include <Poco/File.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace SamplePlayer
{

using namespace Calypter;
using Calypter::Testing::SimulatorVoiceModel;
namespace Meta = Calypter::SampleBankMetadata;

/** Frames of the bank's samples and of their cached starts (enough for
    the blocks before a new stream's first fill, as an instrument's are). */
inline constexpr uint32_t shortFrames = 64;
inline constexpr uint32_t loopedFrames = 4000;
inline constexpr uint32_t longFrames = 200000;
inline constexpr int32_t cacheFrames = 1024;
/** The compressed sample: its frames, cached start, start frame and channel gain. */
inline constexpr uint32_t compressedFrames = 256;
inline constexpr int32_t compressedCacheFrames = 128;
inline constexpr uint32_t compressedStart = 8;
inline constexpr float compressedGain = 0.5f;
/** Its predictor integrates: c0 = 1.0 in units of 2^-14, c1 = 0. */
inline constexpr int16_t compressedCoefficient = 16384;

/** 16-bit little-endian frames: a sine of period 64 frames, or noise. */
inline std::string pcm(uint32_t frames, bool noise)
{
    std::string bytes(size_t{frames} * 2, '\0');
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < frames; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        const auto value = noise ? static_cast<int16_t>(seed >> 16)
                                 : static_cast<int16_t>(std::lround(20000.0 * std::sin(i * 2.0 * M_PI / 64.0)));
        bytes[2 * i] = static_cast<char>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<char>((value >> 8) & 0xFF);
    }
    return bytes;
}

/** Compressed codes (one byte a frame): a triangle of period 32 frames
    through the integrating predictor (code 20 expands to 178 a step). */
inline std::string compressedCodes()
{
    std::string codes(compressedFrames, '\0');
    for (uint32_t i = 0; i < compressedFrames; ++i)
        codes[i] = static_cast<char>((i / 16) % 2 == 0 ? 20 : -20);
    return codes;
}

/** Sample 3 of the collection: the compressed codes at dataOffset, one
    channel, its start states computed by the decoder. */
inline Meta::Sample compressedSample(uint32_t dataOffset)
{
    Meta::Sample sample;
    sample.data.dataOffset = dataOffset;
    sample.data.dataFrameCount = compressedFrames;
    sample.data.bytesPerSample = 1;
    sample.data.channels = 1;
    sample.data.hasChannelInfo = true;
    sample.data.channelInfo = {{{compressedCoefficient, 0}, compressedGain}};
    sample.data.startCaches.push_back(
        {0, static_cast<int32_t>(dataOffset), static_cast<int32_t>(dataOffset + compressedCacheFrames - 1)});
    sample.frameCount = compressedFrames;
    sample.start = compressedStart;
    sample.oneShot = true;
    const std::string codes = compressedCodes();
    SampleCodec::History history;
    std::array<int32_t, 2> pair{};
    for (uint32_t j = 0; j < compressedStart; ++j)
        pair = {SampleCodec::decodeStep(static_cast<int8_t>(codes[j]), compressedCoefficient, 0, history), pair[0]};
    sample.withStartStates = true;
    sample.startStates.type0 = {pair};
    return sample;
}

/** Writes the simulator's collection into root: sample 0 a short one-shot
    sine, 1 looped noise, 2 a long one-shot sine that streams. Multisample 0
    (the low velocity layer) plays sample 0 on keys 0..59 (root 60) and
    sample 2 on keys 61..127 (root 69, tune +50 cents); multisample 1 (the
    high layer) plays sample 1 on every key (root 69); multisample 2 plays
    sample 3, compressed, on every key (root 60). With precache, the
    collection's precache file holds every cached start, as a bank that
    preloads plays them. Written as collection index (the simulator's by
    default). */
inline bool writeSimulatorBank(const std::string& root, bool precache = false,
                               uint16_t index = SimulatorVoiceModel::sampleCollection)
{
    Meta::Bank bank;
    bank.collectionIndex = index;
    bank.bankName = "Simulator";
    bank.vendorName = "Zarv";
    const uint32_t loopedOffset = shortFrames * 2;
    const uint32_t longOffset = loopedOffset + loopedFrames * 2;
    Meta::Sample looped = VoiceTest::monoSample(loopedOffset, loopedFrames, {0}, cacheFrames);
    looped.oneShot = false;
    looped.loopStart = 1000;
    const uint32_t compressedOffset = longOffset + longFrames * 2;
    bank.samples = {VoiceTest::monoSample(0, shortFrames, {0}, cacheFrames), looped,
                    VoiceTest::monoSample(longOffset, longFrames, {0}, cacheFrames),
                    compressedSample(compressedOffset)};
    Meta::KeyZone upper = VoiceTest::keyZone(2, 61, 127, 69);
    upper.tune = 50.0f;
    Meta::MultiSample low;
    low.name = "Low";
    low.keyZones = {VoiceTest::keyZone(0, 0, 59, 60), upper};
    Meta::MultiSample high;
    high.name = "High";
    high.keyZones = {VoiceTest::keyZone(1, 0, 127, 69)};
    Meta::MultiSample compressed;
    compressed.name = "Compressed";
    compressed.keyZones = {VoiceTest::keyZone(3, 0, 127, 60)};
    bank.multiSamples = {low, high, compressed};
    const std::string image =
        pcm(shortFrames, false) + pcm(loopedFrames, true) + pcm(longFrames, false) + compressedCodes();
    std::string block;
    if (precache)
        for (Meta::Sample& sample : bank.samples)
            for (Meta::StartCacheEntry& entry : sample.data.startCaches)
            {
                entry.precacheOffset = static_cast<uint32_t>(block.size());
                block += image.substr(static_cast<size_t>(entry.firstByte),
                                      static_cast<size_t>(entry.lastByte - entry.firstByte + 1));
            }

    const std::string folder = root + "/Internal/Collections/Sample/" + collectionFolderName(0, index);
    Poco::File(folder).createDirectories();
    const Poco::UUID collection = uuidFromByteArray(builtInUuidBytes(0, 1, index, 0xFFFFFFFFu));
    const std::vector<uint8_t> metadata = Meta::build(bank);
    std::ofstream(folder + "/" + collection.toString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(metadata.data()), static_cast<std::streamsize>(metadata.size()));
    SampleTest::TestBank writer(nullptr, folder, 0, index, 0);
    if (!writer.writeImage(0, image))
        return false;
    if (!precache)
        return true;
    MonolithicPcmFile file(folder, bank.bankName, 0, index, MonolithicPcmFile::precacheObjectIndex,
                           static_cast<int32_t>(block.size()));
    return file.writeHeader(true) && file.writeRaw(block.data(), static_cast<int32_t>(block.size())) && file.close();
}

} // namespace SamplePlayer
