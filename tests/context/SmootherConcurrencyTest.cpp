// Automation values from several producer threads into the parameter
// smoother while an audio thread runs engine blocks and the edit-transaction
// thread delivers the notifications. Built with ThreadSanitizer by
// tests/context/tsan (scripts/test.sh runs it).
#include "ContextTestSupport.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"

#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/ParameterSmoother.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/IntParameter.h"
#include "Thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Calypter;
using namespace ContextTest;

namespace
{

/** Counts value notifications without reading the value (the audio thread writes it). */
class ChangeCounter : public Object::Listener
{
public:
    void objectValueChanged(Object*, int) override { changes.fetch_add(1); }
    std::atomic<int> changes{0};
};

} // namespace

TEST(SmootherConcurrency, ProducersOnSeveralThreadsAndTheAudioStep)
{
    static BasicParameterDescriptor range("Concurrency 0..127", 0, 127);
    EngineContext context;
    TestNode root("Root", &context);
    std::vector<std::unique_ptr<IntParameter>> parameters;
    ChangeCounter counter;
    for (int i = 0; i < 8; ++i)
    {
        parameters.push_back(std::make_unique<IntParameter>());
        parameters.back()->initialise("P" + std::to_string(i), &range, ParameterValue(int32_t(0)), 1);
        root.appendChild(parameters.back().get());
        parameters.back()->addListener(&counter);
    }
    root.runningInEngine = true;
    ParameterSmoother& smoother = *context.get<EngineResources>().engine->getParameterSmoother();
    EditTransactionFifoSet& queues = *context.get<EditResources>().editTransactionFifoSet;

    std::atomic<bool> stop{false};
    std::atomic<int> audioReady{0};
    std::thread audio([&] {
        queues.setAudioThreadId(Thread::getCurrentThreadId());
        audioReady.store(1);
        while (!stop.load())
        {
            context.get<EngineResources>().engine->processBlock();
            std::this_thread::yield();
        }
    });
    std::thread editThread([&] {
        queues.registerThreadFifo();
        while (!stop.load())
        {
            queues.drainAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (audioReady.load() == 0)
        std::this_thread::yield();

    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
    {
        producers.emplace_back([&, p] {
            if (p % 2 == 0)
                queues.registerThreadFifo();
            for (int i = 0; i < 3000; ++i)
                smoother.enqueueAutomationValue(parameters[static_cast<size_t>((i + p) % 8)].get(), (i * 7 + p) % 128);
        });
    }
    for (std::thread& producer : producers)
        producer.join();

    // Let the audio step take everything that is left, then stop it.
    while (smoother.getNumPendingAutomationValues() != 0 || smoother.getNumActiveSlots() != 0)
        std::this_thread::yield();
    stop.store(true);
    audio.join();
    editThread.join();
    queues.drainAll();

    EXPECT_GT(counter.changes.load(), 0);
    for (auto& parameter : parameters)
    {
        const int32_t value = parameter->getValue().toInt();
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 127);
        // Nothing pending names the parameter any more. (A value the audio step
        // dropped because a producer held the object's mutex, while that
        // producer found the queue full, leaves the pointer at the consumed
        // entry; the object's destructor clears an entry only while it names
        // the object, so that is harmless.)
        const std::atomic<ServerObject*>* slot = parameter->getSmootherSlot();
        EXPECT_TRUE(slot == nullptr || slot->load() != parameter.get());
        parameter->removeListener(&counter);
    }
    root.removeChildren(0, root.getNumChildren(), false);
}
