#pragma once

#include "Object/Object.h"

namespace Calypter
{

class Server;

/** Turns the changes of published server objects into notifications: the
    engine context hands it every notification of an object that a client has
    looked up (or an ancestor of one), and it publishes one
    ServerPublishMessage per notification through the server. Runs on the
    thread that made the change; does nothing while the server is stopped.
    Publish failures other than a full queue propagate to that thread. */
class ServerObjectNotificationPublisher : public Object::Listener
{
public:
    /** server is not owned and outlives the publisher. */
    explicit ServerObjectNotificationPublisher(Server& server);

    void objectDeleted(Object* object) override;
    void objectEnablementChanged(Object* object) override;
    void objectRenamed(Object* object) override;
    void objectValueChanged(Object* object, int changeType) override;
    void objectValueDescriptorReassigned(Object* object) override;
    void objectInfoChanged(Object* object) override;
    void objectDatabaseIdChanged(Object* object, bool changedDuringWrite) override;
    void objectRecallStarted(Object* object) override;
    void objectRecallCompleted(Object* object) override;
    void objectChildChanged(Object* parent, int index, Object* oldChild) override;
    void objectChildAdded(Object* parent, int startIndex, int count) override;
    void objectChildRemoved(Object* parent, int startIndex, int count) override;
    void objectChildRearranged(Object* parent, const std::vector<int>& newOrder) override;

private:
    Server& server;
};

} // namespace Calypter
