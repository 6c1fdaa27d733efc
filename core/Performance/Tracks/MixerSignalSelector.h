#pragma once

#include "Parameter/IntParameterDescriptor.h"
#include "Performance/Effects/SignalListFollower.h"
#include "Performance/Mixer/PerformanceSignalListListener.h"
#include "Performance/Mixer/SignalSelectorRegistry.h"
#include "SubRate/Mixer/MixerSignal.h"
#include "SubRate/Mixer/MixerSignalIdentifier.pb.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calypter
{

class Bus;
class DynamicTrack;
class PerformanceServices;

/** An int parameter whose value picks a signal of the mixer: entry 0 is
    "off", the others come from its source groups in order (outputs, the
    performance's buses, its aux tracks; subclasses add the groups). It keeps
    its entries and its value right while the performance's tracks and buses
    come, go, move, are renamed or change type, converts its choice to and
    from the stored MixerSignalIdentifier and to the engine's MixerSignal, and
    is its own descriptor's source (entry texts, range 0..entries - 1).

    While its selection names a track or a bus it is in that object's
    signal-selector registry, so that the object can find (and, when it goes,
    detach) the selectors that pick it.

    Runs where its tree is edited (under the engine context's lock); list
    notifications arrive under the lists' listener mutexes. The audio side
    reads only getSignal. */
class MixerSignalSelector : public RegisteredSignalSelector, public SignalListFollower, private ObjectListener
{
public:
    using Identifier = ZarvProtocolMessage::MixerSignalIdentifier;

    /** An entry's place: its group, the item in the group and the sub-entry. */
    struct SignalPosition
    {
        int32_t group = 0;
        int32_t item = 0;
        int32_t sub = 0;
    };

    /** A run of entries of one kind. */
    class SourceGroup
    {
    public:
        explicit SourceGroup(int32_t groupIndex, int32_t itemCount = 0) : itemCount(itemCount), groupIndex(groupIndex)
        {
        }
        virtual ~SourceGroup() = default;

        virtual MixerSignal getSignal(int32_t item) const = 0;
        virtual std::string getEntryName(int32_t item) const = 0;
        virtual void writeIdentifier(int32_t item, Identifier& identifier) const = 0;
        /** The item the identifier names in this group; false for none. */
        virtual bool matchIdentifier(const Identifier& identifier, int32_t& item) const = 0;

        /** Any thread (the audio threads resolve the selection through it). */
        int32_t getNumEntries() const { return entriesPerItem * itemCount.load(std::memory_order_acquire); }

        int32_t entriesPerItem = 1;
        std::atomic<int32_t> itemCount;
        int32_t groupIndex;
    };

    /** The first group: one "off" entry. */
    class OffSourceGroup : public SourceGroup
    {
    public:
        explicit OffSourceGroup(std::string label) : SourceGroup(0, 1), label(std::move(label)) {}
        MixerSignal getSignal(int32_t) const override { return MixerSignal(); }
        std::string getEntryName(int32_t) const override { return label; }
        void writeIdentifier(int32_t, Identifier& identifier) const override;
        bool matchIdentifier(const Identifier& identifier, int32_t& item) const override;

    private:
        std::string label;
    };

    /** The buses of the performance (none without one). */
    class BusSourceGroup : public SourceGroup
    {
    public:
        BusSourceGroup(MixerSignalSelector& owner, int32_t groupIndex) : SourceGroup(groupIndex), owner(owner) {}
        MixerSignal getSignal(int32_t item) const override;
        /** The bus's name, else "(Bus <its index>)". */
        std::string getEntryName(int32_t item) const override;
        void writeIdentifier(int32_t item, Identifier& identifier) const override;
        bool matchIdentifier(const Identifier& identifier, int32_t& item) const override;
        /** The item count from the performance's bus list. */
        void refresh();
        Bus* getBus(int32_t item) const;

    private:
        MixerSignalSelector& owner;
    };

    /** A plain selector with only the "off" entry ("None"). */
    explicit MixerSignalSelector(const std::string& name = std::string(), int initial = 0);
    /** A selector named objectName whose descriptor is descriptorName (a
        static text); with routingFlagLink 1 the performance's routing flag
        follows it. Attaches to performance when given one. */
    MixerSignalSelector(const char* descriptorName, const std::string& objectName, PerformanceServices* performance,
                        int32_t routingFlagLink, const std::string& offLabel);
    /** Detaches from its performance and leaves its registry. */
    ~MixerSignalSelector() override;

    MixerSignalSelector(const MixerSignalSelector&) = delete;
    MixerSignalSelector& operator=(const MixerSignalSelector&) = delete;

    /** Follows the track and bus lists of performance (none: no
        performance, and so no registry): the entries are rebuilt as if
        every track and bus of the old performance went and every one of the
        new one came, and a pending identifier is applied. */
    void setSignalList(PerformanceServices* performance) override;
    PerformanceServices* getSignalList() const { return performance; }

    /** Re-resolution of the current selection to the track and the bus it
        names (either may be null): leaves the registry it is in, then joins
        the track's registry, else the bus's, else none; none as well while
        it follows no performance. Re-resolving to the same object moves the
        selector to the end of that registry. */
    void resolveSelection(DynamicTrack* track, Bus* bus);
    /** Resolves the selection of the current value (getSelectedObject). */
    void updateSignalReference();

    // --- Entries -----------------------------------------------------------------------
    int32_t getNumEntries() const;
    std::string getEntryName(int32_t entry) const;
    int32_t getEntryIndex(const SignalPosition& position) const;
    /** Off ({0, 0, 0}) for an entry outside 0..entries - 1. */
    SignalPosition getPosition(int32_t entry) const;
    /** The signal of the current value: the audio side's address. Inline:
        the audio threads resolve every output and send each block. */
    MixerSignal getSignal() const
    {
        // The stored value: no value object on the audio threads. The walk of
        // getPosition, without building the position: an entry outside the
        // groups is off.
        int32_t rest = getStoredValue();
        if (rest < 0)
            return MixerSignal();
        for (const SourceGroup* group : groups)
        {
            const int32_t entries = group->getNumEntries();
            if (rest < entries)
                return group->getSignal(group->entriesPerItem == 1 ? rest : rest / group->entriesPerItem);
            rest -= entries;
        }
        return MixerSignal();
    }
    void writeIdentifier(Identifier& identifier) const;
    /** applyIdentifier, then keeps a copy while no performance is attached. */
    void readIdentifier(const Identifier& identifier);
    /** Selects the first entry a group matches, else off (direct, notifying). */
    void applyIdentifier(const Identifier& identifier);
    bool hasPendingIdentifier() const { return pendingIdentifier != nullptr; }
    /** The track and the bus the current value selects (either or both null). */
    void getSelectedObject(DynamicTrack*& track, Bus*& bus) const;

    // --- Operations of the kinds of selector ----------------------------------------
    /** The track index of an aux-track entry, else -1. */
    virtual int32_t getAuxTrackIndex(const SignalPosition& position) const;
    virtual void tracksInserted(int first, int count);
    /** Before the tracks go: the audio threads stop reaching them; nothing here. */
    virtual void tracksAboutToBeDeleted(int /*first*/, int /*count*/) {}
    virtual void tracksDeleted(int first, int count);
    virtual void tracksRearranged(const std::vector<int>& newOrder);
    virtual void trackTypeChanged(int trackIndex);
    virtual BusSourceGroup* getBusGroup() const { return nullptr; }
    virtual int32_t getBusSubIndex() const { return 0; }

protected:
    /** Appends a group (not owned) after the others. */
    void addSourceGroup(SourceGroup& group);
    const std::vector<SourceGroup*>& getSourceGroups() const { return groups; }
    /** Sets the value with notifications and no undo (mode 2). */
    void setEntry(int32_t entry);
    /** Tells the descriptor's listeners that the entry texts changed. */
    void entriesChanged();

private:
    class SelectorDescriptor : public IntParameterDescriptor
    {
    public:
        SelectorDescriptor(const char* name, MixerSignalSelector& owner) : IntParameterDescriptor(name), owner(owner) {}
        int32_t getMinIntValue() const override { return 0; }
        int32_t getMaxIntValue() const override;
        std::string convertValueToText(const ParameterValue& value) const override;
        ParameterValue convertTextToValue(const std::string& text) const override;
        bool allowsUndo() const override { return true; }

    private:
        MixerSignalSelector& owner;
    };

    class TrackListListener : public PerformanceSignalListListener
    {
    public:
        explicit TrackListListener(MixerSignalSelector& owner) : owner(owner) {}
        void signalListChildrenInserted(int first, int count) override;
        void signalListChildrenAboutToBeDeleted(int first, int count) override;
        void signalListChildrenDeleted(int first, int count) override;
        void signalListChildrenRearranged(const std::vector<int>& newOrder) override;

    private:
        MixerSignalSelector& owner;
    };

    class BusListListener : public PerformanceSignalListListener
    {
    public:
        explicit BusListListener(MixerSignalSelector& owner) : owner(owner) {}
        void signalListChildrenInserted(int first, int count) override;
        void signalListChildrenAboutToBeDeleted(int first, int count) override;
        void signalListChildrenDeleted(int first, int count) override;
        void signalListChildrenRearranged(const std::vector<int>& newOrder) override;

    private:
        MixerSignalSelector& owner;
    };

    class TrackTypeListener : public ObjectListener
    {
    public:
        explicit TrackTypeListener(MixerSignalSelector& owner) : owner(owner) {}
        void objectValueChanged(Object* object, int changeType) override;

    private:
        MixerSignalSelector& owner;
    };

    void objectValueChanged(Object* object, int changeType) override;
    void objectRenamed(Object* object) override;

    void attach(PerformanceServices* newPerformance);
    void detach();
    void listenToTracks(int first, int count, bool listen);
    void listenToBuses(int first, int count, bool listen);
    void busesInserted(int first, int count);
    void busesDeleted(int first, int count);
    void busesRearranged(const std::vector<int>& newOrder);
    void markRouting();

    std::vector<SourceGroup*> groups;
    PerformanceServices* performance = nullptr;
    int32_t routingFlagLink = 0;
    SelectorDescriptor descriptor;
    TrackListListener trackListListener{*this};
    BusListListener busListListener{*this};
    TrackTypeListener trackTypeListener{*this};
    OffSourceGroup offGroup;
    std::unique_ptr<Identifier> pendingIdentifier;
};

} // namespace Calypter
