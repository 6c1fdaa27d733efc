#include "API/ZmqContext.h"

#include <atomic>
#include <mutex>

namespace Calypter
{
namespace API
{
namespace
{
std::atomic<ZmqContext*> instance { nullptr };
std::mutex creationLock;
}

ZmqContext::ZmqContext()
    : context(std::make_shared<zmq::context_t>()) // zmq_ctx_new; throws zmq::error_t when it fails
{
    context->set(zmq::ctxopt::io_threads, 1);
    context->set(zmq::ctxopt::max_sockets, 1023);
}

ZmqContext::~ZmqContext()
{
    {
        std::lock_guard<std::mutex> guard(creationLock);
        ZmqContext* self = this;
        instance.compare_exchange_strong(self, nullptr);
    }
    // The last share terminates the context (zmq_ctx_term in the context's
    // destructor waits until its sockets are closed).
    context.reset();
}

zmq::context_t* ZmqContext::getInstance()
{
    if (ZmqContext* existing = instance.load(std::memory_order_acquire))
        return existing->context.get();
    return getShared().get();
}

std::shared_ptr<zmq::context_t> ZmqContext::getShared()
{
    std::lock_guard<std::mutex> guard(creationLock);
    if (instance.load() == nullptr)
        instance.store(new ZmqContext, std::memory_order_release); // a throw frees the half-built object
    return instance.load()->context;
}

} // namespace API
} // namespace Calypter
