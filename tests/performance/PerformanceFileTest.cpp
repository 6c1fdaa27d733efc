// Performances in real files: generated performances round-trip byte for
// byte; truncated, mutated and crafted files either fail and change nothing
// or load within the performance's limits and round-trip; a failed save
// leaves the old file loadable.

#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "Engine/EngineContext.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Performance.h"
#include "Storage/SafeSave.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Calypter;
using Message = ZarvProtocolMessage::Performance;
using Signal = ZarvProtocolMessage::MixerSignalIdentifier;

namespace
{

/** A folder under the system's temporary folder, removed with its files. */
class TempFolder
{
public:
    // mkdtemp replaces the X's in place, which is why the pattern is a writable local array and
    // not a string literal. The returned pointer refers to that same array, so the name is copied
    // into folder before the array goes out of scope.
    TempFolder()
    {
        char pattern[] = "/tmp/zarv-performance-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        folder = made != nullptr ? made : "";
    }
    // Owner permissions are given back first because a test here sets the folder to 0500. If it
    // ended in that state, rm could not delete the entries inside.
    ~TempFolder()
    {
        ::chmod(folder.c_str(), 0700);
        const std::string command = "rm -rf '" + folder + "'";
        (void)std::system(command.c_str());
    }
    // Only joins the names; nothing is created or checked on disk.
    std::string path(const std::string& name) const { return folder + "/" + name; }
    const std::string& root() const { return folder; }

private:
    std::string folder;
};

// Binary mode keeps the bytes exactly as stored, since the tests compare whole files. A file that
// cannot be opened gives an empty string, because both iterators then compare equal at once.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** Writes a given performance message as a stored file of its own type name
    and version, so that crafted and foreign files can be made. */
class MessageWriter : public TypedStorableObjectBase<Message, StorableObjectBase>
{
public:
    // The defaults make a file that claims to be a current performance. Passing another type name
    // or version puts the same content under a header the loader has to refuse.
    MessageWriter(Message content, std::string type = Message::descriptor()->full_name(),
                  int32_t storedVersion = Message::CURRENT_VERSION)
        : message(std::move(content)), typeName(std::move(type)), version(storedVersion)
    {
    }
    std::string getStorageTypeName() const override { return typeName; }
    int32_t getStorageVersion() const override { return version; }
    // The message goes out as given, without passing through a Performance, so counts and numbers
    // beyond the limits reach the file unchanged.
    void writeToMessage(Message& out) const override { out.CopyFrom(message); }
    // Reading is left empty on purpose: this class is only used to produce files.
    void readFromMessage(const Message&) override {}

    // Each call writes the same file name again, so the bytes are read back at once. EXPECT is
    // used instead of ASSERT because a gtest ASSERT can only return from a void function.
    std::string bytes(const TempFolder& folder) const
    {
        const std::string path = folder.path("crafted.zarv");
        EXPECT_TRUE(writeStoredObjectFile(path, nullptr));
        return readFile(path);
    }

private:
    Message message;
    std::string typeName;
    int32_t version;
};

void addModulation(ZarvProtocolMessage::ModulationList& list, int32_t intensity)
{
    ZarvProtocolMessage::Modulation& modulation = *list.add_modulation();
    modulation.mutable_source()->set_type(ZarvProtocolMessage::ModulationSource::UNIPOLAR_CC1);
    modulation.mutable_intensity()->set_float_value(static_cast<float>(intensity));
}

/** The track types a generated performance cycles through: Off, Instrument, Audio, Aux. */
const std::vector<int> trackKinds{0, 1, 2, 3};

/** A performance of every track kind with buses, sends to buses and aux
    tracks, macros, scale entries, both LFOs, hold and modulations. */
Message generate(uint32_t seed)
{
    // The generator's only source of variation is the seed, so within a run calling generate again
    // with that seed gives the same message; the round-trip test uses this to get its expected
    // counts. Every pick advances the engine, so adding, removing or moving one changes the values
    // drawn after it.
    std::mt19937 random(seed);
    // Both ends are included: pick(0, 3) can return 0, 1, 2 or 3.
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    Message message;
    message.set_name("Generated " + std::to_string(seed));
    // A stored vector EG, as a saved performance holds one (its generator's
    // stored master mode differs from a new one's).
    ClassicVectorEG vectorEG;
    vectorEG.getNameParameter().setValue(ParameterValue("Envelope " + std::to_string(seed)),
                                         Object::ChangedInternallyDirect);
    vectorEG.writeToMessage(*message.mutable_vector_eg());
    // One to four buses, within the limit of 4 that tryLoad checks, so a load has no reason to
    // drop one and the counts can be compared exactly.
    const int buses = pick(1, 4);
    for (int i = 0; i < buses; ++i)
        message.add_bus()->mutable_name()->set_value("Bus " + std::to_string(i));
    // Four to eight tracks, unless the limit is lower. The kind is i modulo 4, so six tracks
    // become Off, Instrument, Audio, Aux, Off, Instrument, and with at least four tracks each kind
    // occurs.
    const int tracks = std::min(SynthLimits::getNominalMaxPerformanceTracks(), 4 + pick(0, 4));
    // Counts the aux tracks added so far, not the final total, so a send can only name an aux
    // track that already exists.
    int auxTracks = 0;
    for (int i = 0; i < tracks; ++i)
    {
        ZarvProtocolMessage::Track& track = *message.add_track();
        // About half of the tracks get an empty name, so unnamed tracks are covered as well.
        track.set_name(pick(0, 1) != 0 ? "Track " + std::to_string(i) : std::string());
        ZarvProtocolMessage::TrackCommon* common = nullptr;
        switch (trackKinds[static_cast<size_t>(i) % trackKinds.size()])
        {
        case 1:
            common = track.mutable_instrument_track()->mutable_common();
            break;
        case 2:
            common = track.mutable_audio_track()->mutable_common();
            break;
        case 3:
            common = track.mutable_aux_track()->mutable_common();
            ++auxTracks;
            break;
        default:
            break;
        }
        // Off tracks reach this with no common part: the switch sets no track kind for them, and
        // there is nothing further to fill in.
        if (common == nullptr)
            continue;
        common->mutable_mute()->set_value(pick(0, 1) != 0);
        common->mutable_midi_input_channel()->set_value(pick(0, 15));
        ZarvProtocolMessage::TrackCommon::OutputPath& toBus = *common->add_send();
        toBus.mutable_target_signal()->set_type(Signal::SIGNAL_TYPE_BUS);
        // The upper end is buses - 1, so the index names an existing bus. Missing buses are left
        // to the crafted files.
        toBus.mutable_target_signal()->set_index(pick(0, buses - 1));
        toBus.mutable_volume_db()->set_value(static_cast<float>(-pick(0, 30)));
        // Aux tracks get no send to an aux track. The first aux track is at i = 3 and i = 4 is an
        // Off track, so the first send to an aux track comes from i = 5, where auxTracks is 1 and
        // the index can only be 0.
        if (auxTracks > 0 && trackKinds[static_cast<size_t>(i) % trackKinds.size()] != 3)
        {
            ZarvProtocolMessage::TrackCommon::OutputPath& toAux = *common->add_send();
            toAux.mutable_target_signal()->set_type(Signal::SIGNAL_TYPE_AUX_TRACK);
            toAux.mutable_target_signal()->set_index(pick(0, auxTracks - 1));
        }
    }
    // pick runs once, in the initializer, and the loop counts down: a draw of 3 adds Macro 3,
    // Macro 2 and Macro 1. The top value, 12, is the limit tryLoad checks.
    for (int i = pick(0, 12); i > 0; --i)
    {
        ZarvProtocolMessage::AssignableMacroModifier& macro = *message.add_assignable_macro_modifier();
        macro.set_name("Macro " + std::to_string(i));
        macro.mutable_type()->set_value(pick(0, 3));
        macro.mutable_value_signed_percent()->set_value(static_cast<float>(pick(0, 100)));
    }
    for (int i = pick(0, 5); i > 0; --i)
    {
        ZarvProtocolMessage::ScaleAndKey& entry = *message.add_scale_and_key();
        // Sixteen copies of one byte. Two entries can draw the same byte, and the round-trip test
        // still expects the full count, so duplicates have to be kept.
        entry.set_scale_uuid(std::string(16, static_cast<char>(pick(1, 200))));
        entry.mutable_base_key()->set_value(pick(0, 11));
    }
    for (int i = 0; i < 2; ++i)
    {
        ZarvProtocolMessage::CommonFxLfo& lfo = *message.add_common_fx_lfo();
        lfo.mutable_lfo_bpm()->set_value(static_cast<float>(pick(40, 300)));
        lfo.mutable_lfo_base_note()->set_value(pick(1, 24));
        lfo.mutable_lfo_sync()->set_value(pick(0, 1));
    }
    // Drawn in hundredths, so 12345 becomes 123.45. The ends, 40 and 300, are the values to which
    // the crafted tempo files are expected to be limited.
    message.mutable_tempo()->set_value(static_cast<float>(pick(4000, 30000)) / 100.0f);
    // Exactly one modulation is added; the round-trip test expects that count back.
    addModulation(*message.mutable_tempo()->mutable_modulation_list(), pick(1, 50));
    // Octave shift here and transpose below stay within the ends the out-of-range case expects,
    // such as 2 and -12, so generated values should come back unlimited.
    message.mutable_octave_shift()->set_value(pick(-2, 2));
    message.mutable_transpose()->set_value(pick(-12, 12));
    message.mutable_random_pitch_range()->set_value(static_cast<float>(pick(0, 500)) / 10.0f);
    message.mutable_use_scale_selector()->set_value(pick(0, 1) != 0);
    message.mutable_hold_notes()->set_value(pick(0, 1) != 0);
    message.mutable_vector_eg()->set_name("Envelope " + std::to_string(seed));
    message.mutable_whirla_physics()->set_name("Physics " + std::to_string(seed));
    return message;
}

// gtest builds a new fixture for each test, so every test starts with its own context, folder and
// checker, and no file is carried over from another test.
class PerformanceFileTest : public ::testing::Test
{
protected:
    std::unique_ptr<Performance> makePerformance()
    {
        return std::make_unique<Performance>("Pool Object", context);
    }

    // Two performances count as equal when their written bytes are equal. What is not written does
    // not show up here; valuesOf compares the live objects instead.
    static std::string stateOf(const Performance& performance)
    {
        std::string bytes;
        EXPECT_TRUE(performance.writeToBuffer(bytes));
        return bytes;
    }

    /** Relative path and value of every object below object, depth first. */
    /** The path of an object below the performance that holds it. */
    static std::string relativePath(const Object* object)
    {
        // Names are put in front while walking up, so an object C inside B gives "|C" and then
        // "|B|C". The performance itself is left out, which makes paths from two performances
        // comparable. A null object gives an empty path.
        std::string path;
        for (; object != nullptr && dynamic_cast<const Performance*>(object) == nullptr; object = object->getParent())
            path = "|" + object->getName() + path;
        return path;
    }

    // A parent is added before its children, and children keep their order, so equal performances
    // give lists that match index by index.
    static void collectValues(const ServerObject& object, const std::string& path, std::vector<std::string>& out)
    {
        // Two performances alive at the same time hold separate objects with separate ids, so raw
        // ids in the matrix rows would differ even when both matrices mean the same.
        std::ostringstream line;
        line << path << " = ";
        // The matrix rows name objects by id: compare the objects' paths.
        if (path.find("|Modulation Matrix|") != std::string::npos)
            line << relativePath(ServerObject::findObjectById(object.getValue().toInt64()));
        else
            line << object.getValue().toString();
        out.push_back(line.str());
        // Children that are not server objects are skipped, together with everything below them.
        for (int i = 0; i < object.getNumChildren(); ++i)
            if (const auto* child = dynamic_cast<const ServerObject*>(object.getChild(i)))
                collectValues(*child, path + "|" + child->getName(), out);
    }
    static std::vector<std::string> valuesOf(const Performance& performance)
    {
        std::vector<std::string> values;
        collectValues(performance, "", values);
        return values;
    }

    /** The file either fails and leaves target as it was, or loads within
        the limits and round-trips. True when it loaded. */
    bool tryLoad(Performance& target, const std::string& bytes)
    {
        // Taken on every call because the tests reuse one target, which may still hold the result
        // of an earlier successful load.
        const std::string before = stateOf(target);
        if (!target.readStoredObjectFromString(bytes, nullptr))
        {
            // A refused file is not an error in itself; only a changed target is. The caller
            // decides from the return value whether refusal was expected.
            EXPECT_EQ(stateOf(target), before) << "a failed load changed the performance";
            return false;
        }
        // These are upper bounds only, as a mutated file may hold fewer. The crafted cases check
        // the exact counts.
        EXPECT_LE(target.getTrackList().getNumChildren(), SynthLimits::getNominalMaxPerformanceTracks());
        EXPECT_LE(target.getBusList().getNumChildren(), 4);
        EXPECT_LE(target.getMacroModifiers().getNumChildren(), 12);
        EXPECT_LE(target.getScaleList().getNumChildren(), Performance::maxStoredScaleEntries);
        const std::string loaded = stateOf(target);
        // The bytes go into a second performance, so they alone must carry the state. The checker
        // still holds what the previous call loaded, so a read that merged instead of replacing
        // would also fail the comparison.
        EXPECT_TRUE(checker->readFromBuffer(loaded));
        EXPECT_EQ(stateOf(*checker), loaded) << "a loaded file does not round-trip";
        return true;
    }

    // The message passes through a Performance and saveSafely, so the result is a real saved file
    // and not just a serialized message.
    std::string generatedFile(uint32_t seed)
    {
        std::unique_ptr<Performance> performance = makePerformance();
        EXPECT_TRUE(performance->readFromBuffer(generate(seed).SerializeAsString()));
        const std::string path = folder.path("generated.zarv");
        EXPECT_TRUE(saveSafely(*performance, path));
        return readFile(path);
    }

    EngineContext context;
    TempFolder folder;
    std::unique_ptr<Performance> checker = makePerformance();
};

} // namespace

// The path is message, original, first file, loaded, second file. Comparing the files alone would
// miss a value that neither save writes, so the values of the live objects are compared too.
TEST_F(PerformanceFileTest, GeneratedPerformancesRoundTripThroughFiles)
{
    for (uint32_t seed : {1u, 2u, 7u, 42u, 1234u, 99991u})
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::unique_ptr<Performance> original = makePerformance();
        ASSERT_TRUE(original->readFromBuffer(generate(seed).SerializeAsString()));
        const std::string first = folder.path("first.zarv");
        ASSERT_TRUE(saveSafely(*original, first));

        std::unique_ptr<Performance> loaded = makePerformance();
        ASSERT_TRUE(loadWithBackup(*loaded, first));
        const std::string second = folder.path("second.zarv");
        ASSERT_TRUE(saveSafely(*loaded, second));
        EXPECT_EQ(readFile(first), readFile(second));
        const std::vector<std::string> expected = valuesOf(*original);
        const std::vector<std::string> actual = valuesOf(*loaded);
        // The loop below indexes actual by the size of expected, so a difference in length has to
        // stop the test here.
        ASSERT_EQ(expected.size(), actual.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(expected[i], actual[i]);

        // What the generator put in survived.
        Message stored;
        loaded->writeToMessage(stored);
        // These counts are compared with the generator's message and not with the original
        // performance, so parts already dropped by the very first read are noticed.
        EXPECT_EQ(stored.track_size(), generate(seed).track_size());
        EXPECT_EQ(stored.bus_size(), generate(seed).bus_size());
        EXPECT_EQ(stored.assignable_macro_modifier_size(), generate(seed).assignable_macro_modifier_size());
        EXPECT_EQ(stored.scale_and_key_size(), generate(seed).scale_and_key_size());
        EXPECT_EQ(stored.tempo().modulation_list().modulation_size(), 1);
        EXPECT_EQ(stored.vector_eg().name(), "Envelope " + std::to_string(seed));
        int sends = 0;
        // A track holds at most one of the three kinds. Protobuf returns an empty default for a
        // part that is not set, so the other kinds add 0 to the sum.
        for (const ZarvProtocolMessage::Track& track : stored.track())
            sends += track.audio_track().common().send_size() + track.aux_track().common().send_size()
                     + track.instrument_track().common().send_size();
        EXPECT_GT(sends, 0);
    }
}

TEST_F(PerformanceFileTest, TruncatedAndMutatedFilesNeverCorruptThePerformance)
{
    // The file comes from seed 5 and the target holds seed 11, so even a partly applied load would
    // show as a change.
    const std::string good = generatedFile(5);
    std::unique_ptr<Performance> target = makePerformance();
    ASSERT_TRUE(target->readFromBuffer(generate(11).SerializeAsString()));
    // Every proper prefix is tried, from the empty file to one byte short of the whole. The
    // complete file is left out because it is valid.
    for (size_t length = 0; length < good.size(); ++length)
        EXPECT_FALSE(tryLoad(*target, good.substr(0, length))) << "cut at " << length;

    // The fixed seed lets a failing round be repeated.
    std::mt19937 random(2024);
    int loaded = 0;
    for (int round = 0; round < 1000; ++round)
    {
        std::string bytes = good;
        // Positions can repeat and a new byte can equal the old one, so a round may even leave the
        // file intact. That is why a successful load is allowed and only counted.
        const int flips = std::uniform_int_distribution<int>(1, 4)(random);
        for (int i = 0; i < flips; ++i)
        {
            const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random);
            bytes[at] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        }
        // After a successful load the target keeps the mutated content, and the next round starts
        // from there.
        if (tryLoad(*target, bytes))
            ++loaded;
    }
    // Goes into the test report for information; no particular number is required.
    RecordProperty("mutated files that loaded", loaded);
}

TEST_F(PerformanceFileTest, ForeignAndCraftedFilesAreRefusedOrCapped)
{
    std::unique_ptr<Performance> target = makePerformance();
    ASSERT_TRUE(target->readFromBuffer(generate(3).SerializeAsString()));
    const std::string before = stateOf(*target);
    // The content is valid in both refusals. Here only the type name is foreign; in the next one
    // only the version, 1, differs.
    EXPECT_FALSE(tryLoad(*target, MessageWriter(generate(4), "ZarvProtocolMessage.Program").bytes(folder)));
    EXPECT_FALSE(tryLoad(*target, MessageWriter(generate(4), Message::descriptor()->full_name(), 1).bytes(folder)));
    EXPECT_EQ(stateOf(*target), before);

    // One case: make fills an empty message, tryLoad loads the file written from it, and check
    // looks at the resulting performance. The text in what labels failures.
    struct Crafted
    {
        const char* what;
        std::function<void(Message&)> make;
        std::function<void(Performance&)> check;
    };
    // Calling mutable_aux_track is enough to mark that part as present, so each entry is an aux
    // track with no settings.
    const auto manyTracks = [](Message& m) {
        for (int i = 0; i < 10000; ++i)
            m.add_track()->mutable_aux_track();
    };
    const std::vector<Crafted> cases{
        {"10,000 tracks", manyTracks,
         [](Performance& p) {
             EXPECT_EQ(p.getTrackList().getNumChildren(), SynthLimits::getNominalMaxPerformanceTracks());
         }},
        {"1,000 buses",
         [](Message& m) {
             for (int i = 0; i < 1000; ++i)
                 m.add_bus();
         },
         [](Performance& p) { EXPECT_EQ(p.getBusList().getNumChildren(), 4); }},
        {"100 LFOs",
         [](Message& m) {
             // The tempos run 60, 61, 62 and so on. The second LFO must read 6100, which is 61 in
             // hundredths, so the surplus entries are ignored; had the last entry overwritten it,
             // it would read 15900.
             for (int i = 0; i < 100; ++i)
                 m.add_common_fx_lfo()->mutable_lfo_bpm()->set_value(60.0f + static_cast<float>(i));
         },
         [](Performance& p) { EXPECT_EQ(p.getCommonFxLfos()[1].getBpm().getValue().toInt(), 6100); }},
        {"10,000 macros",
         [](Message& m) {
             for (int i = 0; i < 10000; ++i)
                 m.add_assignable_macro_modifier();
         },
         [](Performance& p) { EXPECT_EQ(p.getMacroModifiers().getNumChildren(), 12); }},
        {"10,000 scale entries",
         [](Message& m) {
             // tryLoad compares with the named limit, while the check below also pins the number,
             // 3000.
             for (int i = 0; i < 10000; ++i)
                 m.add_scale_and_key();
         },
         [](Performance& p) { EXPECT_EQ(p.getScaleList().getNumChildren(), 3000); }},
        {"NaN tempo",
         [](Message& m) {
             // NaN compares false with both ends of a range, so a plain clamp can let it through.
             // The expected result is the low end: 4000, a tempo of 40.00, and 0 for the pitch
             // range.
             m.mutable_tempo()->set_value(std::numeric_limits<float>::quiet_NaN());
             m.mutable_random_pitch_range()->set_value(std::numeric_limits<float>::quiet_NaN());
         },
         [](Performance& p) {
             EXPECT_EQ(p.getTempo().getValue().toInt(), 4000);
             EXPECT_EQ(p.getRandomPitchRangeParameter().getValue().toInt(), 0);
         }},
        {"infinite tempo",
         [](Message& m) {
             // Infinities go to the nearer end: plus infinity to 30000, minus infinity to 0.
             m.mutable_tempo()->set_value(std::numeric_limits<float>::infinity());
             m.mutable_random_pitch_range()->set_value(-std::numeric_limits<float>::infinity());
         },
         [](Performance& p) {
             EXPECT_EQ(p.getTempo().getValue().toInt(), 30000);
             EXPECT_EQ(p.getRandomPitchRangeParameter().getValue().toInt(), 0);
         }},
        {"out-of-range numbers and enum values",
         [](Message& m) {
             // 1 << 30 still fits in an int32, so the file stores it exactly and the load has to
             // limit it.
             m.mutable_octave_shift()->set_value(1 << 30);
             m.mutable_transpose()->set_value(-(1 << 30));
             m.mutable_scale_selection()->set_value(1 << 30);
             // Finite, but far beyond any int, so it has to be limited before a conversion to an
             // integer.
             m.mutable_tempo()->set_value(1e30f);
             // The macro type, LFO sync and MIDI channel have no check of their own below; they
             // are covered by the round trip in tryLoad.
             m.add_assignable_macro_modifier()->mutable_type()->set_value(99);
             m.add_common_fx_lfo()->mutable_lfo_sync()->set_value(-7);
             m.add_track()->mutable_audio_track()->mutable_common()->mutable_midi_input_channel()->set_value(1 << 30);
         },
         [](Performance& p) {
             EXPECT_EQ(p.getOctaveShift().getValue().toInt(), 2);
             EXPECT_EQ(p.getTranspose().getValue().toInt(), -12);
             EXPECT_EQ(p.getTempo().getValue().toInt(), 30000);
         }},
        {"selectors naming missing buses or non-aux tracks",
         [](Message& m) {
             // There is one bus, so indexes 3 and -5 name none, and the only track is an audio
             // track, so aux index 0 names none either. The file must still load with its track.
             m.add_bus();
             ZarvProtocolMessage::TrackCommon& common = *m.add_track()->mutable_audio_track()->mutable_common();
             common.mutable_output()->mutable_target_signal()->set_type(Signal::SIGNAL_TYPE_BUS);
             common.mutable_output()->mutable_target_signal()->set_index(3);
             auto& toAudio = *common.add_send()->mutable_target_signal();
             toAudio.set_type(Signal::SIGNAL_TYPE_AUX_TRACK);
             toAudio.set_index(0);
             auto& far = *common.add_send()->mutable_target_signal();
             far.set_type(Signal::SIGNAL_TYPE_BUS);
             far.set_index(-5);
         },
         [](Performance& p) { EXPECT_EQ(p.getTrackList().getNumChildren(), 1); }},
    };
    // One target serves all cases, so each load must also clear what the case before left: the
    // last case expects exactly one track although the first filled the list to its limit.
    for (const Crafted& crafted : cases)
    {
        SCOPED_TRACE(crafted.what);
        Message message;
        crafted.make(message);
        // Crafted files must load and be limited, not be refused. A failure here ends the whole
        // test, so later cases do not run.
        ASSERT_TRUE(tryLoad(*target, MessageWriter(message).bytes(folder)));
        crafted.check(*target);
    }
}

TEST_F(PerformanceFileTest, AFailedSaveLeavesTheOldFileLoadable)
{
    std::unique_ptr<Performance> performance = makePerformance();
    ASSERT_TRUE(performance->readFromBuffer(generate(8).SerializeAsString()));
    const std::string path = folder.path("kept.zarv");
    ASSERT_TRUE(saveSafely(*performance, path));
    const std::string good = readFile(path);
    // The object now holds seed 9 while the file holds seed 8, so any part of a failed save that
    // reached the file would be visible.
    ASSERT_TRUE(performance->readFromBuffer(generate(9).SerializeAsString()));

    // A full device under the temporary file.
    struct stat device;
    // Systems without /dev/full skip this part.
    if (::stat("/dev/full", &device) == 0)
    {
        // /dev/full can be opened, but writes to it fail with "no space left". The test counts on
        // saveSafely using the path plus ".tmp" for its temporary file.
        ASSERT_EQ(::symlink("/dev/full", (path + ".tmp").c_str()), 0) << std::strerror(errno);
        // Keeps the messages of the expected failure out of the test output. gtest allows one
        // stderr capture at a time, so this one has to be ended before the next begins.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(saveSafely(*performance, path));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(readFile(path), good);
        ::unlink((path + ".tmp").c_str());
    }

    // A folder that cannot take the temporary file: read-only for a normal
    // user; for root, the temporary name is taken by a folder.
    if (::geteuid() != 0)
        ASSERT_EQ(::chmod(folder.root().c_str(), 0500), 0);
    else
        ASSERT_EQ(::mkdir((path + ".tmp").c_str(), 0700), 0);
    // Mode 0500 allows listing and entering the folder but not creating entries. Root is not held
    // back by mode bits, hence the other branch.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(saveSafely(*performance, path));
    testing::internal::GetCapturedStderr();
    ::chmod(folder.root().c_str(), 0700);
    EXPECT_EQ(readFile(path), good);

    // A fresh performance is used because the first one holds seed 9; the name "Generated 8" can
    // then only come from the file.
    std::unique_ptr<Performance> loaded = makePerformance();
    ASSERT_TRUE(loadWithBackup(*loaded, path));
    EXPECT_EQ(loaded->getNameParameter().getValue().toString(), "Generated 8");
}
