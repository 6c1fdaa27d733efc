/*
 * Serves objects that refer to a multisample by UUID: it resolves the UUID through the context's
 * bank manager, judges from the bank whether start data needs caching, and scans the key zones for
 * what their samples offer.
 */
#include "Performance/Oscillators/MultiSampleChoice.h"

#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleResources.h"
#include "Bank/PCM/StartOffsetParameterDescriptor.h"
#include "Context/Context.h"
#include "Performance/Oscillators/MultiSampleSet.h"

namespace Calypter
{

const MultiSampleBase* MultiSampleChoice::resolve(const ServerObject& owner, const Poco::UUID& uuid,
                                                  StartOffsetParameterDescriptor& offsets)
{
    Context* context = owner.getContext();
    SampleBankManager* banks = context != nullptr ? context->get<SampleResources>().sampleBankManager : nullptr;
    const MultiSampleBase* found = banks != nullptr && !uuid.isNull() ? banks->findMultiSample(uuid) : nullptr;
    // Called with null after a failed lookup too, so that the descriptor also learns that there is
    // no multisample.
    offsets.setAvailableOffsets(found);
    return found;
}

bool MultiSampleChoice::updateStartCacheNeed(const Object& owner, const MultiSampleBase& multiSample)
{
    const SampleBankBase* bank = multiSample.getBank();
    // A multisample without a bank counts as needing the cache.
    const bool needed = bank == nullptr || !bank->isPrecacheLoaded();
    // The walk starts at the parent and stops at the first set, so sets further out are not told.
    for (Object* above = owner.getParent(); above != nullptr; above = above->getParent())
        if (auto* set = dynamic_cast<MultiSampleSet*>(above))
        {
            set->updateStartCacheNeed();
            break;
        }
    return needed;
}

MultiSampleChoice::Offer MultiSampleChoice::survey(const MultiSampleBase& multiSample)
{
    Offer offer;
    // The conditional picks which flag to set, so a mix of forward and reverse samples ends with
    // both true.
    forEachSample(multiSample, [&](const MultiSampleKeyZoneBase& zone, const SampleBase& sample) {
        (sample.isReverse() ? offer.anyReverse : offer.anyForward) = true;
        const SampleDataSourceBase* source = sample.getDataSource();
        if (source != nullptr && source->getChannels() == 2 && zone.getChannelSelect() == 0)
            offer.anyOwnStereo = true;
    });
    return offer;
}

} // namespace Calypter
