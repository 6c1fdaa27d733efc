// Stored objects of a running performance read from their stored form: the
// recall is announced and the glides of their parameters are dropped.
#include "Engine/DebugSettings.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineResources.h"
#include "Object/ParameterSmoother.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/ParameterBase.h"
#include "Performance/Effects/DynamicInsertEffect.h"
#include "Performance/Effects/TrackEffectRack.h"
#include "Performance/Performance.h"
#include "Performance/Programs/DynamicProgramPatch.h"
#include "Performance/Programs/Program.h"
#include "Performance/Tracks/AudioTrack.h"
#include "Performance/Tracks/AuxTrack.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/ProgramContainer.h"
#include "Performance/Tracks/TrackList.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "SubRate/Components/EQ/ThreeBandEQ.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** The context's server: the root of the tree, running in the engine once switched on. */
class EngineRoot : public ServerObject
{
public:
    // The base gets an empty name, and the context is kept by reference, so it has to outlive this
    // root. The fixture ensures that by declaring the context first.
    explicit EngineRoot(Context& owner) : ServerObject(""), context(owner) {}
    Context* getContext() const override { return &context; }
    bool isInRunningEngine() const override { return running; }

    // False while the fixture builds and dismantles the tree; the test sets it just before its
    // first read.
    bool running = false;

private:
    Context& context;
};

// Counts the two ends of a recall separately, so a read that starts one without completing it
// shows as 1 and 0.
class RecallCounter : public Object::Listener
{
public:
    void objectRecallStarted(Object*) override { ++started; }
    void objectRecallCompleted(Object*) override { ++completed; }
    int started = 0;
    int completed = 0;
};

// Searches depth first below the given object, which is not itself a candidate. A child is tested
// before its own descendants, and those before the next sibling. Returns nullptr when nothing
// matches.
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

class StoredRecallTest : public ::testing::Test
{
protected:
    StoredRecallTest()
    {
        // The root becomes the server before anything is attached to it, so objects joining the
        // tree already find it through the context.
        context.setServer(&root);
        root.appendChild(performance.get());
        root.appendChild(&debugSettings);
        TrackList& tracks = performance->getTrackList();
        tracks.createChildren(-1, 3, Object::ChangedInternallyDirect);
        // The order fixes the indices the test uses: track(0) is the instrument track, track(1)
        // the audio track and track(2) the aux track.
        const TrackType types[] = {TrackTypeInstrument, TrackTypeAudio, TrackTypeAux};
        for (int i = 0; i < 3; ++i)
            tracks.getSignal(i)->getTypeParameter().setValue(ParameterValue(static_cast<int32_t>(types[i])),
                                                             Object::ChangedInternallyDirect);
    }
    ~StoredRecallTest() override
    {
        root.running = false;
        // The fixture owns both children, one through a unique_ptr and one as a member, so they
        // leave the root before either is destroyed.
        root.removeChildren(0, root.getNumChildren(), false);
        // Held until the end of this body, which is still before the context member is destroyed.
        Context::WriteLock exclusive(context);
        performance.reset();
        // The root is destroyed before the context, which must not keep a pointer to it.
        context.setServer(nullptr);
    }

    Track* track(int index) { return performance->getTrackList().getSignal(index)->getTrack(); }
    ParameterSmoother& smoother() { return *context.get<EngineResources>().engine->getParameterSmoother(); }

    /** A modulation made on the first parameter below the performance that takes one. */
    Modulation* makeModulation()
    {
        // A std::function rather than a plain lambda, because the search calls itself by name
        // through the reference capture.
        std::function<ParameterBase*(Object&)> modulatable = [&](Object& from) -> ParameterBase*
        {
            for (int i = 0; i < from.getNumChildren(); ++i)
            {
                Object* child = from.getChild(i);
                if (child == nullptr)
                    continue;
                auto* parameter = dynamic_cast<ParameterBase*>(child);
                // A parameter that cannot take exactly one more child here is passed over, but the
                // search still goes on below it.
                if (parameter != nullptr && parameter->getNumCreatableChildren(1) == 1)
                    return parameter;
                if (ParameterBase* found = modulatable(*child))
                    return found;
            }
            return nullptr;
        };
        ParameterBase* parameter = modulatable(*performance);
        if (parameter == nullptr || parameter->createChildren(-1, 1, Object::ChangedInternallyDirect) != 1)
            return nullptr;
        // Position -1 appends, so the new modulation is the last child.
        return dynamic_cast<Modulation*>(parameter->getChild(parameter->getNumChildren() - 1));
    }

    // Declared first because the members below take it in their initializers; it is therefore also
    // destroyed last.
    EngineContext context;
    EngineRoot root{context};
    std::unique_ptr<Performance> performance = std::make_unique<Performance>("Performance", context);
    DebugSettings debugSettings{&context};
};

} // namespace

TEST_F(StoredRecallTest, AReadDropsTheGlidesBelowTheObjectAndIsAnnounced)
{
    auto* instrument = dynamic_cast<InstrumentTrack*>(track(0));
    ASSERT_NE(instrument, nullptr);
    auto* container = findFirst<ProgramContainer>(*instrument);
    ASSERT_NE(container, nullptr);
    Modulation* modulation = makeModulation();
    ASSERT_NE(modulation, nullptr);
    // Gives the program a patch for the "program patch" case to find.
    container->getProgram()->addPatch(nullptr);
    auto* rack = findFirst<TrackEffectRack>(*track(1));
    ASSERT_NE(rack, nullptr);
    ASSERT_EQ(1, rack->getChild(0)->createChildren(-1, 1, Object::ChangedInternallyDirect)) << "an insert effect";

    // The pointers are collected once, before the first read, and used in later rounds. A read
    // therefore has to keep these objects in place: the audio track is read before the insert
    // effect below it.
    const struct
    {
        const char* name;
        ServerObject* object;
    } cases[] = {
        {"program patch", findFirst<DynamicProgramPatch>(*container->getProgram())},
        {"track effect rack", rack},
        {"three-band EQ", findFirst<ThreeBandEQ>(*track(1))},
        {"modulation", modulation},
        {"debug settings", &debugSettings},
        {"program container", container},
        {"program", container->getProgram()},
        {"audio track", dynamic_cast<AudioTrack*>(track(1))},
        {"aux track", dynamic_cast<AuxTrack*>(track(2))},
        {"insert effect", findFirst<DynamicInsertEffect>(*track(1))},
        {"instrument track", instrument},
    };
    root.running = true;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Catches a search or cast in the table that found nothing.
        ASSERT_NE(c.object, nullptr);
        // The stored form, read back by the stream read every stored object has.
        std::ostringstream stored;
        {
            CodedStreamOutput output;
            output.attachStream(stored);
            c.object->writeToStream(output);
            // The output is closed before the stored bytes are taken from the stream.
            ASSERT_TRUE(output.close());
        }
        // A glide under way below the object: the container's are its program's.
        ServerObject* scope = c.object == container ? container->getProgram() : c.object;
        auto* gliding = findFirst<ParameterBaseWithValue<int>>(*scope);
        ASSERT_NE(gliding, nullptr);
        // The target always differs from the current value, 0 going to 100 and anything else to 0,
        // so there is a distance to glide.
        smoother().smoothTo(gliding, gliding->getValue().toInt() == 0 ? 100 : 0, Object::ChangedInternally);
        smoother().process();
        // Exactly one also shows that the previous case left no glide behind.
        ASSERT_EQ(smoother().getNumActiveSlots(), 1);

        // Listens only around the read, so nothing from the setup is counted.
        RecallCounter recalls;
        c.object->addListener(&recalls);
        // A named string keeps the bytes alive while the input reads from the buffer.
        const std::string bytes = stored.str();
        CodedStreamInput input;
        ASSERT_TRUE(input.openBuffer(bytes.data(), static_cast<int>(bytes.size())));
        EXPECT_TRUE(c.object->readFromStream(input));
        c.object->removeListener(&recalls);

        EXPECT_EQ(smoother().getNumActiveSlots(), 0);
        // One announcement for the object read, however many objects lie below it.
        EXPECT_EQ(recalls.started, 1);
        EXPECT_EQ(recalls.completed, 1);
        // The expectations above do not end the loop, so a glide that survived the read is
        // finished here before the next case counts slots.
        smoother().finishSmoothing(nullptr, false);
    }
}
