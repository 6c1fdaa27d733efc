/*
 * Holds a scale as one of three interchangeable implementations, chosen by the type set in the
 * message. load takes the context's write lock and reads the pool object's database row;
 * readFromMessage builds the matching implementation, which then answers the pitch look-ups. Until
 * one is set, offsets are 0 and the type is -1.
 */
#include "Performance/Scales/Scale.h"

#include "Context/Context.h"
#include "Database/SoundDatabase.pb.h"
#include "Performance/Scales/ArbitraryScale.h"
#include "Performance/Scales/OctaveScale.h"
#include "Performance/Scales/OctaveScaleWithKeyOffsets.h"

#include <Poco/Exception.h>

#include <exception>

namespace Calypter
{

Scale::Scale(Context& owner, const std::string& name) : DatabaseObject(name), context(owner)
{
}

Scale::~Scale()
{
    implementation.reset();
}

const int32_t* Scale::getDatabaseTypes() const
{
    static const int32_t types[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_SCALE, 0};
    return types;
}

void Scale::writeToMessage(Message& message) const
{
    if (implementation != nullptr)
        implementation->writeToMessage(message);
}

void Scale::readFromMessage(const Message& message)
{
    // Filled completely before it replaces the current implementation; a message with no known
    // type returns early and leaves the current one in place.
    std::unique_ptr<ScaleImplementationBase> next;
    switch (message.scale_type_case())
    {
    case Message::kOctave:
        next = std::make_unique<OctaveScale>();
        break;
    case Message::kOctaveWithKeyOffsets:
        next = std::make_unique<OctaveScaleWithKeyOffsets>();
        break;
    case Message::kArbitrary:
        next = std::make_unique<ArbitraryScale>();
        break;
    default:
        return;
    }
    next->readFromMessage(message);
    implementation = std::move(next);
}

PoolObject::LoadState Scale::load(const std::atomic<bool>* cancel)
{
    // Cancelled while waiting: the canceller may hold the lock (as the pool's
    // deletion does while it waits for this load).
    Context::WriteLock exclusive(context, cancel);
    // The flag is checked again once the lock is held, since a cancel can arrive just as the wait
    // ends.
    if (!exclusive.ownsLock() || (cancel != nullptr && cancel->load()))
        return LoadCancelled;
    bool read = false;
    try
    {
        // Pool id 0 skips the database and ends as LoadFailed, as does an exception caught below.
        read = getPoolId() != 0 && copyFromDatabaseRow(getPoolId(), true);
    }
    catch (const Poco::Exception&)
    {
        read = false;
    }
    catch (const std::exception&)
    {
        read = false;
    }
    return read ? Loaded : LoadFailed;
}

float Scale::getPitchOffset(uint8_t note, uint8_t key) const
{
    return implementation != nullptr ? implementation->getPitchOffset(note, key) : 0.0f;
}

int Scale::getScaleType() const
{
    return implementation != nullptr ? implementation->getScaleType() : -1;
}

} // namespace Calypter
