// Insert-effect slots as sound-library objects: the copied-from UUID names a
// library row, and the slot's record carries the effect's additional types.
#include "EffectsTestSupport.h"

#include "../soundlibrary/LibraryFixture.h"

#include "SubRate/Fx/Effect.pb.h"
#include "Utility/ObjectUuid.h"

#include <gtest/gtest.h>

using namespace Calypter;
using namespace EffectsTest;

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

/** An effect type whose effect names an additional type in its record. */
class TypedAlgorithm : public EffectAlgorithmBase
{
public:
    class Effect : public EffectBase
    {
    public:
        explicit Effect(const EffectSlotConfiguration& configuration)
            : EffectBase(configuration, 0, 0, EffectBase::enableFlag)
        {
        }
        void fillObjectInfo(ZarvProtocolMessage::ObjectInfo& info) const override { info.add_additional_type("Echo"); }
    };
    TypedAlgorithm() : EffectAlgorithmBase(Poco::UUID("6f1c2a40-0000-4000-8000-0000000e7e0f")) {}
    const char* getName() const override { return "Typed"; }
    EffectBase* createEffect(const EffectSlotConfiguration& configuration, DynamicInsertEffect*) const override
    {
        return new Effect(configuration);
    }
};

class InsertEffectLibraryTest : public TestSupport::LibraryFixture
{
};

// The message fields checked here hold a UUID as a string of its raw bytes, so the tests convert
// before they set or compare one.
std::string bytesOf(const Poco::UUID& uuid)
{
    std::string bytes;
    uuidToBytes(uuid, bytes);
    return bytes;
}

} // namespace

TEST_F(InsertEffectLibraryTest, TheCopiedFromUuidNamesALibraryRowOrNothing)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 1);
    DynamicInsertEffect& slot = f.effect(0);
    Poco::UUID uuid;
    // Returns the row's id and writes its UUID through the pointer. The message can carry only the
    // UUID, and the slot must find the row id from it.
    const long long row = addRow(Sound::DATA_TYPE_EFFECT, "Stored", &uuid);

    ZarvProtocolMessage::Effect stored;
    stored.set_name("Stored");
    stored.set_type_uuid(bytesOf(CostlyAlgorithm().getTypeUuid()));
    stored.set_copied_from_uuid(bytesOf(uuid));
    // Finds the type already listed, since the fixture's constructor registered it through
    // costlyType(). The type must be listed before the read can look it up.
    typeOf<CostlyAlgorithm>();
    slot.readFromMessage(stored);
    EXPECT_EQ(slot.getCopiedFromDatabaseRowId(), row);
    ZarvProtocolMessage::Effect written;
    slot.writeToMessage(written);
    EXPECT_EQ(written.copied_from_uuid(), bytesOf(uuid));

    // A well-formed UUID that no row has, one that is a byte short, and an empty one.
    const std::vector<std::string> unbound = {bytesOf(Poco::UUIDGenerator::defaultGenerator().create()),
                                              std::string(15, '\x22'), std::string()};
    for (const std::string& bytes : unbound)
    {
        stored.set_copied_from_uuid(bytes);
        // The slot is still bound to the stored row on the first pass, so a row id of 0 shows that
        // the read drops the old binding.
        slot.readFromMessage(stored);
        EXPECT_EQ(slot.getCopiedFromDatabaseRowId(), 0) << bytes.size();
        // Without this the UUID from the earlier write could remain in the message and hide a
        // field that the slot left unset.
        written.Clear();
        slot.writeToMessage(written);
        EXPECT_TRUE(written.copied_from_uuid().empty()) << bytes.size();
    }
}

TEST_F(InsertEffectLibraryTest, TheRecordHoldsTheEffectsAdditionalTypesAndTheBypassNone)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 1);
    DynamicInsertEffect& slot = f.effect(0);
    const int32_t typed = typeOf<TypedAlgorithm>();

    ZarvProtocolMessage::ObjectInfo info;
    // Planted so that a count of 0 proves the list is emptied, not merely that nothing is added.
    info.add_additional_type("Stale");
    slot.fillObjectInfo(info);
    EXPECT_EQ(info.additional_type_size(), 0) << "the bypass fills nothing";

    f.setType(0, typed);
    const long long row = slot.writeToDatabase(0, nullptr);
    ASSERT_NE(row, 0);
    // Read back from the table, so the checks below see what was stored and not the slot's own
    // state.
    Sound::Record record;
    ASSERT_TRUE(table().selectRecordByRowId(Sound::COLUMN_ID, row, record));
    EXPECT_EQ(record.data_type(), Sound::DATA_TYPE_EFFECT);
    EXPECT_EQ(record.info().name(), "Effect 1");
    ASSERT_EQ(record.info().additional_type_size(), 1);
    EXPECT_EQ(record.info().additional_type(0), "Echo");
    EXPECT_EQ(slot.getCopiedFromDatabaseRowId(), row) << "the slot names the row it wrote";

    ZarvProtocolMessage::Effect written;
    slot.writeToMessage(written);
    EXPECT_EQ(written.copied_from_uuid(), bytesOf(slot.getCopiedFromDatabaseUuid()));
}
