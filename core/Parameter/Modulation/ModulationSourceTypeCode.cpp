#include "Parameter/Modulation/ModulationSourceTypeCode.h"

namespace Calypter
{
namespace
{

/** An engine id range of four-output modulators and its wire types. */
struct ModulatorRange
{
    uint32_t firstId;
    uint32_t lastId;
    int32_t firstType;
    int32_t lastType;
    bool bounded; // only the first 32 modulators have ids
};

constexpr ModulatorRange modulatorRanges[] = {
    {318, 445, 1000, 9998, true},   // performance modulators
    {458, 585, 10000, 14998, true}, // program and audio-track modulators
    {586, 713, 30000, 39998, true}, // patch common modulators
    {714, 841, 20000, 29998, true}, // patch voice modulators
};

constexpr uint32_t firstVoiceModelId = 842;
constexpr int32_t firstVoiceModelType = 40000;
constexpr int32_t lastVoiceModelType = 49998;
constexpr int32_t idsPerModulator = 4;

/** Single ids with their wire types, outside the linear ranges. */
struct SingleCode
{
    uint32_t id;
    int32_t type;
};

constexpr SingleCode singleCodes[] = {
    {0, 0},     {1, 265},   {2, 300},   {3, 301},   {4, 277},   {244, 258}, {245, 271}, {246, 272},
    {247, 259}, {248, 260}, {253, 310}, {254, 311}, {278, 506}, {279, 507}, {312, 270}, {317, 312},
};

/** Linear stretches: ids first..last map to type = id + offset. */
struct LinearCode
{
    uint32_t firstId;
    uint32_t lastId;
    int32_t offset;
};

constexpr LinearCode linearCodes[] = {
    {6, 124, -5},    // unipolar controllers 1..119
    {125, 243, 3},   // bipolar controllers 1..119
    {249, 252, 12},  // gates and note-on triggers
    {255, 258, 11},  // note number and velocities
    {259, 270, 141}, // performance assignable macros
    {271, 276, 229}, // program macro modifiers
    {280, 311, 320}, // program assignable macros
    {313, 316, -40}, // random sources
};

/** The three four-output performance sources: wire type and first id. */
struct MultiOutputCode
{
    uint32_t firstId;
    int32_t type;
};

constexpr MultiOutputCode multiOutputCodes[] = {{446, 313}, {450, 314}, {454, 315}};

} // namespace

int32_t mapTypeCode(uint32_t sourceId)
{
    for (const SingleCode& code : singleCodes)
        if (code.id == sourceId)
            return code.type;
    for (const LinearCode& code : linearCodes)
        if (sourceId >= code.firstId && sourceId <= code.lastId)
            return static_cast<int32_t>(sourceId) + code.offset;
    for (const MultiOutputCode& code : multiOutputCodes)
        if (sourceId >= code.firstId && sourceId < code.firstId + idsPerModulator)
            return code.type;
    for (const ModulatorRange& range : modulatorRanges)
        if (sourceId >= range.firstId && sourceId <= range.lastId)
            return range.firstType + static_cast<int32_t>((sourceId - range.firstId) / idsPerModulator);
    if (sourceId >= firstVoiceModelId)
        return firstVoiceModelType + static_cast<int32_t>((sourceId - firstVoiceModelId) / idsPerModulator);
    return 0;
}

int32_t mapTypeCodeBack(int32_t type, int32_t outputIndex)
{
    for (const SingleCode& code : singleCodes)
        if (code.type == type)
            return static_cast<int32_t>(code.id);
    for (const LinearCode& code : linearCodes)
    {
        const int64_t id = static_cast<int64_t>(type) - code.offset;
        if (id >= code.firstId && id <= code.lastId)
            return static_cast<int32_t>(id);
    }

    // Multi-output types: an output index beyond the four outputs would name
    // another source's output.
    const bool validOutput = outputIndex >= 0 && outputIndex < idsPerModulator;
    for (const MultiOutputCode& code : multiOutputCodes)
        if (code.type == type)
            return validOutput ? static_cast<int32_t>(code.firstId) + outputIndex : 0;
    for (const ModulatorRange& range : modulatorRanges)
    {
        if (type < range.firstType || type > range.lastType)
            continue;
        const int64_t offset = static_cast<int64_t>(type - range.firstType) * idsPerModulator + outputIndex;
        if (!validOutput || offset > static_cast<int64_t>(range.lastId - range.firstId))
            return 0;
        return static_cast<int32_t>(range.firstId + offset);
    }
    if (type >= firstVoiceModelType && type <= lastVoiceModelType)
        return validOutput ? static_cast<int32_t>(firstVoiceModelId)
                                 + (type - firstVoiceModelType) * idsPerModulator + outputIndex
                           : 0;
    return 0;
}

} // namespace Calypter
