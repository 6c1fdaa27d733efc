#pragma once

#include "Parameter/TableStringListParameterDescriptor.h"
#include "Storage/NoteLength.pb.h"

namespace Calypter
{

/** Musical note lengths, "Off" then "1/32 triplet" .. "2x Breve" by
    duration, stored as the wire NoteLength numbers (an unknown number reads
    as entry 3, "1/32"). */
class NoteLengthParameterDescriptor
    : public TableStringListParameterDescriptor<ZarvProtocolMessage::NoteLength, int32_t, 25, 3>
{
public:
    static const char* const names[25];
    static const std::array<int32_t, 25> wireNumbers;

    /** name is not copied (a static text); the range is minimum..24, so a
        minimum of 1 leaves "Off" out. */
    NoteLengthParameterDescriptor(const char* name, int32_t minimum, bool modulatable);
};

/** The note lengths of a tempo-synchronised modulator: all 25 entries
    ("Off" .. "2x Breve"), an unknown stored number reading as "Off". */
class SyncNoteLengthParameterDescriptor
    : public TableStringListParameterDescriptor<ZarvProtocolMessage::NoteLength, int32_t, 25, 0>
{
public:
    /** name is not copied (a static text). */
    SyncNoteLengthParameterDescriptor(const char* name, bool modulatable);
};

/** Resolutions of a tempo grid: "1/32 triplet" .. "1/4", stored as the wire
    TempoResolution numbers (an unknown number reads as "1/8"). */
class TempoResolutionParameterDescriptor
    : public TableStringListParameterDescriptor<ZarvProtocolMessage::TempoResolution, int32_t, 8, 5>
{
public:
    static const char* const names[8];
    static const std::array<int32_t, 8> wireNumbers;

    TempoResolutionParameterDescriptor(const char* name, bool modulatable);
};

} // namespace Calypter
