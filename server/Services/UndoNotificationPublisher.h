#pragma once

#include "Undo/ChangeBroadcaster.h"

namespace Calypter
{

class Server;
class UndoManager;

/** Turns every change of an undo manager it listens to into an
    undo_status_changed notification carrying the manager's id and status.

    Lives as long as its server and sends nothing while the server is stopped.
    It listens to the default undo manager from its construction on, and
    performances add it to their undo managers; its destructor leaves every
    registered manager, so no manager keeps a dangling listener (call it with
    the engine context's exclusive lock held, under which managers change).
    Runs on the thread that changed the manager; publish failures other than
    a full queue propagate to that thread. */
class UndoNotificationPublisher : public ChangeListener
{
public:
    /** server is not owned and outlives the publisher. */
    explicit UndoNotificationPublisher(Server& server);
    ~UndoNotificationPublisher() override;

    UndoNotificationPublisher(const UndoNotificationPublisher&) = delete;
    UndoNotificationPublisher& operator=(const UndoNotificationPublisher&) = delete;

    void changeCallback(ChangeBroadcaster* source) override;

private:
    void publishStatus(UndoManager& manager);

    Server& server;
};

} // namespace Calypter
