#pragma once

#include "Object/ParameterDescriptor.h"

#include <atomic>
#include <memory>

namespace ZarvProtocolMessage
{
class ParameterDescriptor;
}

namespace Calypter
{

/** A descriptor of the instrument: registered under a process-wide id
    (2, 3, 4 ... in order of construction, never reused) for exactly its
    lifetime, so that clients can name it. Once a client has been told its id
    (setPublished), its change notifications are also forwarded to the
    descriptor-change publishers of the running engine contexts.

    The name is not copied: it must outlive the descriptor.
*/
class ServerParameterDescriptor : public ParameterDescriptor
{
public:
    /** Receives the published changes of every server descriptor. The engine
        contexts' manager installs one: it calls the callback with the
        descriptor-change listener of each active context. */
    class PublishedChangeForwarder
    {
    public:
        virtual ~PublishedChangeForwarder() = default;
        /** Called on the thread that changed the descriptor, without any descriptor lock held. */
        virtual void forwardPublishedChange(ServerParameterDescriptor& descriptor,
                                            const ListenerCallback& callback) = 0;
    };

    explicit ServerParameterDescriptor(const char* name);
    /** Leaves the id map (while it exists), then the listeners are told of the deletion. */
    ~ServerParameterDescriptor() override;

    /** The local listeners first; then, when published, the contexts' publishers. */
    void notifyListeners(const ListenerCallback& callback) override;

    /** Set whenever the descriptor's id goes out in a reply to a client; never cleared. Any thread. */
    void setPublished() { published.store(true); }
    bool isPublished() const { return published.load(); }

    /** Fills the message form of this descriptor. */
    void writeToMessage(ZarvProtocolMessage::ParameterDescriptor* message) const;
    /** Fills the message form of any descriptor from its virtual operations. */
    static void writeToMessage(const ParameterDescriptor& descriptor, ZarvProtocolMessage::ParameterDescriptor* message);

    /** Installs (or with null removes) the process-wide forwarder of published changes. Any thread. */
    static void setPublishedChangeForwarder(std::shared_ptr<PublishedChangeForwarder> forwarder);

private:
    std::atomic<bool> published{false};
};

} // namespace Calypter
