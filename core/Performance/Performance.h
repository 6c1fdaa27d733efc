#pragma once

#include "Bank/Performance.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/StringParameter.h"
#include "Pool/PoolObject.h"
#include "SoundLibrary/DatabaseObject.h"
#include "Undo/ChangeBroadcaster.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calypter
{

class MidiMessage;
class UndoManager;

/** A performance: the sound set-up that the instrument plays at one time,
    kept in the context's performance pool under its sound-library row id
    and bound to that row (it is itself the library record: a store keeps it
    on its row, or re-files it in the pool under a new one). Stored as one
    ZarvProtocolMessage::Performance.

    So far it holds its "Name", its own undo manager (the product's unit
    limit, no minimum of kept transactions; the server's undo publisher
    listens to it when the context has a server), the value of the sustain
    pedal it holds and a MIDI input. Tracks, buses, mixer channels and
    modulation come with the rest of the performance model.

    Threads: the tree is changed under the context's write lock; the pool's
    background loader loads it (load) on its own thread or on the caller's.
    The held sustain value is atomic. The destructor withdraws the
    performance from the loader first (waiting for a load in progress). */
class Performance : public DatabaseObject<TypedStorableObjectBase<ZarvProtocolMessage::Performance, ServerObject>>,
                    public PoolObject,
                    private ChangeListener
{
public:
    using Message = ZarvProtocolMessage::Performance;
    // Reference counting of the object and pool uses of the pool object.
    using ServerObject::release;
    using PoolObject::release;

    /** The pool names its performances "Pool Object". */
    Performance(const std::string& name, Context& context);
    ~Performance() override;

    // --- Object and server object -----------------------------------------------------
    /** The performance's own context, also while it hangs in no tree. */
    Context* getContext() const override { return &context; }
    std::string getName() const override { return ServerObject::getName(); }
    /** {DATA_TYPE_PERFORMANCE, 0}. */
    const int32_t* getDatabaseTypes() const override;
    /** The performance's own undo manager. */
    UndoManagerBase* getUndoManager() override;
    /** Value edits of its objects are recorded for undo while it is in use
        (a pool user holds it). */
    bool takesUndoableEdits() const override;

    // --- Stored form -------------------------------------------------------------------
    /** name = "Name". Takes no lock. */
    void writeToMessage(Message& message) const override;
    /** Under the context's write lock: "Name" = name, without undo. */
    void readFromMessage(const Message& message) override;

    // --- Library binding ---------------------------------------------------------------
    /** The ObjectInfo's product = the product's name code. */
    void fillObjectInfo(ObjectInfo& info) override;
    bool isLibraryRecord() const override { return true; }
    /** Stored under a new row: re-filed in its pool under newRowId; when
        oldRowId was a row, the pool is asked to keep a performance for it
        (preload). */
    void databaseRowIdChanged(int64_t oldRowId, int64_t newRowId) override;

    // --- Pool object -------------------------------------------------------------------
    /** Pool id not 0: reads the performance from that library row (Loaded,
        or LoadFailed when the row or its file cannot be read, also without
        an initialised library or on a database error); pool id 0:
        the default settings (Loaded). The undo history goes first: the load
        replaces what it described. Under the context's write lock. */
    LoadState load(const std::atomic<bool>* cancel) override;
    /** Gives one use back to the pool (see PoolObject::release). */
    void releaseToPool() { release(false); }

    // --- Undo --------------------------------------------------------------------------
    UndoManager& getOwnUndoManager() { return *undoManager; }
    /** Whether edits were made since the performance was last loaded or its
        history cleared (the undo manager reported something to undo or a
        dirty history). Any thread. */
    bool hasUnsavedChanges() const { return edited.load(); }

    // --- MIDI --------------------------------------------------------------------------
    /** A MIDI message handed to the performance's input as if it had come
        from MIDI. A control change 64 on any channel sets the held sustain
        value. Any thread; allocates nothing. */
    virtual void handleMidiMessage(const MidiMessage& message);
    /** The value (0..127) of the sustain pedal the performance holds. */
    int32_t getHeldSustainValue() const { return heldSustain.load(); }

    // --- Programs ----------------------------------------------------------------------
    /** For every instrument track appends its program's name to oldNames
        and, after reloading the program from its library record, the new
        name (or the missing-record text) to newNames; either list may be
        null. Appends nothing while the performance has no instrument tracks. */
    void updateProgramsFromLibrary(std::vector<std::string>* oldNames, std::vector<std::string>* newNames);

    StringParameter& getNameParameter() { return name; }

private:
    void changeCallback(ChangeBroadcaster* source) override;

    Context& context;
    StringParameter name;
    std::unique_ptr<UndoManager> undoManager;
    std::atomic<bool> edited{false};
    std::atomic<int32_t> heldSustain{0};
};

} // namespace Calypter
