/*
 * Keeps a mixer signal choice, stored as one entry number, on the same source while the lists
 * behind it change. Entries run through the source groups in the order they were added;
 * getPosition and getEntryIndex convert between an entry and its group, item and sub-entry. List
 * listeners pass structural changes to handlers; those for buses refresh the count, shift the
 * value and announce the new choices. A value change arrives in objectValueChanged, which moves
 * the selector into the registry of the chosen track or bus. The performance must still exist when
 * the selector detaches from it.
 */
#include "Performance/Tracks/MixerSignalSelector.h"

#include "Performance/Mixer/Bus.h"
#include "Performance/Mixer/BusList.h"
#include "Performance/Mixer/SignalSelectorRegistry.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/TrackList.h"

#include <algorithm>

namespace Calypter
{

// --- Groups -----------------------------------------------------------------------------

void MixerSignalSelector::OffSourceGroup::writeIdentifier(int32_t, Identifier& identifier) const
{
    identifier.set_type(Identifier::SIGNAL_TYPE_OFF);
}

bool MixerSignalSelector::OffSourceGroup::matchIdentifier(const Identifier& identifier, int32_t& item) const
{
    if (identifier.type() != Identifier::SIGNAL_TYPE_OFF)
        return false;
    item = 0;
    return true;
}

Bus* MixerSignalSelector::BusSourceGroup::getBus(int32_t item) const
{
    PerformanceServices* performance = owner.getSignalList();
    return performance != nullptr ? performance->getBusList().getSignal(item) : nullptr;
}

MixerSignal MixerSignalSelector::BusSourceGroup::getSignal(int32_t item) const
{
    const Bus* bus = getBus(item);
    // A negative bus number must not reach the cast below: as uint8_t, -1 would become 255 and
    // address a different bus.
    if (bus == nullptr || bus->getBusNumber() < 0)
        return MixerSignal();
    return MixerSignal{3, static_cast<uint8_t>(bus->getBusNumber()), static_cast<uint8_t>(owner.getBusSubIndex())};
}

std::string MixerSignalSelector::BusSourceGroup::getEntryName(int32_t item) const
{
    Bus* bus = getBus(item);
    if (bus == nullptr)
        return std::string();
    const std::string& name = bus->getNameParameter().getStoredValue();
    // An unnamed bus still needs a readable entry: if getName() gives "2", the entry reads "(Bus
    // 2)".
    return name.empty() ? "(Bus " + bus->getName() + ")" : name;
}

void MixerSignalSelector::BusSourceGroup::writeIdentifier(int32_t item, Identifier& identifier) const
{
    identifier.set_type(Identifier::SIGNAL_TYPE_BUS);
    identifier.set_index(item);
}

// The index is checked against the cached count, which is 0 without a performance. A stored bus
// therefore matches nothing before attaching, which is why readIdentifier keeps a copy.
bool MixerSignalSelector::BusSourceGroup::matchIdentifier(const Identifier& identifier, int32_t& item) const
{
    if (identifier.type() != Identifier::SIGNAL_TYPE_BUS || identifier.index() < 0 || identifier.index() >= itemCount)
        return false;
    item = identifier.index();
    return true;
}

// The count is a snapshot, so whoever handles a change of the bus list must call this before
// relying on the new numbering. Without a performance it drops to 0.
void MixerSignalSelector::BusSourceGroup::refresh()
{
    PerformanceServices* performance = owner.getSignalList();
    itemCount = performance != nullptr ? performance->getBusList().getNumChildren() : 0;
}

// --- Descriptor -------------------------------------------------------------------------

int32_t MixerSignalSelector::SelectorDescriptor::getMaxIntValue() const
{
    // Entries count from 0, so 5 entries give a maximum of 4; the floor of 0 keeps an empty list
    // from giving -1.
    return std::max(owner.getNumEntries() - 1, 0);
}

std::string MixerSignalSelector::SelectorDescriptor::convertValueToText(const ParameterValue& value) const
{
    return owner.getEntryName(value.toInt());
}

// Entry names need not be unique: the first entry with the text wins. Unknown text gives entry 0.
ParameterValue MixerSignalSelector::SelectorDescriptor::convertTextToValue(const std::string& text) const
{
    const int32_t count = owner.getNumEntries();
    for (int32_t entry = 0; entry < count; ++entry)
        if (owner.getEntryName(entry) == text)
            return ParameterValue(entry);
    return ParameterValue(int32_t(0));
}

// --- List listeners ---------------------------------------------------------------------

void MixerSignalSelector::TrackListListener::signalListChildrenInserted(int first, int count)
{
    owner.tracksInserted(first, count);
    owner.listenToTracks(first, count, true);
}

// Runs while the tracks are still in the list, the last moment at which their parameters can be
// reached to remove the listeners. The handling of the gap follows in signalListChildrenDeleted.
void MixerSignalSelector::TrackListListener::signalListChildrenAboutToBeDeleted(int first, int count)
{
    owner.listenToTracks(first, count, false);
    owner.tracksAboutToBeDeleted(first, count);
}

void MixerSignalSelector::TrackListListener::signalListChildrenDeleted(int first, int count)
{
    owner.tracksDeleted(first, count);
}

void MixerSignalSelector::TrackListListener::signalListChildrenRearranged(const std::vector<int>& newOrder)
{
    owner.tracksRearranged(newOrder);
}

// The entries are renumbered before the selector listens to the new buses. Deletion is split in
// two: listeners leave before the buses go, and the value is shifted afterwards.
void MixerSignalSelector::BusListListener::signalListChildrenInserted(int first, int count)
{
    owner.busesInserted(first, count);
    owner.listenToBuses(first, count, true);
}

void MixerSignalSelector::BusListListener::signalListChildrenAboutToBeDeleted(int first, int count)
{
    owner.listenToBuses(first, count, false);
}

void MixerSignalSelector::BusListListener::signalListChildrenDeleted(int first, int count)
{
    owner.busesDeleted(first, count);
}

void MixerSignalSelector::BusListListener::signalListChildrenRearranged(const std::vector<int>& newOrder)
{
    owner.busesRearranged(newOrder);
}

// The notification carries the changed parameter but no track index, so the track is found by
// comparing addresses of the type parameters.
void MixerSignalSelector::TrackTypeListener::objectValueChanged(Object* object, int)
{
    PerformanceServices* performance = owner.getSignalList();
    if (performance == nullptr)
        return;
    TrackList& tracks = performance->getTrackList();
    for (int i = 0; i < tracks.getNumChildren(); ++i)
        if (DynamicTrack* track = tracks.getSignal(i); track != nullptr && &track->getTypeParameter() == object)
        {
            owner.trackTypeChanged(i);
            return;
        }
}

// --- Selector ---------------------------------------------------------------------------

MixerSignalSelector::MixerSignalSelector(const std::string& name, int initial)
    : RegisteredSignalSelector(name, initial), descriptor("Mixer Signal Selector", *this), offGroup("None")
{
    groups.push_back(&offGroup);
    addListener(this);
}

MixerSignalSelector::MixerSignalSelector(const char* descriptorName, const std::string& objectName,
                                         PerformanceServices* owner, int32_t link, const std::string& offLabel)
    : routingFlagLink(link), descriptor(descriptorName, *this), offGroup(offLabel)
{
    groups.push_back(&offGroup);
    // The value and its descriptor must be set up before attach, which reads the value and may
    // change it.
    initialise(objectName, &descriptor, ParameterValue(int32_t(0)), 1);
    addListener(this);
    if (owner != nullptr)
        attach(owner);
}

// detach ends the listening but leaves the registration alone, so the registry entry is removed
// separately; otherwise the registry would keep a selector that no longer exists.
MixerSignalSelector::~MixerSignalSelector()
{
    detach();
    removeListener(this);
    if (registration != nullptr)
        registration->remove(*this);
    registration = nullptr;
}

// The group is kept by pointer and not owned, so it must live as long as the selector uses it. Its
// index is its place in the vector, so the order of these calls fixes the entry numbering.
void MixerSignalSelector::addSourceGroup(SourceGroup& group)
{
    group.groupIndex = static_cast<int32_t>(groups.size());
    groups.push_back(&group);
}

int32_t MixerSignalSelector::getNumEntries() const
{
    int32_t total = 0;
    for (const SourceGroup* group : groups)
        total += group->getNumEntries();
    return total;
}

// Adds the entries of all earlier groups to the offset within the group. With a first group of 1
// entry and a second of 3 items with 2 entries per item, group 1, item 2, sub 1 gives 1 + 2 * 2 +
// 1 = 6.
int32_t MixerSignalSelector::getEntryIndex(const SignalPosition& position) const
{
    int32_t entry = 0;
    for (int32_t g = 0; g < position.group && g < static_cast<int32_t>(groups.size()); ++g)
        entry += groups[static_cast<size_t>(g)]->getNumEntries();
    const int32_t perItem = position.group >= 0 && position.group < static_cast<int32_t>(groups.size())
                                ? groups[static_cast<size_t>(position.group)]->entriesPerItem
                                : 1;
    return entry + perItem * position.item + position.sub;
}

// The inverse of getEntryIndex. With the same groups, entry 6 leaves 5 after the first group, so
// item 5 / 2 = 2 and sub 5 % 2 = 1. A negative entry or one past the end gives the default
// position.
MixerSignalSelector::SignalPosition MixerSignalSelector::getPosition(int32_t entry) const
{
    if (entry < 0)
        return SignalPosition();
    int32_t rest = entry;
    for (const SourceGroup* group : groups)
    {
        const int32_t entries = group->getNumEntries();
        if (rest < entries)
            return SignalPosition{group->groupIndex, rest / group->entriesPerItem, rest % group->entriesPerItem};
        rest -= entries;
    }
    return SignalPosition();
}

std::string MixerSignalSelector::getEntryName(int32_t entry) const
{
    const SignalPosition position = getPosition(entry);
    return groups[static_cast<size_t>(position.group)]->getEntryName(position.item);
}

void MixerSignalSelector::writeIdentifier(Identifier& identifier) const
{
    const SignalPosition position = getPosition(getValue().toInt());
    groups[static_cast<size_t>(position.group)]->writeIdentifier(position.item, identifier);
}

void MixerSignalSelector::readIdentifier(const Identifier& identifier)
{
    // Applied before the copy is stored, because the value change it causes makes
    // objectValueChanged drop the pending identifier. The copy lets attach repeat the lookup once
    // the buses can be counted.
    applyIdentifier(identifier);
    if (performance == nullptr)
        pendingIdentifier = std::make_unique<Identifier>(identifier);
    else
        pendingIdentifier.reset();
}

// The first group that recognises the identifier wins, and its item is selected with sub-entry 0.
// Without a match the default position is used.
void MixerSignalSelector::applyIdentifier(const Identifier& identifier)
{
    SignalPosition position;
    for (const SourceGroup* group : groups)
    {
        int32_t item = 0;
        if (group->matchIdentifier(identifier, item))
        {
            position = SignalPosition{group->groupIndex, item, 0};
            break;
        }
    }
    setEntry(getEntryIndex(position));
}

void MixerSignalSelector::setEntry(int32_t entry)
{
    setValue(ParameterValue(entry), ChangedInternallyDirect);
}

// Tells the descriptor's listeners that the range or the entry texts may differ, even where the
// selected value stayed the same.
void MixerSignalSelector::entriesChanged()
{
    descriptor.notifyListeners([](ParameterDescriptor::Listener* listener, ParameterDescriptor* changed)
                               { listener->parameterDescriptorChanged(changed); });
}

// Sets at most one of the two. A track index other than -1 decides for the track, even if the list
// returns none for it; the bus group is looked at only otherwise.
void MixerSignalSelector::getSelectedObject(DynamicTrack*& track, Bus*& bus) const
{
    track = nullptr;
    bus = nullptr;
    if (performance == nullptr)
        return;
    const SignalPosition position = getPosition(getValue().toInt());
    const int32_t trackIndex = getAuxTrackIndex(position);
    if (trackIndex != -1)
    {
        track = performance->getTrackList().getSignal(trackIndex);
        return;
    }
    const BusSourceGroup* busGroup = getBusGroup();
    if (busGroup != nullptr && position.group == busGroup->groupIndex && position.item != -1)
        bus = busGroup->getBus(position.item);
}

void MixerSignalSelector::updateSignalReference()
{
    DynamicTrack* track = nullptr;
    Bus* bus = nullptr;
    getSelectedObject(track, bus);
    resolveSelection(track, bus);
}

// The selector is in one registry at most: it leaves the old one before joining the next. Without
// a performance both arguments are ignored and it just leaves.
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
    if (registration != nullptr)
        registration->remove(*this);
    registration = next;
    if (registration != nullptr)
        registration->add(*this);
}

// --- Attaching --------------------------------------------------------------------------

void MixerSignalSelector::setSignalList(PerformanceServices* newPerformance)
{
    if (performance != nullptr)
    {
        // The counts are read first because detach clears the performance pointer.
        const int numTracks = performance->getTrackList().getNumChildren();
        const int numBuses = performance->getBusList().getNumChildren();
        detach();
        // As if every track and bus went (the counts refresh to none).
        tracksDeleted(0, numTracks);
        busesDeleted(0, numBuses);
    }
    attach(newPerformance);
    // attach returns early for null without resolving the selection, so the registry of the former
    // track or bus has to be left here.
    if (performance == nullptr)
        resolveSelection(nullptr, nullptr);
}

void MixerSignalSelector::attach(PerformanceServices* newPerformance)
{
    performance = newPerformance;
    if (performance == nullptr)
        return;
    TrackList& tracks = performance->getTrackList();
    BusList& buses = performance->getBusList();
    // Existing children are treated as newly inserted, which fills the counts before the list
    // listeners are added and the pending identifier is looked up.
    tracksInserted(0, tracks.getNumChildren());
    busesInserted(0, buses.getNumChildren());
    tracks.addSignalListListener(trackListListener);
    buses.addSignalListListener(busListListener);
    listenToTracks(0, tracks.getNumChildren(), true);
    listenToBuses(0, buses.getNumChildren(), true);
    markRouting();
    if (pendingIdentifier != nullptr)
    {
        // Moved out first: applying it changes the value, and objectValueChanged then resets
        // pendingIdentifier, which would destroy the identifier still being read.
        const std::unique_ptr<Identifier> pending = std::move(pendingIdentifier);
        applyIdentifier(*pending);
    }
    // Needed even if no value was set above, since the same entry may now stand for a real track
    // or bus.
    updateSignalReference();
}

void MixerSignalSelector::detach()
{
    if (performance == nullptr)
        return;
    // Comes before the pointer is cleared, as markRouting and both listen calls do nothing without
    // a performance.
    markRouting();
    TrackList& tracks = performance->getTrackList();
    BusList& buses = performance->getBusList();
    listenToBuses(0, buses.getNumChildren(), false);
    listenToTracks(0, tracks.getNumChildren(), false);
    buses.removeSignalListListener(busListListener);
    tracks.removeSignalListListener(trackListListener);
    performance = nullptr;
}

void MixerSignalSelector::markRouting()
{
    if (routingFlagLink == 1 && performance != nullptr)
        performance->setRoutingChanged();
}

// Names and types go to different listeners: a name only alters entry texts, while a type change
// is passed on with the track's index. Calls with true and false must cover the same tracks, or a
// listener is left behind.
void MixerSignalSelector::listenToTracks(int first, int count, bool listen)
{
    if (performance == nullptr)
        return;
    TrackList& tracks = performance->getTrackList();
    for (int i = first; i < first + count; ++i)
        if (DynamicTrack* track = tracks.getSignal(i))
        {
            if (listen)
            {
                track->getNameParameter().addListener(this);
                track->getTypeParameter().addListener(&trackTypeListener);
            }
            else
            {
                track->getTypeParameter().removeListener(&trackTypeListener);
                track->getNameParameter().removeListener(this);
            }
        }
}

void MixerSignalSelector::listenToBuses(int first, int count, bool listen)
{
    if (performance == nullptr)
        return;
    BusList& buses = performance->getBusList();
    for (int i = first; i < first + count; ++i)
        if (Bus* bus = buses.getSignal(i))
        {
            if (listen)
                bus->getNameParameter().addListener(this);
            else
                bus->getNameParameter().removeListener(this);
        }
}

void MixerSignalSelector::busesInserted(int first, int count)
{
    BusSourceGroup* group = getBusGroup();
    if (group == nullptr)
        return;
    group->refresh();
    const int32_t value = getValue().toInt();
    // Entries from the insertion point on move up, including those of later groups. If the buses
    // start at entry 1 with one entry each, inserting 2 at index 1 turns entry 3 into 5 and leaves
    // entry 1 alone.
    if (value >= getEntryIndex(SignalPosition{group->groupIndex, first, 0}))
        setEntry(value + count);
    entriesChanged();
}

void MixerSignalSelector::busesDeleted(int first, int count)
{
    BusSourceGroup* group = getBusGroup();
    if (group == nullptr)
        return;
    const int32_t start = getEntryIndex(SignalPosition{group->groupIndex, first, 0});
    group->refresh();
    const int32_t value = getValue().toInt();
    // Entries behind the gap move down by count, and a selected bus that was deleted falls back to
    // entry 0. With start 2 and count 2, entry 5 becomes 3, while entries 2 and 3 become 0.
    if (value >= start + count)
        setEntry(value - count);
    else if (value >= start)
        setEntry(0);
    entriesChanged();
}

void MixerSignalSelector::busesRearranged(const std::vector<int>& newOrder)
{
    BusSourceGroup* group = getBusGroup();
    if (group == nullptr)
        return;
    const SignalPosition position = getPosition(getValue().toInt());
    // newOrder is indexed by the old position and holds the new one: with {2, 0, 1}, a selected
    // bus 0 is followed to index 2. A selection outside the bus group keeps its value and only has
    // its registration resolved again.
    if (position.group == group->groupIndex && position.item >= 0
        && position.item < static_cast<int32_t>(newOrder.size()))
        setEntry(getEntryIndex(SignalPosition{group->groupIndex, newOrder[static_cast<size_t>(position.item)], 0}));
    else
        updateSignalReference();
    entriesChanged();
}

// --- Defaults of the selector kinds -----------------------------------------------------

int32_t MixerSignalSelector::getAuxTrackIndex(const SignalPosition&) const
{
    return -1;
}

void MixerSignalSelector::tracksInserted(int, int) {}

void MixerSignalSelector::tracksDeleted(int, int) {}

void MixerSignalSelector::tracksRearranged(const std::vector<int>&) {}

void MixerSignalSelector::trackTypeChanged(int) {}

// --- Notifications ----------------------------------------------------------------------

void MixerSignalSelector::objectValueChanged(Object* object, int)
{
    if (object == this)
    {
        // A new value replaces whatever was waiting to be restored, so a later attach must not
        // bring the old identifier back.
        pendingIdentifier.reset();
        updateSignalReference();
        markRouting();
        return;
    }
    // A notification from the track list itself is ignored here; its insertions, deletions and
    // moves arrive through trackListListener.
    if (performance != nullptr && object == &performance->getTrackList())
        return;
    entriesChanged();
}

void MixerSignalSelector::objectRenamed(Object* object)
{
    // The selector's own name is not among its entries, so renaming it leaves the choices
    // unchanged.
    if (object != this)
        entriesChanged();
}

} // namespace Calypter
