#pragma once

#include <boost/ptr_container/ptr_vector.hpp>

#include <memory>

namespace Calypter
{

class MidiDeviceType;

/** The MIDI device types of an engine context, one of them the default.
    The placeholder type "Dummy" is made with the manager and is the default
    until another type is added as default. Owned by the context; its types
    live as long as it. Types are added on the context's owner thread. */
class MidiDeviceManager
{
public:
    MidiDeviceManager();
    /** Deletes the placeholder type first, then the added types. */
    virtual ~MidiDeviceManager();

    MidiDeviceManager(const MidiDeviceManager&) = delete;
    MidiDeviceManager& operator=(const MidiDeviceManager&) = delete;

    /** Refreshes the type's lists, takes it over and, when asked, makes it
        the default.
        @throws boost::bad_pointer for a null type (nothing changes). */
    void addDeviceType(std::unique_ptr<MidiDeviceType> type, bool makeDefault);

    MidiDeviceType* getDefaultDeviceType() const { return defaultType; }
    MidiDeviceType& getPlaceholderDeviceType() const { return *placeholder; }
    /** The added types, in order of addition (the placeholder not among them). */
    std::size_t getNumDeviceTypes() const { return deviceTypes.size(); }
    MidiDeviceType& getDeviceType(std::size_t index) { return deviceTypes.at(index); }

private:
    boost::ptr_vector<MidiDeviceType> deviceTypes;
    std::unique_ptr<MidiDeviceType> placeholder;
    MidiDeviceType* defaultType = nullptr;
};

} // namespace Calypter
