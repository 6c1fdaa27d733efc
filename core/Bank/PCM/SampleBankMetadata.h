#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{

/** The bank metadata buffer (FlatBuffers, identifier "ZBnk"): verification
    of buffers from outside, and a builder from a plain description.

    Every buffer is verified before anything reads it: the standard verifier
    with nesting depth 64, at most 1,000,000 tables and alignment checks on.
    Pure functions, any thread. */
namespace SampleBankMetadata
{

constexpr const char* identifier = "ZBnk";
constexpr unsigned maxDepth = 64;
constexpr unsigned maxTables = 1000000;

/** Whether the buffer is a bank metadata buffer that readers may trust. */
bool verify(const uint8_t* buffer, size_t size);

/** What the builder writes: the fields of the schema's tables. Optional
    tables and vectors are left out when empty (the key zone extras when all
    seven values are 0); scalars that equal their default are omitted. */
struct StartCacheEntry
{
    uint32_t precacheOffset = 0;
    int32_t firstByte = 0;
    int32_t lastByte = 0;
};

struct ChannelInfo
{
    std::vector<int32_t> state;
    float gain = 0.0f;
};

struct SampleData
{
    uint8_t fileIndex = 0;
    uint32_t dataOffset = 0;
    uint32_t dataFrameCount = 0;
    uint32_t sampleRate = 0;
    uint8_t bytesPerSample = 1;
    uint8_t channels = 1;
    bool hasChannelInfo = false;
    std::vector<ChannelInfo> channelInfo;
    float pitch = 0.0f;
    std::vector<StartCacheEntry> startCaches;
};

/** Per channel, the (first, second) decoder state pair of one start type. */
using ChannelPairs = std::vector<std::array<int32_t, 2>>;

struct StartStates
{
    ChannelPairs type0;
    ChannelPairs type8;
    ChannelPairs type7;
    std::vector<ChannelPairs> types1to6;
};

struct Sample
{
    /** 1: own data; 2: plays sample sharedIndex's data; 0: none; other
        values are written as they are (without a union value). */
    uint8_t dataType = 1;
    bool withDataTable = true;
    SampleData data;
    uint16_t sharedIndex = 0;
    uint32_t start = 0;
    uint32_t loopStart = 0;
    uint32_t frameCount = 0;
    uint32_t startType7 = 0;
    uint32_t startType8 = 0;
    std::vector<uint32_t> additionalStarts;
    uint32_t reverseEnd = 0;
    uint32_t reverseStart = 0;
    float loopTune = 0.0f;
    bool reverse = false;
    bool oneShot = false;
    bool levelBoost = false;
    bool cacheWhole = false;
    bool withStartStates = false;
    StartStates startStates;
};

struct KeyZone
{
    bool withSampleRef = true;
    uint16_t sampleIndex = 0;
    uint8_t channelSelect = 0;
    uint8_t bottomKey = 0;
    uint8_t topKey = 0;
    uint8_t originalKey = 0;
    bool fixedPitch = false;
    float tune = 0.0f;
    std::vector<float> levels;
    std::array<float, 7> extras{};
};

struct MultiSample
{
    std::string name;
    std::vector<KeyZone> keyZones;
    uint8_t typeCode = 0;
    /** Written only when not empty. */
    std::string vendorName;
    /** 16 bytes, written only when not empty. */
    std::string uuid;
    std::vector<std::string> labels;
};

struct Bank
{
    int32_t collectionIndex = 0;
    /** Written only when not empty. */
    std::string vendorName;
    std::string bankName;
    std::vector<MultiSample> multiSamples;
    std::vector<Sample> samples;
};

/** The finished buffer of the description, fields added in the stored
    order of each table. */
std::vector<uint8_t> build(const Bank& bank);

} // namespace SampleBankMetadata

} // namespace Calypter
