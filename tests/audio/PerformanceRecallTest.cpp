// A performance sounding in the engine glides its parameters' values, and a
// stored object read below it drops the glides of its own parameters.
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "PerformanceTestHelpers.h"

#include "../support/EngineOptions.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Object/ParameterSmoother.h"
#include "Parameter/ParameterBaseWithValue.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "SubRate/Components/EQ/ThreeBandEQ.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

using namespace Calypter;

namespace
{

/** A product whose engine glides value changes. */
class GlidingProduct : public AudioTest::AudioTestProduct
{
public:
    // Makes setValue() below start a glide rather than take effect at once, which the test needs.
    bool queuesParameterChanges() const override { return true; }
};

// Searches depth first and tests a child before going below it. The starting object itself is not
// tested, null children are skipped, and the result is null when nothing matches.
template <class T>
T* findFirst(Object& from)
{
    for (int i = 0; i < from.getNumChildren(); ++i)
    {
        Object* child = from.getChild(i);
        if (child == nullptr)
            continue;
        if (auto* found = dynamic_cast<T*>(child))
            return found;
        if (T* found = findFirst<T>(*child))
            return found;
    }
    return nullptr;
}

/** The first parameter below from whose changes the engine glides. */
ParameterBaseWithValue<int>* findGliding(Object& from)
{
    for (int i = 0; i < from.getNumChildren(); ++i)
    {
        Object* child = from.getChild(i);
        if (child == nullptr)
            continue;
        auto* parameter = dynamic_cast<ParameterBaseWithValue<int>*>(child);
        // The integer type matters because the test takes its target from the descriptor's integer
        // limits.
        if (parameter != nullptr && parameter->isEngineValue() && parameter->getParameterDescriptor()->isContinuous()
            && parameter->getParameterDescriptor()->getType() == ParameterDescriptor::TypeNumericInt)
            return parameter;
        if (ParameterBaseWithValue<int>* found = findGliding(*child))
            return found;
    }
    return nullptr;
}

class RecallCounter : public Object::Listener
{
public:
    void objectRecallStarted(Object*) override { ++started; }
    void objectRecallCompleted(Object*) override { ++completed; }
    int started = 0;
    int completed = 0;
};

} // namespace

TEST(PerformanceRecall, AStoredObjectReadWhileItsParameterGlidesDropsTheGlide)
{
    GlidingProduct product;
    EngineContext context(TestSupport::clockedOptions(2));
    OfflineAudioDriver driver(context);
    QftManager& qft = *context.get<EngineResources>().qftManager;
    // With the timer stopped, the manager's callback runs only where the test calls it.
    qft.stopTimer();
    auto performance = std::make_unique<Performance>("Pool Object", context);
    // A failed ASSERT returns from the test at once, so the clean-up sits in a destructor.
    // Declared after everything it refers to, it runs first: the manager lets go of the
    // performance, which is then destroyed under the write lock.
    struct Release
    {
        QftManager& manager;
        EngineContext& engine;
        std::unique_ptr<Performance>& released;
        ~Release()
        {
            manager.releaseAll();
            Context::WriteLock exclusive(engine);
            released.reset();
        }
    } release{qft, context, performance};
    ASSERT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
    setDirect(performance->getTrackList().getSignal(0)->getTypeParameter(), TrackTypeInstrument);
    performance->setLoadState(PoolObject::Loaded);
    auto* track = dynamic_cast<InstrumentTrack*>(performance->getTrackList().getSignal(0)->getTrack());
    ASSERT_NE(track, nullptr);

    qft.requestPerformance(performance.get());
    qft.timerCallback();
    ASSERT_TRUE(driver.start());
    // The bound ends the wait if the track never becomes active; the assertion after the loop then
    // reports it.
    for (int i = 0; i < 10000000 && !track->isTrackActive(); ++i)
        driver.runBlocks(1);
    ASSERT_TRUE(track->isTrackActive());
    // Stopped, the engine keeps each glide where it is while the test looks.
    driver.stop();
    ParameterSmoother& smoother = *context.get<EngineResources>().engine->getParameterSmoother();

    // The same check runs on a component below the track, on the track's program and on the whole
    // track.
    const struct
    {
        const char* name;
        ServerObject* object;
    } cases[] = {
        {"three-band EQ", findFirst<ThreeBandEQ>(*track)},
        {"program", track->getProgram()},
        {"instrument track", track},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.object, nullptr);
        // Stored before the parameter is touched, so the later read brings back the old value. The
        // stream is closed before its bytes are used.
        std::ostringstream stored;
        {
            CodedStreamOutput output;
            output.attachStream(stored);
            c.object->writeToStream(output);
            ASSERT_TRUE(output.close());
        }
        ParameterBaseWithValue<int>* gliding = findGliding(*c.object);
        ASSERT_NE(gliding, nullptr);
        const ParameterValue before = gliding->getValue();
        const ParameterDescriptor& descriptor = *gliding->getParameterDescriptor();
        // Picks a limit that differs from the present value, since an unchanged value would give
        // nothing to glide. In a range of 0 to 100, a value of 0 goes to 100 and any other goes to
        // 0.
        const int32_t target =
            before.toInt() == descriptor.getMinIntValue() ? descriptor.getMaxIntValue() : descriptor.getMinIntValue();
        gliding->setValue(ParameterValue(target), Object::ChangedInternally);
        // Exactly one slot also shows that the previous case left no glide behind.
        ASSERT_EQ(1, smoother.getNumActiveSlots()) << gliding->getName();
        // The engine is stopped, so the glide has been set up but has not moved the value yet.
        EXPECT_EQ(before, gliding->getValue());

        RecallCounter recalls;
        // Added only now, so that the counts cover just the read below, and removed before the
        // counter goes out of scope.
        c.object->addListener(&recalls);
        // A named copy, because str() returns a temporary and the input is given only a pointer
        // into the bytes.
        const std::string bytes = stored.str();
        CodedStreamInput input;
        ASSERT_TRUE(input.openBuffer(bytes.data(), static_cast<int>(bytes.size())));
        EXPECT_TRUE(c.object->readFromStream(input));
        c.object->removeListener(&recalls);

        // No block has run since the glide began, so it cannot have finished by itself: the read
        // dropped it.
        EXPECT_EQ(0, smoother.getNumActiveSlots());
        EXPECT_EQ(1, recalls.started);
        EXPECT_EQ(1, recalls.completed);
    }
}
