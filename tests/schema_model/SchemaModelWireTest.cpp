// Golden encodings of the synthesizer-model schema: tags of high field
// numbers, wire order by number where declaration order differs, presence of
// empty sub-messages, oneof behaviour, open enums, unknown fields and the
// UTF-8 rule of proto3 strings.
#include "Bank/KeyVelocityMap.pb.h"
#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Bank/Scale.pb.h"
#include "Bank/Track.pb.h"
#include "Bank/TrackCommon.pb.h"
#include "Bank/TrackEffectRack.pb.h"
#include "Bank/AssignableMacroModifier.pb.h"
#include "Engine/SystemPreferences.pb.h"
#include "MIDI/ChordWithTrigger.pb.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.pb.h"
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/TqpPianoType/TqpPianoType.pb.h"
#include "SubRate/Fx/EffectSkeleton.pb.h"
#include "SubRate/Mixer/MixerSignalIdentifier.pb.h"

#include <google/protobuf/arena.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace pm = ZarvProtocolMessage;

// Bytes are read as unsigned char because a plain char may be signed: 0x82 would then be negative,
// and byte >> 4 would index before the start of digits. The separator goes in front of each byte
// but the first, so the text has no trailing space and an empty encoding gives an empty string.
// The expected values in the tests rely on this exact form, lower case with single spaces.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

// Takes ints so that a test can write 0xff without a narrowing error, then casts each one to char.
// Bytes are pushed one at a time, so a 0x00 in the middle is kept; building the string from a C
// literal would stop there.
std::string bytesOf(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// The mutable_ accessor is called for its side effect: it creates the sub-message and marks it
// present. A present but empty message is written as its tag and a zero length, here 0x12 (field
// 2, length-delimited) followed by 00.
TEST(SchemaModelWire, UnmodulatedWrappersCarryAnEmptyModulationList) {
  pm::IntParameter intParameter;
  intParameter.mutable_modulation_list();
  EXPECT_EQ(hex(intParameter.SerializeAsString()), "12 00");

  pm::BoolParameter boolParameter;
  boolParameter.mutable_modulation_list();
  EXPECT_EQ(hex(boolParameter.SerializeAsString()), "12 00");

  // The same wrapper inside a component keeps the empty list on the wire.
  pm::Modulator modulator;
  // Reads from the outside in: 1a is field 3 (enable), 02 is the length of its content, and 12 00
  // is the empty modulation list in it.
  modulator.mutable_enable()->mutable_modulation_list();
  EXPECT_EQ(hex(modulator.SerializeAsString()), "1a 02 12 00");
}

// A tag is the varint of (field number << 3) | wire type, with wire type 2 for sub-messages. Field
// 15 gives 122, or 7a, which fits in seven bits. Field 16 gives 130, which does not, so it becomes
// 82 01. The cases stand on both sides of that boundary, and each leaves its sub-messages empty so
// that the tag is followed by a plain 00.
TEST(SchemaModelWire, HighFieldNumbersTakeTwoByteTags) {
  struct Case {
    const char* what;
    // A callable rather than a message, since each case builds a different generated type. The
    // message is created and serialized when the loop below calls it.
    std::function<std::string()> encode;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"WhirlaPhysics field 15",
       [] {
         pm::WhirlaPhysics m;
         m.mutable_launch_cannon_point_x();
         return m.SerializeAsString();
       },
       "7a 00"},
      {"WhirlaPhysics field 16",
       [] {
         pm::WhirlaPhysics m;
         m.mutable_launch_cannon_point_y();
         return m.SerializeAsString();
       },
       "82 01 00"},
      {"WhirlaPhysics field 23",
       [] {
         pm::WhirlaPhysics m;
         m.mutable_lag_time_seconds();
         return m.SerializeAsString();
       },
       "ba 01 00"},
      {"Performance field 40",
       [] {
         // Worked through: 40 << 3 | 2 is 322. Its low seven bits are 0x42, which with the
         // continuation bit gives c2, and 322 >> 7 leaves 02.
         pm::Performance m;
         m.mutable_product_specific_params();
         return m.SerializeAsString();
       },
       "c2 02 00"},
      {"Modulator oneof member 71",
       [] {
         // Being in a oneof changes nothing in the tag. 71 << 3 | 2 is 570, so the bytes are ba
         // and 04.
         pm::Modulator m;
         m.mutable_classic_vector_eg();
         return m.SerializeAsString();
       },
       "ba 04 00"},
      {"RhythmicStepGeneratorLane oneof member 65",
       [] {
         pm::RhythmicStepGeneratorLane m;
         m.mutable_fixed_mod_quox_pitch();
         return m.SerializeAsString();
       },
       "8a 04 00"},
      {"SystemPreferences field 107",
       [] {
         pm::SystemPreferences m;
         m.mutable_key_trigger_velocity();
         return m.SerializeAsString();
       },
       "da 06 00"},
      {"KeyVelocityZone fields 1, 2, 11, 12",
       [] {
         // Mixes low and higher numbers in one message: 11 << 3 | 2 is 5a and 12 << 3 | 2 is 62,
         // so all four tags still take one byte.
         pm::KeyVelocityZone m;
         m.mutable_velocity_zone();
         m.mutable_key_zone();
         m.mutable_octave_offset();
         m.mutable_target_track_index();
         return m.SerializeAsString();
       },
       "0a 00 12 00 5a 00 62 00"},
  };
  // The description is streamed into the failure text because the cases share this single line.
  // EXPECT lets the remaining cases run after one fails.
  for (const auto& c : cases) EXPECT_EQ(hex(c.encode()), c.expected) << c.what;
}

// The C++ serializer writes known fields by ascending number, whatever the order in the schema or
// the order of the setter calls. Each block sets fields on both sides of a place where the schema
// departs from number order.
TEST(SchemaModelWire, DeclarationOrderDoesNotChangeWireOrder) {
  // Modulator declares enable (3) before id (2).
  pm::Modulator modulator;
  modulator.set_name("a");
  modulator.mutable_enable();
  // id is deprecated; set it through reflection to keep the build warning-free.
  modulator.GetReflection()->SetUInt32(&modulator, pm::Modulator::descriptor()->FindFieldByName("id"), 5);
  EXPECT_EQ(hex(modulator.SerializeAsString()), "0a 01 61 10 05 1a 00");

  // TimingStep declares 13 and 11 before 6, and the legacy 5 and 9 last.
  pm::TimingStep step;
  step.mutable_step_time_duration();
  step.mutable_step_time_duration_seconds();
  step.mutable_crossfade_time_duration_seconds();
  step.mutable_crossfade_duration_multiplier();
  // The cast is needed because 2 is not a declared StepType. The setter stores the number as it
  // is, and it comes out as 08 02. The four empty sub-messages follow as fields 9, 11, 12 and 13.
  step.set_step_type(static_cast<pm::StepType>(2));
  EXPECT_EQ(hex(step.SerializeAsString()), "08 02 4a 00 5a 00 62 00 6a 00");

  // ClassicVectorEG declares copied_from_uuid (9) second.
  pm::ClassicVectorEG vectorEg;
  // The uuid is set before the name, yet its bytes 4a 01 01 (field 9, length 1, value 1) come
  // after fields 1 and 8 in the result.
  vectorEg.set_copied_from_uuid(std::string(1, '\x01'));
  vectorEg.set_name("v");
  vectorEg.mutable_volume_mode();
  vectorEg.mutable_rhythmic_step_generator();
  EXPECT_EQ(hex(vectorEg.SerializeAsString()), "0a 01 76 42 00 4a 01 01 52 00");

  // RhythmicStepGenerator declares 6 and 7 before 3.
  pm::RhythmicStepGenerator generator;
  generator.mutable_use_master();
  generator.mutable_master_control();
  generator.mutable_trigger();
  generator.mutable_timing_lane();
  // An added element is written even when it is empty, so the repeated lane shows up as a tag and
  // a zero length just like the singular sub-messages. The last two tags are two bytes long: 21 <<
  // 3 | 2 is 170, or aa 01, and 22 gives b2 01.
  generator.add_value_lanes();
  EXPECT_EQ(hex(generator.SerializeAsString()), "1a 00 32 00 3a 00 aa 01 00 b2 01 00");
}

// Contrasts two kinds of presence. The name of KeyVelocityMap is a sub-message, so touching it is
// enough to write it. The name and uuid of WhirlaPhysics are plain proto3 fields, where an empty
// value is the default and leaves no trace even after an explicit set.
TEST(SchemaModelWire, EmptyStringsAndBytesStayOffTheWire) {
  pm::KeyVelocityMap map;
  EXPECT_EQ(map.SerializeAsString(), "");
  map.mutable_name();
  EXPECT_EQ(hex(map.SerializeAsString()), "0a 00");

  pm::WhirlaPhysics physics;
  physics.set_name("");
  physics.set_copied_from_uuid("");
  EXPECT_EQ(physics.SerializeAsString(), "");
}

// Negative zero compares equal to zero, so a serializer that tested value != 0 would drop it. The
// expected bytes need a test on the bit pattern: 0d is field 1 with wire type 5, and 00 00 00 80
// is 0x80000000 in little-endian order.
TEST(SchemaModelWire, NegativeZeroFloatIsWritten) {
  pm::ModulationProcessShape shape;
  shape.set_original_shape_signed_percent(0.0f);
  EXPECT_EQ(shape.SerializeAsString(), "");
  shape.set_original_shape_signed_percent(-0.0f);
  EXPECT_EQ(hex(shape.SerializeAsString()), "0d 00 00 00 80");

  pm::ModulationProcessShape parsed;
  ASSERT_TRUE(parsed.ParseFromString(shape.SerializeAsString()));
  // Checks the sign bit, because comparing with -0.0f would also succeed for a field that had been
  // lost and read back as +0.0f.
  EXPECT_TRUE(std::signbit(parsed.original_shape_signed_percent()));
}

TEST(SchemaModelWire, ScaleOffsetsArePacked) {
  pm::Scale scale;
  // Zeros are used on purpose: a singular zero float would be left out, but elements of a repeated
  // field are all written. The lengths add up as 12 * 4 = 48 (0x30) for the packed data, plus its
  // tag and length byte for 50 (0x32) outside.
  for (int i = 0; i < 12; ++i) scale.mutable_octave()->add_pitch_offset(0.0f);
  // Field 2 of Scale, holding field 1 packed: 12 floats in 48 bytes.
  EXPECT_EQ(hex(scale.SerializeAsString().substr(0, 4)), "12 32 0a 30");
}

// Setting a member of a oneof clears the one that was set before, and parsing follows the same
// rule when several members arrive. The checks cover both routes, and the numeric case value is
// the field number of the active member.
TEST(SchemaModelWire, OneofKeepsTheMemberSetOrParsedLast) {
  pm::Track track;
  track.mutable_instrument_track();
  track.mutable_audio_track();
  EXPECT_EQ(track.track_type_case(), pm::Track::kAudioTrack);
  EXPECT_FALSE(track.has_instrument_track());

  pm::Track parsed;
  // 0x52 is field 10 and 0x6a is field 13, both empty. The second one replaces the first, so the
  // case ends up as 13.
  ASSERT_TRUE(parsed.ParseFromString(bytesOf({0x52, 0x00, 0x6a, 0x00})));
  EXPECT_EQ(parsed.track_type_case(), pm::Track::kAuxTrack);
  EXPECT_EQ(static_cast<int>(parsed.track_type_case()), 13);

  pm::ModulationProcess process;
  // 0x12 is field 2 and 0x5a is field 11; the later one wins, which gives case 11.
  ASSERT_TRUE(process.ParseFromString(bytesOf({0x12, 0x00, 0x5a, 0x00})));
  EXPECT_EQ(static_cast<int>(process.modulation_process_type_case()), 11);

  pm::MultiSampleSet_VelocityZone zone;
  zone.mutable_multisample_reference();
  zone.mutable_wave_sequencer();
  EXPECT_EQ(static_cast<int>(zone.zone_multisample_type_case()), 12);
  EXPECT_FALSE(zone.has_multisample_reference());
}

// Proto3 keeps an enum number it does not know in the field itself, while an undeclared field goes
// to the unknown field set. Both are written out again, so data from a newer or older schema is
// not lost by passing through these messages. Every input holds either enum fields or undeclared
// fields alone, so the output can be compared byte for byte.
TEST(SchemaModelWire, OpenEnumsAndUnknownFieldsSurviveARoundTrip) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      // SIGNAL_TYPE 3 is not declared.
      {"MixerSignalIdentifier", bytesOf({0x08, 0x03})},
      // A channel select beyond the declared values.
      {"SampleReference", bytesOf({0x10, 0x07})},
      // Undeclared field 2 of a velocity zone.
      {"MultiSampleSet.VelocityZone", bytesOf({0x12, 0x01, 0x41})},
      // Undeclared fields 3 and 4 of a modulation process.
      {"ModulationProcess", bytesOf({0x1a, 0x00, 0x20, 0x01})},
      // A TimingStep step type beyond the declared values.
      {"TimingStep", bytesOf({0x08, 0x09})},
      // An older effect form carries its payload in an undeclared field.
      {"Effect", bytesOf({0x7a, 0x02, 0x08, 0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::unique_ptr<google::protobuf::Message> message;
    // Copied to a std::string so that the comparisons below look at the text and not at the
    // pointers.
    const std::string name = c.first;
    if (name == "MixerSignalIdentifier") message.reset(new pm::MixerSignalIdentifier);
    if (name == "SampleReference") message.reset(new pm::SampleReference);
    if (name == "MultiSampleSet.VelocityZone") message.reset(new pm::MultiSampleSet_VelocityZone);
    if (name == "ModulationProcess") message.reset(new pm::ModulationProcess);
    if (name == "TimingStep") message.reset(new pm::TimingStep);
    if (name == "Effect") message.reset(new pm::Effect);
    // A row whose name matches none of the branches leaves the pointer null and stops here. A new
    // row therefore needs its own branch above.
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(message->ParseFromString(c.second));
    EXPECT_EQ(hex(message->SerializeAsString()), hex(c.second));
  }
}

TEST(SchemaModelWire, EffectBytesReadAsTheirCommonSettings) {
  // An effect's own message carries EffectCommon as field 1; the skeleton
  // reads it and keeps the rest as unknown fields.
  pm::EffectSkeleton skeleton;
  // The bytes nest as field 1 of length 4, in it field 1 of length 2, in it 08 01, which reads as
  // common, enable, value = true. The trailing 28 07 is field 5 with the varint 7, which the
  // skeleton does not declare. Unknown fields are written after the known ones, so the order of
  // the input is kept.
  ASSERT_TRUE(skeleton.ParseFromString(bytesOf({0x0a, 0x04, 0x0a, 0x02, 0x08, 0x01, 0x28, 0x07})));
  EXPECT_TRUE(skeleton.common().enable().value());
  EXPECT_EQ(hex(skeleton.SerializeAsString()), "0a 04 0a 02 08 01 28 07");
}

// The byte 0xff cannot occur in UTF-8, and proto3 string fields are checked while parsing, so the
// whole parse fails. The shared input puts it in field 1 with length 1; MixerSignalIdentifier has
// its string in field 3, hence the separate tag 1a.
TEST(SchemaModelWire, InvalidUtf8InStringsFailsToParse) {
  const std::string badName = bytesOf({0x0a, 0x01, 0xff});
  EXPECT_FALSE(pm::Performance().ParseFromString(badName));
  EXPECT_FALSE(pm::Track().ParseFromString(badName));
  EXPECT_FALSE(pm::Program().ParseFromString(badName));
  EXPECT_FALSE(pm::Modulator().ParseFromString(badName));
  EXPECT_FALSE(pm::WhirlaPhysics().ParseFromString(badName));
  EXPECT_FALSE(pm::AssignableMacroModifier().ParseFromString(badName));
  EXPECT_FALSE(pm::MixerSignalIdentifier().ParseFromString(bytesOf({0x1a, 0x01, 0xff})));
  // Bytes fields take anything.
  EXPECT_TRUE(pm::Performance_PanelState().ParseFromString(bytesOf({0x12, 0x01, 0xff})));
  // 0x42 is field 8 of Program. Changing such a field from bytes to string would keep the wire
  // format but make this input fail.
  EXPECT_TRUE(pm::Program().ParseFromString(bytesOf({0x42, 0x01, 0xff})));
}

// Samples numbers at the edges and in the gaps of each enum instead of listing all values.
// Declaring a new value that appears in an invalid list breaks its row. IsValid tells whether a
// number is declared, not whether a field can hold it: StepType 2 and SignalType 3 are refused
// here but are stored and written by the tests above.
TEST(SchemaModelWire, VersionAndChoiceEnumsAcceptOnlyDeclaredNumbers) {
  struct Case {
    const char* what;
    // The generated IsValid functions are plain functions taking an int, so a bare function
    // pointer can hold any of them.
    bool (*isValid)(int);
    std::vector<int> valid;
    std::vector<int> invalid;
  };
  const std::vector<Case> cases = {
      {"Performance.Version", pm::Performance_Version_IsValid, {0, 2}, {1, 3}},
      {"Program.Version", pm::Program_Version_IsValid, {0, 2}, {1}},
      {"MultiSampleSet.Version", pm::MultiSampleSet_Version_IsValid, {0, 1}, {2}},
      {"Track.Version", pm::Track_Version_IsValid, {0}, {1}},
      {"TrackEffectRack.Version", pm::TrackEffectRack_Version_IsValid, {0}, {1}},
      {"TrackCommon.OutputPath.Routing", pm::TrackCommon_OutputPath_Routing_IsValid, {0, 1}, {2}},
      {"AssignableMacroModifier.Type", pm::AssignableMacroModifier_Type_IsValid, {0, 1, 2, 3}, {4}},
      {"MultiSampleSet.VelocityZone.StartOffset", pm::MultiSampleSet_VelocityZone_StartOffset_IsValid,
       {0, 1, 2, 10, 100}, {3, 11, 15}},
      {"MixerSignalIdentifier.SignalType", pm::MixerSignalIdentifier_SignalType_IsValid, {0, 1, 2, 4, 5}, {3}},
      {"StepType", pm::StepType_IsValid, {0, 1, 3}, {2}},
      {"Shape", pm::Shape_IsValid, {0, 25, 26, 55, 99}, {56, 98, 100}},
      {"StepSeqStep.ValueMode", pm::StepSeqStep_ValueMode_IsValid, {0, 3}, {4}},
      {"ADSR.Preset", pm::ADSR_Preset_IsValid, {0, 1, 3, 9}, {2, 10}},
      {"TqpPianoType.OutputSelect", pm::TqpPianoType_OutputSelect_IsValid, {0, 3}, {4}},
  };
  for (const auto& c : cases) {
    for (int number : c.valid) EXPECT_TRUE(c.isValid(number)) << c.what << " " << number;
    for (int number : c.invalid) EXPECT_FALSE(c.isValid(number)) << c.what << " " << number;
  }
}

// Builds a deep message on the heap, then parses its bytes into an arena and compares the result.
// Equal bytes show that nested messages, repeated fields and enum values come through the arena
// unchanged.
TEST(SchemaModelWire, WholePerformanceParsesOnAStackBlockArena) {
  pm::Performance performance;
  performance.set_name("Init");
  auto* program = performance.add_track()->mutable_instrument_track()->mutable_program();
  program->set_name("Piano");
  program->add_patch()->set_type_uuid(std::string(16, '\x07'));
  auto* lfo = program->add_modulator()->mutable_lfo();
  lfo->mutable_trigger()->mutable_source()->set_type(1000);
  lfo->mutable_midi_sync()->mutable_duration()->set_value(pm::NOTE_LENGTH_QUARTER);
  performance.mutable_vector_eg()->mutable_rhythmic_step_generator()->add_value_lanes()->mutable_shape()
      ->add_steps()->mutable_shape()->set_value(pm::SQUARE);
  // Two empty elements: each is written as a tag and a zero length, which is how the count of 2
  // checked at the end survives.
  performance.add_common_fx_lfo();
  performance.add_common_fx_lfo();
  performance.mutable_arpeggiator()->mutable_arpeggiator_standard()->mutable_tempo_resolution()->set_value(
      pm::TEMPO_RESOLUTION_SIXTEENTH);
  const std::string bytes = performance.SerializeAsString();

  // Must outlive the arena, which takes its first allocations from this block and gets further
  // ones from the heap once it is full. Locals are destroyed in reverse order, so declaring the
  // block first ensures this.
  char block[8192];
  google::protobuf::ArenaOptions options;
  options.initial_block = block;
  options.initial_block_size = sizeof(block);
  google::protobuf::Arena arena(options);
  // The arena owns the message and frees it when it goes out of scope. Deleting the pointer by
  // hand would be an error.
  auto* parsed = google::protobuf::Arena::CreateMessage<pm::Performance>(&arena);
  ASSERT_TRUE(parsed->ParseFromString(bytes));
  EXPECT_EQ(parsed->SerializeAsString(), bytes);
  EXPECT_EQ(parsed->track(0).instrument_track().program().name(), "Piano");
  EXPECT_EQ(parsed->common_fx_lfo_size(), 2);
}

}  // namespace
