/*
 * Owns the device types and keeps the default as a plain pointer that refers either to the
 * placeholder or to a type in the vector.
 */
#include "MIDI/MidiDeviceManager.h"

#include "MIDI/DummyMidiDeviceType.h"

#include <boost/ptr_container/exception.hpp>

namespace Calypter
{

MidiDeviceManager::MidiDeviceManager() : placeholder(std::make_unique<DummyMidiDeviceType>())
{
    defaultType = placeholder.get();
}

MidiDeviceManager::~MidiDeviceManager()
{
    defaultType = nullptr;
    placeholder.reset();
    deviceTypes.clear();
}

void MidiDeviceManager::addDeviceType(std::unique_ptr<MidiDeviceType> type, bool makeDefault)
{
    if (!type)
        throw boost::bad_pointer("Null pointer in 'push_back()'");
    type->refreshDeviceLists();
    // The pointer is saved first because release() leaves type empty.
    MidiDeviceType* added = type.get();
    deviceTypes.push_back(type.release());
    if (makeDefault)
        defaultType = added;
}

} // namespace Calypter
