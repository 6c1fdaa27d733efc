/*
 * Listens to undo managers and publishes a full status snapshot for each change, under the id of
 * the manager that changed. Registration and removal frame the object's lifetime, and
 * changeCallback leads straight to publishStatus on the calling thread.
 */
#include "Services/UndoNotificationPublisher.h"

#include "API/Message/ServerMessages.pb.h"
#include "Server.h"
#include "Undo/UndoManager.h"

namespace Calypter
{

UndoNotificationPublisher::UndoNotificationPublisher(Server& owner) : server(owner)
{
    UndoManager::getDefault().addChangeListener(this);
}

UndoNotificationPublisher::~UndoNotificationPublisher()
{
    UndoManager::forEachRegistered([this](UndoManager& manager) { manager.removeChangeListener(this); });
    // Undoes the constructor's registration whether or not the walk above visits the default
    // manager.
    UndoManager::getDefault().removeChangeListener(this);
}

void UndoNotificationPublisher::changeCallback(ChangeBroadcaster* source)
{
    // A source that is not an undo manager has no status to report and is ignored.
    if (auto* manager = dynamic_cast<UndoManager*>(source))
        publishStatus(*manager);
}

void UndoNotificationPublisher::publishStatus(UndoManager& manager)
{
    if (!server.isRunning())
        return;
    ZarvProtocolMessage::ServerPublishMessage message;
    message.set_object_id(manager.getId());
    ZarvProtocolMessage::UndoStatus* status = message.mutable_undo_status_changed()->mutable_status();
    status->set_can_undo(manager.canUndo());
    status->set_undo_description(manager.getUndoDescription());
    status->set_can_redo(manager.canRedo());
    status->set_redo_description(manager.getRedoDescription());
    status->set_is_dirty(manager.isDirty());
    server.publish(message);
}

} // namespace Calypter
