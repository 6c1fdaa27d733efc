// The context's pool of scales and the scale-list entries that take their
// scale from it by UUID.
#include "LibraryFixture.h"
#include "Performance/Scales/ScaleResources.h"
#include "Pool/PoolResources.h"

#include "../support/WaitFor.h"
#include "Parameter/IntParameter.h"
#include "Performance/Scales/Scale.h"
#include "Performance/Scales/ScaleAndKey.h"
#include "Pool/BackgroundLoader.h"
#include "Pool/DynamicObjectPool.h"

#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <memory>

using namespace Calypter;

namespace
{

class ScalePoolTest : public TestSupport::LibraryFixture
{
protected:
    /** The root of the entries: it answers the context. */
    class Root : public ServerObject
    {
    public:
        explicit Root(Context& context) : ServerObject(""), context(context) {}
        Context* getContext() const override { return &context; }

    private:
        Context& context;
    };

    // The false leaves removed entries undeleted, because unique_ptrs in the test bodies own them.
    void TearDown() override { root.removeChildren(0, root.getNumChildren(), false); }

    /** A stored octave scale with offsets 0, 0.1 ... 1.1; its UUID. */
    Poco::UUID storeScale()
    {
        Scale source(context);
        Scale::Message message;
        for (int i = 0; i < 12; ++i)
            message.mutable_octave()->add_pitch_offset(static_cast<float>(i) * 0.1f);
        source.readFromMessage(message);
        // An EXPECT is needed here, since gtest's fatal ASSERT macros only compile in functions
        // returning void. The source scale dies on return, so a test can reach these offsets again
        // only through the stored row.
        EXPECT_NE(0, source.writeToDatabase(0, nullptr));
        return source.getCopiedFromDatabaseUuid();
    }

    // The caller owns the entry; the root gets a bare pointer, which is what lets the entry find
    // the context.
    std::unique_ptr<ScaleAndKey> entry(const std::string& name)
    {
        auto made = std::make_unique<ScaleAndKey>(name);
        root.appendChild(made.get());
        return made;
    }

    Root root{context};
};

} // namespace

TEST_F(ScalePoolTest, EntriesShareThePooledScaleAndGiveTheirReferencesBack)
{
    ASSERT_NE(nullptr, context.get<ScaleResources>().scalePool);
    const Poco::UUID uuid = storeScale();

    std::unique_ptr<ScaleAndKey> first = entry("0");
    first->setScaleUuid(uuid);
    Scale* scale = first->getScale();
    ASSERT_NE(nullptr, scale);
    EXPECT_EQ(PoolObject::Loaded, scale->getLoadState());
    first->getBaseKey().setValue(ParameterValue(int32_t(2)), Object::ChangedInternallyDirect);
    // Note 61 lies 59 above base key 2, and 59 mod 12 is 11, so the last offset, 11 * 0.1,
    // applies. With the base key ignored, 61 mod 12 would pick 0.1 instead.
    EXPECT_NEAR(1.1f, first->getPitchOffset(61), 1e-6f);
    EXPECT_EQ(1, scale->getUseCount());

    std::unique_ptr<ScaleAndKey> second = entry("1");
    ZarvProtocolMessage::ScaleAndKey stored;
    first->writeToMessage(stored);
    second->readFromMessage(stored);
    EXPECT_EQ(scale, second->getScale()) << "one pooled scale per row";
    EXPECT_EQ(2, scale->getUseCount());

    // A null UUID deselects the scale: the entry then answers an offset of zero, and the count
    // falls from 2 to 1.
    first->setScaleUuid(Poco::UUID());
    EXPECT_EQ(nullptr, first->getScale());
    EXPECT_FLOAT_EQ(0.0f, first->getPitchOffset(61));
    EXPECT_EQ(1, scale->getUseCount()) << "the previous scale's reference is given back";

    // Without this extra use the second entry would hold the last one, and reading the count after
    // its end could touch a deleted scale.
    scale->addUse(); // kept here to watch the count
    root.removeChildren(0, root.getNumChildren(), false);
    second.reset();
    EXPECT_EQ(1, scale->getUseCount()) << "the entry gives its reference back when it goes";
    scale->release(false);
}

TEST_F(ScalePoolTest, AScaleWhoseRowCannotBeReadFailsToLoad)
{
    // Immediate means the load is over on return, so its state can be checked at once. A failed
    // load still yields an object with a use to release, unlike the unknown UUID below, which
    // yields null.
    Scale* missing = context.get<ScaleResources>().scalePool->acquireObject(987654, BackgroundLoader::Immediate);
    ASSERT_NE(nullptr, missing);
    EXPECT_EQ(PoolObject::LoadFailed, missing->getLoadState());
    missing->release(false);

    std::unique_ptr<ScaleAndKey> unknown = entry("0");
    unknown->setScaleUuid(Poco::UUIDGenerator::defaultGenerator().create());
    EXPECT_EQ(nullptr, unknown->getScale()) << "a UUID the library does not know selects no scale";
}

TEST_F(ScalePoolTest, AScaleDroppedUnderTheWriteLockEndsTheLoadThatWaitsForThatLockFirst)
{
    BackgroundLoader& loader = *context.get<PoolResources>().backgroundLoader;
    DynamicObjectPoolListeningToSoundLibrary<Scale>& pool = *context.get<ScaleResources>().scalePool;
    Context::WriteLock exclusive(context);
    // The load has to run on another thread: this one holds the write lock, so waiting here for
    // the load to finish would never end.
    Scale* scale = pool.acquireObject(987654, BackgroundLoader::Normal);
    ASSERT_NE(nullptr, scale);
    // The loader's job now runs, waiting for the lock this thread holds.
    ASSERT_TRUE(TestSupport::waitFor([&] { return loader.getCurrentObject() == scale; }));
    pool.detachObject(scale);
    scale->release(false); // the last use: deleted once its load has ended
    // Checked without waiting, so the release must itself have ended the blocked load. Had it
    // waited for a normal finish, both threads would be stuck, one on the load and the other on
    // the lock.
    EXPECT_EQ(loader.getCurrentObject(), nullptr);
}
