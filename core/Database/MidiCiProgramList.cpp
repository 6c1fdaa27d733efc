/*
 * Feeds record names to the JSON builder of the same name through a callback, whose function
 * argument picks the other overload, so the call does not recurse; the lambda refers to the
 * library without owning it.
 */
#include "Database/MidiCiProgramList.h"

#include "Database/SoundLibraryBase.h"
#include "MIDI/MidiCi/MidiCiJson.h"

namespace Calypter::Midi::MidiCi
{

std::string buildProgramListJson(const int64_t* rowIds, size_t count, SoundLibraryBase& library, int32_t offset,
                                 int32_t limit)
{
    return buildProgramListJson(
        rowIds, count,
        [&library](int64_t rowId) {
            SoundLibraryBase::Record record;
            return library.readRecord(rowId, record) ? record.info().name() : std::string();
        },
        offset, limit);
}

} // namespace Calypter::Midi::MidiCi
