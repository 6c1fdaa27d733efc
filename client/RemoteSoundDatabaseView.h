#pragma once

#include "ServerMessageListener.h"

#include "Database/SoundDatabaseViewBase.h"
#include "Object/ObjectReference.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Calypter
{

class Client;
class Object;

/** The client's proxy of a database view on the instrument: made with its
    instrument view (CreateView), it forwards every operation as one blocking
    call (request time-out) and deletes the instrument view when it goes
    (DeleteView, at most 500 ms). A view made while the instrument does not
    answer keeps handle 0: its calls answer nothing (0, -1, outputs left).

    The instrument's "view updated" notice for its handle refreshes it on the
    client's "Client" thread. The client outlives the view. Calls may come
    from any thread; the settings from one thread at a time. */
class RemoteSoundDatabaseView : public SoundDatabaseViewBase, public ServerMessageListener
{
public:
    /** soundList (may be null) is kept referenced while the view lives. */
    RemoteSoundDatabaseView(Client& client, ObjectReference<Object> soundList);
    RemoteSoundDatabaseView(Client& client, ObjectReference<Object> soundList, const Columns& readColumns,
                            const SortCondition& sortCondition, const SearchCondition& searchCondition);
    ~RemoteSoundDatabaseView() override;

    Object* getSoundListObject() const override { return soundList.get(); }
    /** 0 when the call fails. */
    int countResults() override;
    bool readRecords(Records& records, int count, int offset) override;
    /** One call; positions is replaced by the answer. */
    void getIndexOfRowId(const RowIds& rows, Positions& positions) override;
    int getIndexOfRowId(long long rowId) override;
    void getRowIdVectorOfIndex(const Positions& positions, std::vector<long long>& rows) override;
    void getRowIdOfIndex(const Positions& positions, RowIds& rows) override;
    using SoundDatabaseViewBase::getRowIdOfIndex;
    /** The client's remote sound library (null while not connected). */
    SoundLibraryBase* getSoundLibrary() const override;

    /** The instrument's handle of the view; 0 when it could not be made. */
    int64_t getHandle() const { return handle; }

    void handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message) override;

    /** Wait of DeleteView in the destructor. */
    static constexpr int32_t deleteViewTimeoutMs = 500;

protected:
    void readColumnsChanged() override;
    void sortConditionChanged() override;
    void searchConditionChanged() override;

private:
    void createInstrumentView();
    int32_t requestTimeoutMs() const;

    Client& client;
    ObjectReference<Object> soundList;
    int64_t handle = 0;
};

} // namespace Calypter
