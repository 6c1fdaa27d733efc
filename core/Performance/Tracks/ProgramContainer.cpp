/*
 * Gives clients a fixed object whose content is whichever program the track holds now. The shared
 * pointer owns that program, while an atomic raw pointer beside it serves getProgram and must
 * change together with it. A program goes through prepareProgram before swapProgram, which only
 * exchanges parentship and ownership. Forwarded calls load the pointer afresh, so two calls in a
 * row can reach different programs when a swap falls between them.
 */
#include "Performance/Tracks/ProgramContainer.h"

#include "Performance/Programs/Program.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Storage/ProtobufParseContext.h"

namespace Calypter
{

// The qualified Track::getContext call bypasses virtual dispatch, so Track's own version answers
// whatever the owner overrides.
ProgramContainer::ProgramContainer(InstrumentTrack& owner)
    : DatabaseObject("Program"), track(owner),
      program(std::make_shared<Program>("Program", owner.Track::getContext(), nullptr))
{
    current.store(program.get(), std::memory_order_release);
}

ProgramContainer::~ProgramContainer()
{
    // Other holders of a share can keep the program alive after this, so it must lose its links to
    // the track first. The reset then gives up this share only.
    program->setParentObject(nullptr);
    program->detachFromTrack();
    current.store(nullptr, std::memory_order_release);
    program.reset();
}

void ProgramContainer::attachFirstProgram()
{
    prepareProgram(*program);
    program->setParentObject(&track);
}

void ProgramContainer::prepareProgram(Program& newProgram)
{
    newProgram.attachToTrack(track);
    newProgram.setContainerId(getId());
    newProgram.setName("Program");
}

void ProgramContainer::swapProgram(std::shared_ptr<Program>& other)
{
    if (!other)
        return;
    // The caller's pointer holds the previous program after the swap, so a raw pointer that a
    // reader loaded just before the store stays valid for as long as the caller keeps that share.
    program->setParentObject(nullptr);
    other->setParentObject(&track);
    program.swap(other);
    current.store(program.get(), std::memory_order_release);
}

// --- Forwarded ---------------------------------------------------------------------------

Context* ProgramContainer::getContext() const
{
    // Comes from the track, so the answer does not depend on the current program pointer.
    return track.getContext();
}

int ProgramContainer::getNumChildren() const
{
    return getProgram()->getNumChildren();
}

Object* ProgramContainer::getChild(int index) const
{
    return getProgram()->getChild(index);
}

Object* ProgramContainer::getChildAt(int index) const
{
    return getProgram()->getChildAt(index);
}

const ProgramContainer::ObjectInfo* ProgramContainer::getObjectInfo() const
{
    return getProgram()->getObjectInfo();
}

void ProgramContainer::setObjectInfo(const ObjectInfo& info)
{
    getProgram()->setObjectInfo(info);
}

const int32_t* ProgramContainer::getDatabaseTypes() const
{
    return getProgram()->getDatabaseTypes();
}

Poco::UUID ProgramContainer::getUuid() const
{
    return getProgram()->getUuid();
}

int64_t ProgramContainer::getDatabaseRowId() const
{
    return getProgram()->getDatabaseRowId();
}

Poco::UUID ProgramContainer::getCopiedFromDatabaseUuid() const
{
    return getProgram()->getCopiedFromDatabaseUuid();
}

int64_t ProgramContainer::getCopiedFromDatabaseRowId() const
{
    return getProgram()->getCopiedFromDatabaseRowId();
}

void ProgramContainer::setCopiedFromDatabaseUuid(const Poco::UUID& uuid)
{
    getProgram()->setCopiedFromDatabaseUuid(uuid);
}

int64_t ProgramContainer::writeToDatabase(int64_t rowId, const Poco::UUID& uuid)
{
    return getProgram()->writeToDatabase(rowId, uuid);
}

void ProgramContainer::fillObjectInfo(ObjectInfo& info)
{
    getProgram()->fillObjectInfo(info);
}

int32_t ProgramContainer::getStorageVersion() const
{
    return getProgram()->getStorageVersion();
}

void ProgramContainer::writeToMessage(Message& message) const
{
    getProgram()->writeToMessage(message);
}

void ProgramContainer::readFromMessage(const Message& message)
{
    // Fills the current program object in place, whereas readFromBuffer asks the track for a
    // program change.
    getProgram()->readFromMessage(message);
}

// --- Answered here -------------------------------------------------------------------------

bool ProgramContainer::readFromBuffer(const std::string& bytes)
{
    // Checked here: bytes that are no program must not cost the track its
    // current sound.
    if (!canReadFromBuffer(bytes))
        return false;
    // The result true means that the bytes parsed and went to the track; the outcome of the change
    // is not passed back.
    track.changeProgramFromData(bytes);
    return true;
}

const ServerObject* ProgramContainer::getRecallScope() const
{
    return getProgram();
}

bool ProgramContainer::recallDefaultSettings()
{
    track.changeProgramToDefault();
    return true;
}

bool ProgramContainer::copyFromDatabase(int64_t rowId, int changeType)
{
    if (changeType != ChangedByUserAction)
        return DatabaseObject::copyFromDatabase(rowId, changeType);
    // The row is not checked here, so true says only that the track got the request.
    track.changeProgramById(rowId);
    return true;
}

} // namespace Calypter
