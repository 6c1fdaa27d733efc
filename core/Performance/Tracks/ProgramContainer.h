#pragma once

#include "Bank/Program.pb.h"
#include "Object/StorableServerObject.h"
#include "SoundLibrary/DatabaseObject.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Calypter
{

class InstrumentTrack;
class Program;

/** "Program" of an instrument track: the one place where clients find the
    track's current program, whichever program object that is. It owns the
    program through a shared pointer (sounding data that still play an older
    program hold theirs) and has no children of its own: its children, stored
    form and library record are the current program's, so paths through it
    reach the program's children. The program's parent is the track and its
    id is the container's, which stays the same across program changes.

    Requests that load new content (a buffer, the defaults, a user's copy
    from the library) never change the program here: they go to the track's
    program change, which builds a new program and swaps it in.

    Edit side, but swapProgram, which runs in the track's engine-side job;
    getProgram may be read from any thread. */
class ProgramContainer : public DatabaseObject<StorableServerObject<ZarvProtocolMessage::Program, ServerObject>>
{
public:
    using Message = ZarvProtocolMessage::Program;

    /** The container of track (which outlives it) with a new empty program
        named "Program"; attachFirstProgram takes it into the track once the
        track is built. */
    explicit ProgramContainer(InstrumentTrack& track);
    /** Takes the program out of the track and gives up its share. */
    ~ProgramContainer() override;
    ProgramContainer(const ProgramContainer&) = delete;
    ProgramContainer& operator=(const ProgramContainer&) = delete;

    /** The first program joins the track (prepareProgram); once, from the
        track's constructor. */
    void attachFirstProgram();

    /** The current program; never null. Any thread. */
    Program* getProgram() const { return current.load(std::memory_order_acquire); }
    /** A share of the current program. Edit side. */
    std::shared_ptr<Program> getSharedProgram() const { return program; }
    InstrumentTrack& getTrack() const { return track; }

    /** Readies program to become the track's program: it joins the track,
        reports the container's id and is named "Program". Edit side. */
    void prepareProgram(Program& program);
    /** Exchanges the current program with the one in other (not null): the
        current one leaves the track's parentship, the new one gets the track
        as parent, and other receives the previous program, whose release the
        caller controls. */
    void swapProgram(std::shared_ptr<Program>& other);

    // --- Forwarded to the current program ------------------------------------------
    Context* getContext() const override;
    int getNumChildren() const override;
    Object* getChild(int index) const override;
    Object* getChildAt(int index) const override;
    const ObjectInfo* getObjectInfo() const override;
    void setObjectInfo(const ObjectInfo& info) override;
    const int32_t* getDatabaseTypes() const override;
    Poco::UUID getUuid() const override;
    int64_t getDatabaseRowId() const override;
    Poco::UUID getCopiedFromDatabaseUuid() const override;
    int64_t getCopiedFromDatabaseRowId() const override;
    void setCopiedFromDatabaseUuid(const Poco::UUID& uuid) override;
    int64_t writeToDatabase(int64_t rowId, const Poco::UUID& uuid) override;
    void fillObjectInfo(ObjectInfo& info) override;
    int32_t getStorageVersion() const override;
    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;

    // --- Answered by the container --------------------------------------------------
    /** Bytes that parse as a Program become a program change of the track
        (true); any other bytes answer false and ask for nothing. */
    bool readFromBuffer(const std::string& bytes) override;
    /** A program change to the default program; true. */
    bool recallDefaultSettings() override;
    /** A user's copy (changeType 0) becomes a program change to the row
        (true); any other copy reads the row into the container as any
        library object does, which leaves the track's program object in
        place. */
    bool copyFromDatabase(int64_t rowId, int changeType) override;
    /** Runs the job directly: the program's parts pause themselves. */
    void runEdit(const Job& job) override { job(); }

protected:
    /** A read drops the current program's smoothing. */
    const ServerObject* getRecallScope() const override;

private:
    InstrumentTrack& track;
    std::shared_ptr<Program> program;
    std::atomic<Program*> current{nullptr};
};

} // namespace Calypter
