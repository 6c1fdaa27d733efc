#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Calypter
{
class SoundLibraryBase;
}

namespace Calypter::Midi::MidiCi
{

/** The "ProgramList" property data of the programs with these sound-database
    row ids (MidiCiJson's buildProgramListJson), each title read from the
    library's record (empty when it has none). */
std::string buildProgramListJson(const int64_t* rowIds, size_t count, SoundLibraryBase& library, int32_t offset,
                                 int32_t limit);

} // namespace Calypter::Midi::MidiCi
