#pragma once

#include "Utility/UuidRemapTable.h"

#include <cstdint>
#include <string>

namespace ZarvProtocolMessage
{
class SampleReference;
class MultiSampleSet;
class Program;
class Performance;
class TqpPianoType;
} // namespace ZarvProtocolMessage

namespace Calypter
{

// Rewrite the multisample references inside the stored form of a sound
// through a remap table. Each function appends one line ending in "\n" to the
// log for every reference it meets, except one that the table maps to itself:
// "Remapped '<old>' to '<new>'" or "ERROR: Unable to remap unknown sample
// reference '<uuid>'" (UUIDs in their 36-character text). A reference whose
// uuid field is not 16 bytes long is unknown and shows the null UUID. Parts
// absent from a message are walked as empty ones. The voice models of program
// patches come from the process-wide voice-model list. No lock is taken.

/** Replaces the reference's UUID by its table entry; true when it changed. */
bool remapSampleReference(ZarvProtocolMessage::SampleReference& reference, const UuidRemapTable& table,
                          std::string& log);
/** The references of the set's velocity zones; returns how many changed. */
int32_t remapMultiSampleSetReferences(ZarvProtocolMessage::MultiSampleSet& set, const UuidRemapTable& table,
                                      std::string& log);
/** The references inside every patch, as the patch's voice model finds them. */
int32_t remapProgramSampleReferences(ZarvProtocolMessage::Program& program, const UuidRemapTable& table,
                                     std::string& log);
/** The programs of every instrument track. */
int32_t remapPerformanceSampleReferences(ZarvProtocolMessage::Performance& performance, const UuidRemapTable& table,
                                         std::string& log);
/** The nine multisample sets of a piano type (not the mechanical-noise
    oscillator's alternate set). */
int32_t remapPianoTypeSampleReferences(ZarvProtocolMessage::TqpPianoType& pianoType, const UuidRemapTable& table,
                                       std::string& log);

/** Lists every multisample reference of a performance's instrument tracks as
    "Track t, Patch p, Zone z: " followed by its name from the map, or by
    "Unable to find sample reference in name map '<uuid>'"; tracks, patches
    and the zones of each set are numbered from 0. Returns the number listed. */
int32_t reportPerformanceSampleReferences(const ZarvProtocolMessage::Performance& performance,
                                          const UuidNameMap& names, std::string& log);

} // namespace Calypter
