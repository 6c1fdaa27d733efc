#pragma once

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/MultiSampleKeyZoneBase.h"

#include <Poco/UUID.h>

#include <cstdint>

namespace Calypter
{

class Object;
class SampleBase;
class ServerObject;
class StartOffsetParameterDescriptor;

/** What an object that names a multisample by UUID (a multisample velocity
    zone, a sample step) does alike with it: resolve it in the open banks,
    tell its multisample set whether its start data must be cached, and
    find what its key zones' samples offer. Edit side; callers hold their
    own lock. */
class MultiSampleChoice
{
public:
    /** What the key zones' samples offer. */
    struct Offer
    {
        bool anyForward = false;
        bool anyReverse = false;
        /** A two-channel sample whose key zone selects no channel of its own. */
        bool anyOwnStereo = false;
    };

    /** The multisample uuid names in the owner's context's open banks (null
        for the null UUID or a bank that is not open); the descriptor
        recounts the start offsets it offers. */
    static const MultiSampleBase* resolve(const ServerObject& owner, const Poco::UUID& uuid,
                                          StartOffsetParameterDescriptor& offsets);
    /** Whether voices stream the multisample's samples, so that its start
        data must be cached (its bank holds no sample data in memory); the
        owner's nearest multisample set recomputes its own need. */
    static bool updateStartCacheNeed(const Object& owner, const MultiSampleBase& multiSample);
    static Offer survey(const MultiSampleBase& multiSample);

    /** Calls f(key zone, sample) for every key zone that has a sample. */
    template <typename F>
    static void forEachSample(const MultiSampleBase& multiSample, F f)
    {
        const int32_t count = multiSample.getNumKeyZones();
        for (int32_t i = 0; i < count; ++i)
            if (const MultiSampleKeyZoneBase* zone = multiSample.getKeyZone(i))
                if (const SampleBase* sample = zone->getSample())
                    f(*zone, *sample);
    }
};

} // namespace Calypter
