/*
 * Supplies the text and number tables for lists of note lengths and tempo resolutions, and hands
 * them to TableStringListParameterDescriptor, which the three constructors build on. Each names
 * table is paired by index with a wireNumbers table, so an entry has to be added, removed or moved
 * in both.
 */
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"

namespace Calypter
{

// Apart from "Off" at index 0, the entries rise in length, with triplet and dotted values sorted
// in between: 1/4 triplet (1/6) comes before 1/8 dotted (3/16).
const char* const NoteLengthParameterDescriptor::names[25] = {
    "Off",           "1/32 triplet",  "1/64 dotted",  "1/32",         "1/16 triplet",     "1/32 dotted",
    "1/16",          "1/8 triplet",   "1/16 dotted",  "1/8",          "1/4 triplet",      "1/8 dotted",
    "1/4",           "1/2 triplet",   "1/4 dotted",   "1/2",          "Whole triplet",    "1/2 dotted",
    "Whole",         "Breve triplet", "Whole dotted", "Breve",        "2x Breve triplet", "Breve dotted",
    "2x Breve"};

// The numbers are distinct but do not follow the length, so they cannot be computed from the
// index: "Off" is 20, "1/4" at index 12 is 3 and "Whole" at index 18 is 0.
const std::array<int32_t, 25> NoteLengthParameterDescriptor::wireNumbers = {
    20, 19, 25, 9, 8, 21, 7, 6, 10, 5, 4, 11, 3, 2, 13, 1, 15, 14, 0, 23, 16, 17, 24, 22, 18};

NoteLengthParameterDescriptor::NoteLengthParameterDescriptor(const char* descriptorName, int32_t minimum,
                                                             bool modulatable)
    : TableStringListParameterDescriptor(descriptorName, names, wireNumbers, modulatable, minimum)
{
}

// Shares both tables with NoteLengthParameterDescriptor, so a change there shows here too, but
// fixes the minimum at 0 instead of taking it from the caller.
SyncNoteLengthParameterDescriptor::SyncNoteLengthParameterDescriptor(const char* descriptorName, bool modulatable)
    : TableStringListParameterDescriptor(descriptorName, NoteLengthParameterDescriptor::names,
                                         NoteLengthParameterDescriptor::wireNumbers, modulatable, 0)
{
}

const char* const TempoResolutionParameterDescriptor::names[8] = {
    "1/32 triplet", "1/32", "1/16 triplet", "1/16", "1/8 triplet", "1/8", "1/4 triplet", "1/4"};

// In the order of the names above, from shortest to longest.
const std::array<int32_t, 8> TempoResolutionParameterDescriptor::wireNumbers = {
    ZarvProtocolMessage::TEMPO_RESOLUTION_TRIPLET_THIRTY_SECOND,
    ZarvProtocolMessage::TEMPO_RESOLUTION_THIRTY_SECOND,
    ZarvProtocolMessage::TEMPO_RESOLUTION_TRIPLET_SIXTEENTH,
    ZarvProtocolMessage::TEMPO_RESOLUTION_SIXTEENTH,
    ZarvProtocolMessage::TEMPO_RESOLUTION_TRIPLET_EIGHTH,
    ZarvProtocolMessage::TEMPO_RESOLUTION_EIGHTH,
    ZarvProtocolMessage::TEMPO_RESOLUTION_TRIPLET_QUARTER,
    ZarvProtocolMessage::TEMPO_RESOLUTION_QUARTER};

TempoResolutionParameterDescriptor::TempoResolutionParameterDescriptor(const char* descriptorName, bool modulatable)
    : TableStringListParameterDescriptor(descriptorName, names, wireNumbers, modulatable)
{
}

} // namespace Calypter
