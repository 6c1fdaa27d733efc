/*
 * Finds which built-in voice model or effect a protobuf message refers to through a field number
 * that its type doesn't declare. The number is looked up in a table and the row's index is made
 * into the built-in's UUID, while the field's bytes serve as the payload. The getters and the
 * setter share the same search rule, so on one message they settle on the same field. Nothing is
 * cached: each call scans the unknown fields anew.
 */
#include "SubRate/Fx/LegacyBuiltInReferences.h"

#include "Utility/SoundLibraryNames.h"

#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <cstdint>
#include <utility>

namespace Calypter
{
namespace
{

using Row = std::pair<int, uint32_t>;

// Pairs of field number and index: field 15 gives 8, for example. Fields 17 and 18 have no row,
// and no row gives 0, the index legacyIndex returns when nothing is found.
const Row voiceModelRows[] = {{10, 1}, {11, 2}, {12, 3}, {13, 4}, {14, 5}, {15, 8}, {16, 9}, {19, 11}};

// Ordered by index, 0 to 87 without 79. The field numbers are unsorted, hence the linear scan in
// findRow, and must stay unique because the first matching row wins.
const Row effectRows[] = {
    {10, 0},  {24, 1},  {25, 2},  {20, 3},  {73, 4},  {53, 5},  {64, 6},  {67, 7},  {39, 8},  {17, 9},  {79, 10},
    {76, 11}, {97, 12}, {22, 13}, {93, 14}, {70, 15}, {19, 16}, {56, 17}, {49, 18}, {88, 19}, {82, 20}, {11, 21},
    {63, 22}, {69, 23}, {44, 24}, {27, 25}, {26, 26}, {13, 27}, {89, 28}, {46, 29}, {90, 30}, {34, 31}, {51, 32},
    {35, 33}, {38, 34}, {42, 35}, {14, 36}, {96, 37}, {59, 38}, {33, 39}, {66, 40}, {31, 41}, {41, 42}, {62, 43},
    {92, 44}, {28, 45}, {91, 46}, {18, 47}, {43, 48}, {61, 49}, {83, 50}, {75, 51}, {84, 52}, {21, 53}, {12, 54},
    {29, 55}, {54, 56}, {37, 57}, {23, 58}, {57, 59}, {45, 60}, {80, 61}, {48, 62}, {32, 63}, {94, 64}, {55, 65},
    {58, 66}, {50, 67}, {68, 68}, {74, 69}, {95, 70}, {71, 71}, {60, 72}, {72, 73}, {36, 74}, {30, 75}, {65, 76},
    {52, 77}, {40, 78}, {47, 80}, {77, 81}, {16, 82}, {78, 83}, {87, 84}, {81, 85}, {15, 86}, {86, 87}};

template <size_t N>
const Row* findRow(const Row (&rows)[N], int number)
{
    for (const Row& row : rows)
        if (row.first == number)
            return &row;
    return nullptr;
}

/** The first unknown field whose number has a row; null when none. */
template <size_t N>
const google::protobuf::UnknownField* findLegacyField(const Row (&rows)[N], const google::protobuf::Message& message)
{
    const google::protobuf::UnknownFieldSet& fields = message.GetReflection()->GetUnknownFields(message);
    for (int i = 0; i < fields.field_count(); ++i)
        if (findRow(rows, fields.field(i).number()) != nullptr)
            return &fields.field(i);
    return nullptr;
}

// Overload chosen for a non-const message: it makes the same choice as the const one, but the
// field it returns can be changed in place.
template <size_t N>
google::protobuf::UnknownField* findLegacyField(const Row (&rows)[N], google::protobuf::Message& message)
{
    google::protobuf::UnknownFieldSet* fields = message.GetReflection()->MutableUnknownFields(&message);
    for (int i = 0; i < fields->field_count(); ++i)
        if (findRow(rows, fields->field(i).number()) != nullptr)
            return fields->mutable_field(i);
    return nullptr;
}

template <size_t N>
bool setLegacyPayload(const Row (&rows)[N], google::protobuf::Message& message, const std::string& payload)
{
    google::protobuf::UnknownField* field = findLegacyField(rows, message);
    // Only an existing length-delimited field is rewritten. None is added, and the field number
    // stays, so the message keeps its index.
    if (field == nullptr || field->type() != google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED)
        return false;
    field->set_length_delimited(payload);
    return true;
}

template <size_t N>
uint32_t legacyIndex(const Row (&rows)[N], const google::protobuf::Message& message)
{
    const google::protobuf::UnknownField* field = findLegacyField(rows, message);
    // For effects, 0 is also the index of field 10, so it doesn't prove that no field was found.
    // The field's type isn't checked here: field 24 holding a varint still gives 1, while
    // legacyPayload returns an empty string.
    return field != nullptr ? findRow(rows, field->number())->second : 0;
}

template <size_t N>
std::string legacyPayload(const Row (&rows)[N], const google::protobuf::Message& message)
{
    const google::protobuf::UnknownField* field = findLegacyField(rows, message);
    // An empty result can thus mean no field, a field of another wire type or a payload that is
    // itself empty.
    if (field == nullptr || field->type() != google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED)
        return std::string();
    return field->length_delimited();
}

} // namespace

bool isLegacyVoiceModelFieldNumber(int number)
{
    return findRow(voiceModelRows, number) != nullptr;
}

bool isLegacyEffectFieldNumber(int number)
{
    return findRow(effectRows, number) != nullptr;
}

Poco::UUID getLegacyBuiltInVoiceModelUuid(const google::protobuf::Message& patch)
{
    return makeBuiltInVoiceModelUuid(legacyIndex(voiceModelRows, patch));
}

Poco::UUID getLegacyBuiltInEffectUuid(const google::protobuf::Message& effect)
{
    return makeBuiltInEffectUuid(legacyIndex(effectRows, effect));
}

std::string getLegacyVoiceModelPayload(const google::protobuf::Message& patch)
{
    return legacyPayload(voiceModelRows, patch);
}

std::string getLegacyEffectPayload(const google::protobuf::Message& effect)
{
    return legacyPayload(effectRows, effect);
}

bool setLegacyVoiceModelPayload(google::protobuf::Message& patch, const std::string& payload)
{
    return setLegacyPayload(voiceModelRows, patch, payload);
}

} // namespace Calypter
