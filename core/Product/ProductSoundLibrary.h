#pragma once

#include <cstdint>
#include <string>

namespace ZarvProtocolMessage
{
class Performance;
class SoundListBundle;
} // namespace ZarvProtocolMessage

namespace Calypter
{

class Context;
class Object;
class ServerObject;
class SoundConversionTaskList;
class SoundLibrary;

/** The product's part of the sound library: how stored sounds are stamped,
    timed, converted and reported. */
class ProductSoundLibrary
{
public:
    virtual ~ProductSoundLibrary() = default;

    /** Whether the clock may be used for the time stamps of stored objects;
        false by default. */
    virtual bool isClockUsable(Context&) const { return false; }
    /** Whether writing the object into the sound database keeps its
        timestamps; false. */
    virtual bool keepsDatabaseTimestamps(const ServerObject&) const { return false; }
    /** The sound library's report text of a kind; "". */
    virtual std::string generateSoundReport(SoundLibrary&, int32_t) { return std::string(); }
    /** The general conversion of stored sounds; it notes the rows it changed
        in tasks. Nothing by default. Runs without the context's lock. */
    virtual void convertSounds(SoundLibrary&, SoundConversionTaskList&) {}
    /** Creates (update false) or updates (update true) the objects derived
        from stored sounds, noting the rows it changed in tasks. Nothing by
        default. Runs without the context's lock. */
    virtual void convertSoundsOfKind(SoundLibrary&, SoundConversionTaskList&, bool) {}
    /** For every item i of the bundle, in order: its ObjectInfo (made when
        missing) gets collection_name = the collection object's name and
        index_in_collection = i; an item that holds a performance (member
        10) is then handed to collectionEntryStamped. */
    virtual void stampCollectionEntries(const Object& collection, ZarvProtocolMessage::SoundListBundle& message) = 0;
    /** A performance item of a bundle was stamped; nothing by default. */
    virtual void collectionEntryStamped(ZarvProtocolMessage::Performance&) {}
};

} // namespace Calypter
