/*
 * Keeps a selector listed in the registry of the track or bus it picks. Selector and registry
 * point at each other, so joining, leaving and destruction change both sides together.
 */
#include "Performance/MixerSignalSelector.h"

#include "Performance/Bus.h"
#include "Performance/DynamicTrack.h"
#include "Performance/SignalSelectorRegistry.h"

namespace Calypter
{

MixerSignalSelector::MixerSignalSelector(const std::string& name, int initial) : IntParameter(name, initial)
{
}

MixerSignalSelector::~MixerSignalSelector()
{
    if (registration != nullptr)
        registration->remove(*this);
    registration = nullptr;
}

void MixerSignalSelector::setSignalList(Performance* newPerformance)
{
    performance = newPerformance;
    // Following another performance keeps the present registration until resolveSelection is
    // called; only null leaves at once.
    if (performance == nullptr)
        resolveSelection(nullptr, nullptr);
}

void MixerSignalSelector::resolveSelection(DynamicTrack* track, Bus* bus)
{
    SignalSelectorRegistry* next = nullptr;
    if (performance != nullptr)
    {
        if (track != nullptr)
            next = &track->getSignalSelectorRegistry();
        else if (bus != nullptr)
            next = &bus->getSignalSelectorRegistry();
    }
    // Leaves first, since add ignores a selector that is still listed.
    if (registration != nullptr)
        registration->remove(*this);
    registration = next;
    if (registration != nullptr)
        registration->add(*this);
}

} // namespace Calypter
