/*
 * Checks how sample UUIDs inside multisample sets, piano types, programs and performances are
 * rewritten through a table or reported by name, and how voice-model patches are matched to
 * registered models. The helpers turn small numbers into UUIDs, so log lines and stored fields can
 * be predicted exactly. A remap call takes a message, a table and a log string, and the tests
 * compare the returned count, the log and the changed message. Tests with set-list patches
 * register that model before the remap or report runs.
 */
#include "Database/SampleReferenceRemap.h"

#include "../support/SetListVoiceModel.h"
#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "SubRate/Components/TqpPianoType/TqpPianoType.pb.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "SubRate/VoiceModels/VoiceModelOff.h"
#include "SubRate/VoiceModels/VoiceModelPatch.pb.h"
#include "Utility/SoundLibraryNames.h"

#include <gtest/gtest.h>

#include <regex>

using namespace Calypter;
using ZarvProtocolMessage::MultiSampleSet;

namespace
{

// Byte 0 is fixed and byte 15 carries n, so uuidOf(3) prints as
// 10000000-0000-0000-0000-000000000003. The fixed byte keeps even uuidOf(0) apart from the null
// UUID. n must stay within 0 to 255, as 256 would wrap to 0.
Poco::UUID uuidOf(int n)
{
    unsigned char bytes[16] = {};
    bytes[15] = static_cast<unsigned char>(n);
    bytes[0] = 0x10;
    Poco::UUID uuid;
    uuid.copyFrom(reinterpret_cast<const char*>(bytes));
    return uuid;
}

std::string bytesOf(const Poco::UUID& uuid)
{
    char bytes[16];
    uuid.copyTo(bytes);
    return std::string(bytes, 16);
}

void addZone(MultiSampleSet& set, const std::string& uuidBytes)
{
    set.add_velocity_zone()->mutable_multisample_reference()->set_uuid(uuidBytes);
}

// Counts the lines that start with the prefix; an empty prefix counts every line. For "a\nb\n" the
// scan looks at positions 0 and 2 and ends at 4, so the final newline adds no extra line.
int countLines(const std::string& log, const std::string& prefix)
{
    int n = 0;
    std::string::size_type at = 0;
    while (at < log.size())
    {
        const auto end = log.find('\n', at);
        if (log.compare(at, prefix.size(), prefix) == 0)
            ++n;
        // An unterminated last line was already counted above. Without this exit, npos + 1 would
        // wrap to 0 and the scan would start over endlessly.
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return n;
}

using TestSupport::SetListVoiceModel;

VoiceModelManager& registryWithSetListModel()
{
    return SetListVoiceModel::registered();
}

ZarvProtocolMessage::VoiceModelPatch* addSetListPatch(ZarvProtocolMessage::Program& program,
                                                      const ZarvProtocolMessage::MultiSampleSetCollection& sets)
{
    return SetListVoiceModel::addPatch(program, sets);
}

} // namespace

TEST(SampleReferenceRemapTest, MultisampleSets)
{
    // The 3-to-3 entry separates a known but unchanged reference, which stays silent, from an
    // unknown one, which is logged as an error.
    const UuidRemapTable table = {{uuidOf(1), uuidOf(2)}, {uuidOf(3), uuidOf(3)}};
    MultiSampleSet set;
    addZone(set, bytesOf(uuidOf(1)));
    addZone(set, bytesOf(uuidOf(1)));
    addZone(set, bytesOf(uuidOf(3)));            // maps to itself: no line
    set.add_velocity_zone()->mutable_wave_sequencer(); // neither remapped nor reported
    addZone(set, bytesOf(uuidOf(9)));            // unknown
    addZone(set, std::string(12, '\x10'));       // too short: unknown
    set.mutable_velocity_zone(0)->mutable_multisample_reference()->set_channel_select(
        ZarvProtocolMessage::SampleReference::CHANNEL_SELECT_RIGHT);

    std::string log = "kept\n";
    EXPECT_EQ(remapMultiSampleSetReferences(set, table, log), 2);
    EXPECT_EQ(countLines(log, "Remapped '" + uuidOf(1).toString() + "' to '" + uuidOf(2).toString() + "'"), 2);
    EXPECT_EQ(countLines(log, "ERROR: Unable to remap unknown sample reference '" + uuidOf(9).toString() + "'"), 1);
    EXPECT_EQ(countLines(log, "ERROR: Unable to remap unknown sample reference '" + Poco::UUID::null().toString() + "'"),
              1);
    // One preset line, two remaps and two errors make 5, which shows that the log is appended to
    // and that zones 2 and 3 wrote nothing.
    EXPECT_EQ(countLines(log, ""), 5);
    EXPECT_EQ(log.substr(0, 5), "kept\n");
    EXPECT_EQ(set.velocity_zone(0).multisample_reference().uuid(), bytesOf(uuidOf(2)));
    EXPECT_EQ(set.velocity_zone(0).multisample_reference().channel_select(),
              ZarvProtocolMessage::SampleReference::CHANNEL_SELECT_RIGHT);
    // The 12-byte value is reported as the null UUID but stays in the message byte for byte.
    EXPECT_EQ(set.velocity_zone(5).multisample_reference().uuid(), std::string(12, '\x10'));

    std::string emptyLog;
    MultiSampleSet again;
    addZone(again, bytesOf(uuidOf(1)));
    addZone(again, bytesOf(uuidOf(3)));
    EXPECT_EQ(remapMultiSampleSetReferences(again, {}, emptyLog), 0);
    EXPECT_EQ(countLines(emptyLog, "ERROR: Unable to remap unknown sample reference '"), 2);
}

// The numbers give the expected visiting order, not the order of the put calls: 9 is set first but
// must be reported last. With an empty table every visited reference leaves one error line, so the
// log is a trace of the walk.
TEST(SampleReferenceRemapTest, PianoTypesWalkTheirNineSetsInOrder)
{
    ZarvProtocolMessage::TqpPianoType piano;
    const auto put = [](MultiSampleSet* set, int n) { addZone(*set, bytesOf(uuidOf(n))); };
    put(piano.mutable_damper_noise_osc()->mutable_multi_sample_set_off(), 9);
    put(piano.mutable_osc()->mutable_multi_sample_set(), 1);
    put(piano.mutable_osc()->mutable_alternate_multi_sample_set(), 2);
    put(piano.mutable_resonance_osc()->mutable_multi_sample_set(), 3);
    put(piano.mutable_resonance_osc()->mutable_alternate_multi_sample_set(), 4);
    put(piano.mutable_note_release_osc()->mutable_multi_sample_set(), 5);
    put(piano.mutable_note_release_osc()->mutable_alternate_multi_sample_set(), 6);
    put(piano.mutable_mechanical_noise_osc()->mutable_multi_sample_set(), 7);
    put(piano.mutable_mechanical_noise_osc()->mutable_alternate_multi_sample_set(), 42); // not walked
    put(piano.mutable_damper_noise_osc()->mutable_multi_sample_set_on(), 8);

    std::string log;
    EXPECT_EQ(remapPianoTypeSampleReferences(piano, {}, log), 0);
    std::string expected;
    for (int n = 1; n <= 9; ++n)
        expected += "ERROR: Unable to remap unknown sample reference '" + uuidOf(n).toString() + "'\n";
    EXPECT_EQ(log, expected);

    ZarvProtocolMessage::TqpPianoType empty;
    EXPECT_EQ(remapPianoTypeSampleReferences(empty, {}, log), 0);
    // The walk creates sub-messages it passes through, so even an empty piano comes out with its
    // damper noise oscillator present.
    EXPECT_TRUE(empty.has_damper_noise_osc());
}

TEST(SampleReferenceRemapTest, ProgramsAndPerformancesGoThroughTheirVoiceModels)
{
    registryWithSetListModel();
    ZarvProtocolMessage::MultiSampleSetCollection sets;
    addZone(*sets.add_multisample_set(), bytesOf(uuidOf(1)));

    ZarvProtocolMessage::Performance performance;
    performance.add_track()->mutable_audio_track();
    auto* program = performance.add_track()->mutable_instrument_track()->mutable_program();
    addSetListPatch(*program, sets);
    // This patch sets no type_uuid and so resolves to built-in kind 0, the type of the Off model.
    // Its text must come through the remap unchanged.
    program->add_patch()->set_data("data of the Off model");
    performance.add_track()->mutable_aux_track();

    const UuidRemapTable table = {{uuidOf(1), uuidOf(5)}};
    std::string log;
    EXPECT_EQ(remapPerformanceSampleReferences(performance, table, log), 1);
    ZarvProtocolMessage::MultiSampleSetCollection rewritten;
    ASSERT_TRUE(rewritten.ParseFromString(performance.track(1).instrument_track().program().patch(0).data()));
    EXPECT_EQ(rewritten.multisample_set(0).velocity_zone(0).multisample_reference().uuid(), bytesOf(uuidOf(5)));
    EXPECT_EQ(performance.track(1).instrument_track().program().patch(1).data(), "data of the Off model");

    ZarvProtocolMessage::Performance noInstruments;
    noInstruments.add_track()->mutable_audio_track();
    noInstruments.add_track()->mutable_aux_track();
    std::string quiet;
    EXPECT_EQ(remapPerformanceSampleReferences(noInstruments, table, quiet), 0);
    ZarvProtocolMessage::Program offOnly;
    offOnly.add_patch()->set_data("x");
    EXPECT_EQ(remapProgramSampleReferences(offOnly, table, quiet), 0);
    EXPECT_EQ(quiet, "");
}

TEST(SampleReferenceRemapTest, TheReportNumbersTracksPatchesAndZones)
{
    registryWithSetListModel();
    ZarvProtocolMessage::MultiSampleSetCollection sets;
    addZone(*sets.add_multisample_set(), bytesOf(uuidOf(1)));
    MultiSampleSet& second = *sets.add_multisample_set();
    addZone(second, bytesOf(uuidOf(1)));
    second.add_velocity_zone()->mutable_wave_sequencer();
    addZone(second, bytesOf(uuidOf(2)));

    ZarvProtocolMessage::Performance performance;
    performance.add_track()->mutable_audio_track();
    performance.add_track()->mutable_aux_track();
    // A track with no content still takes a number, which makes the instrument track below Track
    // 3.
    performance.add_track(); // an empty slot
    addSetListPatch(*performance.add_track()->mutable_instrument_track()->mutable_program(), sets);

    const UuidNameMap names = {{uuidOf(1), "Piano C4"}};
    std::string log;
    EXPECT_EQ(reportPerformanceSampleReferences(performance, names, log), 3);
    // Zone numbers restart with each set and the set itself is not named, hence two equal lines.
    // The wave sequencer takes number 1 without a line, so uuidOf(2) appears as Zone 2. References
    // without a name still count toward the returned 3.
    EXPECT_EQ(log, "Track 3, Patch 0, Zone 0: Piano C4\n"
                   "Track 3, Patch 0, Zone 0: Piano C4\n"
                   "Track 3, Patch 0, Zone 2: Unable to find sample reference in name map '" +
                       uuidOf(2).toString() + "'\n");
}

TEST(VoiceModelManagerTest, FindsModelsByUuidAndFallsBackToOff)
{
    VoiceModelManager registry;
    ASSERT_EQ(registry.getNumVoiceModels(), 1);
    VoiceModelBase& off = registry.getVoiceModel(0);
    EXPECT_EQ(off.getName(), "Off");
    EXPECT_EQ(off.getType(), 0);
    EXPECT_EQ(off.getUuid().toString(), "5a617276-0000-0000-0007-000000000000");
    registry.addVoiceModel(std::make_unique<SetListVoiceModel>());
    EXPECT_EQ(registry.getVoiceModel(1).getIndex(), 1);
    EXPECT_EQ(&registry.findVoiceModelByUuid(SetListVoiceModel::typeUuid()), &registry.getVoiceModel(1));
    // An unknown UUID yields the Off model instead of failing, unlike an index past the end, which
    // throws. Comparing addresses also shows that adding a model left the first one in place.
    EXPECT_EQ(&registry.findVoiceModelByUuid(uuidOf(77)), &off);
    EXPECT_THROW(registry.getVoiceModel(2), std::out_of_range);
}

TEST(VoiceModelManagerTest, PatchesNameTheirVoiceModelType)
{
    ZarvProtocolMessage::VoiceModelPatch patch;
    // Three cases follow: no type_uuid means built-in kind 0, a 15-byte value gives the null UUID,
    // and 16 bytes are taken as they are.
    EXPECT_EQ(getPatchVoiceModelUuid(patch), makeBuiltInVoiceModelUuid(0));
    patch.set_type_uuid(std::string(15, 'x'));
    EXPECT_EQ(getPatchVoiceModelUuid(patch), Poco::UUID::null());
    patch.set_type_uuid(bytesOf(uuidOf(3)));
    EXPECT_EQ(getPatchVoiceModelUuid(patch), uuidOf(3));

    // The older form: the first undeclared field of the table names the
    // kind (field 19 kind 11, before field 10 kind 1; field 20 is none) and
    // carries the settings.
    ZarvProtocolMessage::VoiceModelPatch older;
    auto* unknown = older.GetReflection()->MutableUnknownFields(&older);
    unknown->AddVarint(20, 1);
    unknown->AddLengthDelimited(19, "settings");
    unknown->AddLengthDelimited(10, "other");
    // After the round trip the old fields sit in the parsed message as unknown ones. Field 20 is
    // skipped and field 19 wins over 10, which gives kind 11.
    ZarvProtocolMessage::VoiceModelPatch parsed;
    ASSERT_TRUE(parsed.ParseFromString(older.SerializeAsString()));
    EXPECT_EQ(getPatchVoiceModelUuid(parsed), makeBuiltInVoiceModelUuid(11));
    EXPECT_EQ(getPatchVoiceModelData(parsed), "settings");
    EXPECT_TRUE(setPatchVoiceModelData(parsed, "changed"));
    EXPECT_EQ(getPatchVoiceModelData(parsed), "changed");
}
