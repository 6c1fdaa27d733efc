#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Calypter::Midi::MidiCi
{

/** What a value change means for one subscription, as the product reports
    it: notify (the subscriber should fetch the resource again), or the
    changed properties as (key, JSON value text) pairs. */
struct SubscriptionChange
{
    bool notify = false;
    std::string subscribeId;
    std::vector<std::pair<std::string, std::string>> changes;
};

} // namespace Calypter::Midi::MidiCi
