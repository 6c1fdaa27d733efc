// Expected shape of the synthesizer-model schema files: imports in order,
// every message with its fields in declaration order, every enum with its
// values in declaration order.
//
// Field entry: "<number> <name> <type>[*][@oneof][!]" where * marks a
// repeated field, @ names the oneof and ! marks the deprecated option. Types
// of messages and enums are written without the package.
#pragma once

#include <vector>

namespace SchemaModelTables {

// Holds the expected shape of a set of protobuf schema files as static tables of string literals,
// reached through accessors that build their table on the first call and return a const reference
// to it. Names tie the tables together: a name in a file row's declares leads to a message or enum
// row, and a nested row joined to its parent with a dot gives further keys, as Scale leads to
// Scale.Octave in messages() and Scale.Version in enums(). No code here compares the tables with
// each other or with a schema, so a change to one has to be carried into the others by hand. The
// accessors need no call order and share no mutable state.
struct FileRow {
  // Serves as the row's key and is spelled exactly as an import of the same file is spelled, from
  // the import root with forward slashes. Bank/Arpeggiator.proto lists Bank/NoteRepeater.proto
  // among its imports, and the row for that file carries the same text, so one can be looked up
  // from the other. The member is a pointer to a literal: compare the characters, because ==
  // between two of these compares addresses and may fail for equal text.
  const char* path;
  // Kept in the order of the import statements, which isn't alphabetical: Bank/Arpeggiator.proto
  // has a Parameter file first, then a Bank file, then a Storage file. Sorting a list would
  // therefore change what is expected. An import needs no row of its own, as with
  // Parameter/ParameterValue.proto, which is imported widely but has no entry in files(). An empty
  // brace pair gives an empty vector, meaning no imports. This is the one member that owns heap
  // memory, so copying a FileRow allocates when the list isn't empty.
  std::vector<const char*> imports;
  // Gives the number of leading names in declares that are messages. Nested messages aren't
  // counted: Bank/Scale.proto has 1 here although Scale holds four inner messages, which appear in
  // nested() instead. For Bank/Arpeggiator.proto the value is 6, matching the six names from
  // ArpeggiatorStepParams to DynamicArpeggiator. The compiler can't tie the number to the string,
  // so adding a name to declares means raising this count, or the enum count, in the same edit.
  int topLevelMessages;
  // Gives the number of names left in declares after the messages, and together the two counts are
  // what marks the boundary, since the string has no separator of its own between the groups. In
  // the RhythmicStepGenerator.proto row, 29 and 11 describe 40 names: the 29th is
  // RhythmicStepGenerator, the last message, and the 30th is GeneratorMasterMode, the first enum.
  // Both counts are plain ints filled by position, so swapping them still compiles. Enums declared
  // inside a message don't count, which is why Bank/Arpeggiator.proto has 0 here.
  int topLevelEnums;
  // Top-level messages, then top-level enums, each in declaration order.
  const char* declares;
};

// Pairs a message with its whole field list in one string, so a row stays a flat aggregate of two
// pointers and copying it never allocates. Rows are filled by position and both members have the
// same type, so exchanged columns would compile without complaint. Leaving out the second
// initializer would compile too and give a null pointer, which is not the same as an empty list
// and must not be passed to string functions.
struct MessageRow {
  // Holds the path of the message inside its package, with a dot between an outer and an inner
  // message. A top-level message is just its own name, such as EG, while its inner one is
  // EG.EGStage. Field types are written the same way, so the type of the stage field in the EG
  // row, EG.EGStage, can be used as a key into this table without rewriting it. The outer name has
  // to stay in the key, because a bare Threshold or Octave would not say which message owns it.
  const char* name;
  // Entries are joined by a semicolon and one space, with none after the last. Split there first,
  // then at spaces into number, name and type, then take the marks off the end of the type. From
  // "20 preload_collection_uuid bytes*!" that yields number 20, type bytes, repeated and
  // deprecated; from "10 lfo LFO@modulator_type" it yields type LFO in the oneof modulator_type.
  // The name comes before the type, which matters for "2 Program Program", where the first word is
  // the field and the second its message.
  const char* fields;
};

// Has the same layout as MessageRow but is a separate type, so a message row can't be passed where
// an enum row is expected even though both hold two strings. The two value strings follow
// different grammars, and code that splits one would misread the other. Rows are filled by
// position, so the order of the members is part of how the table below is written.
struct EnumRow {
  // Uses the dotted path for an enum declared inside a message and the bare name for one declared
  // at file level. ModulationProcessGate.Threshold.Mode is two levels deep, while StepType stands
  // alone. The path is what separates enums that share a short name: Type occurs under Portamento
  // and under AssignableMacroModifier, Mode under several messages, and Version under many more,
  // so a search by the last part alone would be ambiguous.
  const char* name;
  // Values are NAME=number pairs parted by single spaces, with no semicolons. Split at spaces,
  // then at the equals sign: "STEP_TYPE_NOTE=0 STEP_TYPE_REST=1 STEP_TYPE_GATE=3" gives three
  // values whose numbers are 0, 1 and 3. The number has to be read from the text and not inferred
  // from the position, because GATE is third in the list but is 3, not 2. Names are the full
  // identifiers with their prefixes and carry no package or enum name.
  const char* values;
};

inline const std::vector<FileRow>& files() {
  // A local static is built when control first reaches it, and since C++11 a second thread
  // arriving at that moment waits for it to finish. This avoids depending on initialization order
  // between source files, so the table can be used even from another static's initializer. If an
  // allocation throws, the static counts as not yet built and the next call tries again. Imports
  // can't be worked out from field types: Modulator.proto lists MultiLaneStepSequencer.proto
  // although no Modulator field has that type, so each list must be taken from the schema's own
  // import statements.
  static const std::vector<FileRow> rows = {
      {"Bank/Arpeggiator.proto",
       {"Parameter/ParameterValue.proto",
        "Bank/NoteRepeater.proto",
        "Storage/NoteLength.proto"},
       6, 0,
       "ArpeggiatorStepParams ArpeggiatorFixedNoteParams "
       "ArpeggiatorPatternParams ArpeggiatorScanZoneParams Arpeggiator "
       "DynamicArpeggiator"},
      {"Bank/AssignableMacroModifier.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "AssignableMacroModifier"},
      {"Bank/AudioInputChannel.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "AudioInputChannel"},
      {"Bank/AudioOutputChannel.proto",
       {"Bank/MixerMidiControl.proto",
        "Bank/TrackEffectRack.proto",
        "Parameter/ParameterValue.proto"},
       1, 0,
       "AudioOutputChannel"},
      {"Bank/AudioTrack.proto",
       {"Bank/TrackCommon.proto",
        "Bank/MixerMidiControl.proto",
        "Bank/TrackEffectRack.proto",
        "Parameter/ParameterValue.proto",
        "SubRate/Components/Modulator/Modulator.proto",
        "SubRate/Mixer/MixerSignalIdentifier.proto"},
       1, 0,
       "AudioTrack"},
      {"Bank/AuxTrack.proto",
       {"Bank/TrackCommon.proto",
        "Bank/MixerMidiControl.proto",
        "Bank/TrackEffectRack.proto",
        "Storage/ObjectInfo.proto",
        "SubRate/Components/Modulator/Modulator.proto"},
       1, 0,
       "AuxTrack"},
      {"Bank/ExternalInstrumentTrack.proto",
       {"Bank/TrackCommon.proto",
        "SubRate/Components/Modulator/Modulator.proto",
        "Bank/TrackEffectRack.proto"},
       1, 0,
       "ExternalInstrumentTrack"},
      {"Bank/InstrumentTrack.proto",
       {"Bank/TrackCommon.proto",
        "Bank/Program.proto",
        "Bank/Arpeggiator.proto",
        "Parameter/ParameterValue.proto"},
       1, 0,
       "InstrumentTrack"},
      {"Bank/KeyVelocityMap.proto",
       {"Bank/KeyVelocityZone.proto", "Parameter/ParameterValue.proto"},
       1, 0,
       "KeyVelocityMap"},
      {"Bank/KeyVelocityZone.proto",
       {"Parameter/ParameterValue.proto", "Parameter/DiscreteRange.proto"},
       1, 0,
       "KeyVelocityZone"},
      {"Bank/LayerRotate.proto",
       {"Parameter/ParameterValue.proto", "SubRate/Components/Modulator/Trigger.proto"},
       1, 0,
       "LayerRotate"},
      {"Bank/MixerMidiControl.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "MixerMidiControl"},
      {"Bank/NoteRepeater.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "NoteRepeater"},
      {"Bank/PCM/MultiSampleSet.proto",
       {"Storage/ObjectInfo.proto",
        "Bank/PCM/SampleReference.proto",
        "Parameter/SlopedDiscreteRange.proto",
        "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.proto",
        "SubRate/Components/WaveSequencer/WaveSequencer.proto"},
       2, 0,
       "MultiSampleSet MultiSampleSetCollection"},
      {"Bank/PCM/OrvaneSupport/OrvaneMultiSampleRemapping.proto",
       {"Bank/PCM/SampleReference.proto"},
       1, 0,
       "OrvaneMultiSampleRemapping"},
      {"Bank/PCM/SampleReference.proto",
       {},
       1, 0,
       "SampleReference"},
      {"Bank/Performance.proto",
       {"Bank/Arpeggiator.proto",
        "Bank/AssignableMacroModifier.proto",
        "Bank/AudioInputChannel.proto",
        "Bank/AudioOutputChannel.proto",
        "Bank/KeyVelocityMap.proto",
        "Bank/LayerRotate.proto",
        "Bank/ScaleAndKey.proto",
        "Bank/Track.proto",
        "MIDI/ChordProcessor.proto",
        "Parameter/ParameterValue.proto",
        "SubRate/Components/CommonFxLfo/CommonFxLfo.proto",
        "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.proto",
        "SubRate/Components/Modulator/Modulator.proto",
        "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.proto"},
       1, 0,
       "Performance"},
      {"Bank/Program.proto",
       {"Bank/ProgramMacroModifiers.proto",
        "Bank/MixerMidiControl.proto",
        "Bank/ScaleAndKey.proto",
        "Bank/TrackEffectRack.proto",
        "Bank/VoiceAssignmentSettings.proto",
        "Parameter/ParameterValue.proto",
        "SubRate/Components/Modulator/Modulator.proto",
        "SubRate/VoiceModels/VoiceModelPatch.proto"},
       1, 0,
       "Program"},
      {"Bank/ProgramMacroModifiers.proto",
       {"Parameter/ParameterValue.proto", "Bank/AssignableMacroModifier.proto"},
       1, 0,
       "ProgramMacroModifiers"},
      {"Bank/Scale.proto",
       {},
       1, 0,
       "Scale"},
      {"Bank/ScaleAndKey.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "ScaleAndKey"},
      {"Bank/Track.proto",
       {"Bank/InstrumentTrack.proto",
        "Bank/ExternalInstrumentTrack.proto",
        "Bank/AudioTrack.proto",
        "Bank/AuxTrack.proto"},
       1, 0,
       "Track"},
      {"Bank/TrackCommon.proto",
       {"Parameter/ParameterValue.proto",
        "Parameter/DiscreteRange.proto",
        "Parameter/SlopedDiscreteRange.proto",
        "Parameter/Descriptors/Gain.proto",
        "SubRate/Mixer/MixerSignalIdentifier.proto"},
       1, 0,
       "TrackCommon"},
      {"Bank/TrackEffectRack.proto",
       {"SubRate/Fx/Effect.proto", "SubRate/Components/EQ/ThreeBandEQ.proto"},
       1, 0,
       "TrackEffectRack"},
      {"Bank/VoiceAssignmentSettings.proto",
       {"MIDI/ProgramChordProcessor.proto",
        "Parameter/DiscreteRange.proto",
        "Parameter/ParameterValue.proto"},
       1, 0,
       "VoiceAssignmentSettings"},
      {"Bank/VoiceVariationSettings.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "VoiceVariationSettings"},
      {"Engine/DebugSettings.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "DebugSettings"},
      {"Engine/SystemPreferences.proto",
       {"Bank/ScaleAndKey.proto",
        "Engine/DebugSettings.proto",
        "Parameter/ParameterValue.proto"},
       1, 0,
       "SystemPreferences"},
      {"MIDI/ChordProcessor.proto",
       {"Parameter/ParameterValue.proto", "MIDI/ChordWithTrigger.proto"},
       1, 0,
       "ChordProcessor"},
      {"MIDI/ChordWithTrigger.proto",
       {"Parameter/ParameterValue.proto", "MIDI/NoteAndVelocity.proto"},
       1, 0,
       "ChordWithTrigger"},
      {"MIDI/NoteAndVelocity.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "NoteAndVelocity"},
      {"MIDI/ProgramChordProcessor.proto",
       {"MIDI/RelativeNote.proto",
        "MIDI/NoteAndVelocity.proto",
        "Parameter/ParameterValue.proto"},
       1, 0,
       "ProgramChordProcessor"},
      {"MIDI/RelativeNote.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "RelativeNote"},
      {"Storage/Pan.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "Pan"},
      {"SubRate/Components/CommonFxLfo/CommonFxLfo.proto",
       {"Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.proto",
        "Parameter/ParameterValue.proto",
        "SubRate/Modulation/ModulationSource.proto"},
       1, 0,
       "CommonFxLfo"},
      {"SubRate/Components/EQ/ThreeBandEQ.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "ThreeBandEQ"},
      {"SubRate/Components/Filter/TQPFilter/TQPFilter.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "TQPFilter"},
      {"SubRate/Components/MidiSync/MidiSync.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "MidiSync"},
      {"SubRate/Components/Modulator/EG/ADSR.proto",
       {"Parameter/ParameterValue.proto", "SubRate/Components/Modulator/Trigger.proto"},
       1, 0,
       "ADSR"},
      {"SubRate/Components/Modulator/EG/EG.proto",
       {"Parameter/ParameterValue.proto", "SubRate/Components/Modulator/Trigger.proto"},
       1, 0,
       "EG"},
      {"SubRate/Components/Modulator/KeyTrack/KeyTrack.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "KeyTrack"},
      {"SubRate/Components/Modulator/KeyTrack/NoteTable.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "NoteTable"},
      {"SubRate/Components/Modulator/LFO/LFO.proto",
       {"Parameter/ParameterValue.proto",
        "SubRate/Modulation/ModulationSource.proto",
        "SubRate/Components/Modulator/Trigger.proto",
        "SubRate/Components/MidiSync/MidiSync.proto"},
       1, 0,
       "LFO"},
      {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.proto",
       {"Parameter/ParameterValue.proto",
        "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.proto",
        "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.proto",
        "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.proto",
        "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.proto",
        "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.proto",
        "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.proto",
        "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.proto"},
       1, 0,
       "ModulationProcess"},
      {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.proto",
       {"SubRate/Modulation/ModulationSource.proto"},
       1, 0,
       "ModulationProcessGate"},
      {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.proto",
       {},
       1, 0,
       "ModulationProcessOffset"},
      {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.proto",
       {},
       1, 0,
       "ModulationProcessQuantize"},
      {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.proto",
       {"SubRate/Modulation/ModulationSource.proto"},
       1, 0,
       "ModulationProcessScale"},
      {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "ModulationProcessShape"},
      {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.proto",
       {},
       1, 0,
       "ModulationProcessSmooth"},
      {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.proto",
       {"SubRate/Modulation/ModulationSource.proto"},
       1, 0,
       "ModulationProcessSum"},
      {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.proto",
       {"SubRate/Modulation/ModulationSource.proto",
        "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.proto"},
       1, 0,
       "ModulationProcessor"},
      {"SubRate/Components/Modulator/Modulator.proto",
       {"Parameter/ParameterValue.proto",
        "SubRate/Components/Modulator/EG/EG.proto",
        "SubRate/Components/Modulator/EG/ADSR.proto",
        "SubRate/Components/Modulator/KeyTrack/KeyTrack.proto",
        "SubRate/Components/Modulator/KeyTrack/NoteTable.proto",
        "SubRate/Components/Modulator/LFO/LFO.proto",
        "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.proto",
        "SubRate/Components/Modulator/MultiLaneStepSequencer/MultiLaneStepSequencer.proto",
        "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.proto",
        "SubRate/Components/Modulator/StepSequencer/StepSequencer.proto",
        "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.proto",
        "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.proto"},
       1, 0,
       "Modulator"},
      {"SubRate/Components/Modulator/MultiLaneStepSequencer/MultiLaneStepSequencer.proto",
       {"Parameter/ParameterValue.proto",
        "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.proto"},
       1, 0,
       "MultiLaneStepSequencer"},
      {"SubRate/Components/Modulator/NumberGenerator/NumberGenerator.proto",
       {"Parameter/ParameterValue.proto", "SubRate/Components/Modulator/Trigger.proto"},
       1, 0,
       "NumberGenerator"},
      {"SubRate/Components/Modulator/StepSequencer/StepSequencer.proto",
       {"Parameter/ParameterValue.proto",
        "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.proto"},
       1, 0,
       "StepSequencer"},
      {"SubRate/Components/Modulator/Trigger.proto",
       {"Parameter/ParameterValue.proto", "SubRate/Modulation/ModulationSource.proto"},
       1, 0,
       "Trigger"},
      {"SubRate/Components/Modulator/VectorEG/ClassicVectorEG.proto",
       {"Parameter/ParameterValue.proto",
        "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.proto"},
       1, 0,
       "ClassicVectorEG"},
      {"SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.proto",
       {"Parameter/ParameterValue.proto", "SubRate/Components/Modulator/Trigger.proto"},
       1, 0,
       "WhirlaPhysics"},
      {"SubRate/Components/PanOutput/PanOutput.proto",
       {"Parameter/Descriptors/Gain.proto",
        "Parameter/ParameterValue.proto",
        "Storage/Pan.proto"},
       1, 0,
       "PanOutput"},
      {"SubRate/Components/PcmOsc/PcmOsc.proto",
       {"Parameter/ParameterValue.proto", "Bank/PCM/MultiSampleSet.proto"},
       1, 0,
       "PcmOsc"},
      {"SubRate/Components/PitchMod/Pitch.proto",
       {"Parameter/ParameterValue.proto",
        "SubRate/Modulation/BuiltInModulation.proto",
        "SubRate/Components/PitchMod/Portamento.proto"},
       1, 0,
       "Pitch"},
      {"SubRate/Components/PitchMod/Portamento.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "Portamento"},
      {"SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.proto",
       {"Bank/PCM/SampleReference.proto",
        "Parameter/ParameterValue.proto",
        "SubRate/Components/Modulator/Trigger.proto"},
       29, 11,
       "SequenceControlParams TimingStep PulseWidthStep StepSeqStep "
       "VectorEGStep ZN4Step QM5Step XR9Step PitchStep PitchSequencerStep "
       "ShapeStep VolumeStep TimingLane ZN4Lane QM5Lane FixedModQuoxPitchLane "
       "FixedModQuoxSeqLane FixedModPitchLane FixedModStepSeqLane XR9Lane "
       "PitchLane PulseWidthLane ShapeLane StepSeqLane VectorEGLane "
       "VolumeLane RhythmicStepGeneratorLane "
       "RhythmicStepGeneratorMasterControl RhythmicStepGenerator "
       "GeneratorMasterMode SequenceMode StepType PitchSequencerStepType "
       "FixedPitchSelect XFadeType StepTransitionType "
       "LaneLevelStepTransitionType Shape SpeedRatio ScaleType"},
      {"SubRate/Components/TqpDamperNoiseOsc/TqpDamperNoiseOsc.proto",
       {"Bank/PCM/MultiSampleSet.proto"},
       1, 0,
       "TqpDamperNoiseOsc"},
      {"SubRate/Components/TqpPianoType/TqpPianoType.proto",
       {"SubRate/Components/Modulator/Modulator.proto",
        "SubRate/Components/VoiceAmp/VoiceAmp.proto",
        "SubRate/Components/Filter/TQPFilter/TQPFilter.proto",
        "SubRate/Components/Modulator/EG/EG.proto",
        "SubRate/Components/PcmOsc/PcmOsc.proto",
        "SubRate/Components/TqpDamperNoiseOsc/TqpDamperNoiseOsc.proto",
        "SubRate/Components/PanOutput/PanOutput.proto",
        "Bank/PCM/MultiSampleSet.proto",
        "Parameter/ParameterValue.proto"},
       3, 0,
       "TqpPianoType TqpOsc TqpPianoType_old"},
      {"SubRate/Components/VoiceAmp/VoiceAmp.proto",
       {"Parameter/ParameterValue.proto", "SubRate/Modulation/BuiltInModulation.proto"},
       1, 0,
       "VoiceAmp"},
      {"SubRate/Components/WaveSequencer/WaveSequencer.proto",
       {"Parameter/ParameterValue.proto",
        "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.proto"},
       1, 0,
       "WaveSequencer"},
      {"SubRate/Fx/Effect.proto",
       {},
       1, 0,
       "Effect"},
      {"SubRate/Fx/EffectCommon.proto",
       {"Parameter/ParameterValue.proto"},
       1, 0,
       "EffectCommon"},
      {"SubRate/Fx/EffectSkeleton.proto",
       {"SubRate/Fx/EffectCommon.proto"},
       1, 0,
       "EffectSkeleton"},
      {"SubRate/Mixer/MixerSignalIdentifier.proto",
       {},
       1, 0,
       "MixerSignalIdentifier"},
      {"SubRate/Modulation/BuiltInModulation.proto",
       {"SubRate/Modulation/Modulation.proto"},
       1, 0,
       "BuiltInModulation"},
      {"SubRate/VoiceModels/VoiceModelPatch.proto",
       {},
       1, 0,
       "VoiceModelPatch"},
  };
  // Returning a reference spares the caller a copy of every row and of every import vector inside
  // it. Bind it with const auto&; plain auto would copy the whole table. The reference and
  // pointers to its rows stay valid until static objects are destroyed at program exit, because
  // nothing can add to or remove from the const vector. A caller wanting another order has to sort
  // its own copy.
  return rows;
}

// Gives the rows for top-level and nested messages alike in one flat list, ordered by the
// characters of the dotted name. That order is not declaration order: Scale.Arbitrary comes first
// among the inner messages of Scale here, while nested() puts PitchOffsetParts first. Take field
// order from the string in a row, but take message order from declares for top-level messages and
// from nested() for inner ones. Each name declared as a message in files() has a row here, which
// is the rule to keep when one is added or renamed.
inline const std::vector<MessageRow>& messages() {
  // Field order and field number are separate facts, and both are recorded. TimingStep goes 4, 13,
  // 11, 6, and ClassicVectorEG puts 9 between 1 and 2, so sorting entries by number would lose the
  // declaration order. The number is what protobuf writes to the wire, so giving a used number to
  // another field makes stored data read wrongly, while moving a field within its message does
  // not. Similar rows are not copies: osc is number 4 in TqpPianoType and TqpPianoType_old, but
  // its type is PcmOsc in the first and TqpOsc in the second.
  static const std::vector<MessageRow> rows = {
      {"ADSR",
       "1 attack_time_secs FloatParameter; "
       "2 decay_time_secs FloatParameter; "
       "3 sustain_level_percent FloatParameter; "
       "4 release_time_secs FloatParameter; "
       "5 attack_curve FloatParameter; "
       "6 decay_curve FloatParameter; "
       "7 release_curve FloatParameter; "
       "8 trigger Trigger; "
       "10 attack_overshoot_percent FloatParameter; "
       "11 delay_time_secs FloatParameter; "
       "12 hold_time_secs FloatParameter; "
       "13 release_level_percent FloatParameter; "
       "14 loop BoolParameter; "
       "15 start_from IntParameter; "
       "16 preset IntParameter"},
      {"Arpeggiator",
       "1 name string; "
       "2 on_off IntParameter; "
       "3 sort IntParameter; "
       "4 latch IntParameter; "
       "6 keyboard IntParameter; "
       "7 gate_percent FloatParameter; "
       "8 gate_use_step IntParameter; "
       "9 velocity FloatParameter; "
       "10 velocity_use_key IntParameter; "
       "11 velocity_use_step IntParameter; "
       "12 swing FloatParameter; "
       "13 octave IntParameter; "
       "14 resolution IntParameter; "
       "15 scan_zone_params ArpeggiatorScanZoneParams; "
       "16 pattern_params ArpeggiatorPatternParams; "
       "17 step_length_mod FloatParameter; "
       "18 mode IntParameter; "
       "19 pattern_uuid UuidParameter; "
       "20 tempo_resolution IntParameter; "
       "21 sync_notes IntParameter"},
      {"ArpeggiatorFixedNoteParams",
       "1 fixed_motion IntParameter; "
       "2 fixed_tone IntParameter*"},
      {"ArpeggiatorPatternParams",
       "1 length FloatParameter; "
       "2 arp_type IntParameter; "
       "3 octave_motion IntParameter; "
       "4 steps_per_beat IntParameter; "
       "5 tone_mode IntParameter; "
       "6 fixed_note_params ArpeggiatorFixedNoteParams; "
       "7 step_params ArpeggiatorStepParams*"},
      {"ArpeggiatorScanZoneParams",
       "1 scan_zone_key_bottom IntParameter; "
       "2 scan_zone_key_top IntParameter; "
       "3 scan_zone_velocity_bottom FloatParameter; "
       "4 scan_zone_velocity_top FloatParameter"},
      {"ArpeggiatorStepParams",
       "1 gate_percent FloatParameter; "
       "2 gate_legato IntParameter; "
       "3 velocity FloatParameter; "
       "4 velocity_use_key IntParameter; "
       "5 pitch_semitones FloatParameter; "
       "6 flam FloatParameter; "
       "7 tone_enable IntParameter*"},
      {"AssignableMacroModifier",
       "1 name string; "
       "2 value_signed_percent FloatParameter; "
       "3 type IntParameter"},
      {"AudioInputChannel",
       "1 target_port_name string; "
       "2 midi_channel int32"},
      {"AudioOutputChannel",
       "1 target_port_name string; "
       "2 midi_channel int32; "
       "3 volume_db FloatParameter; "
       "4 pre_fader_effect_rack TrackEffectRack; "
       "5 post_fader_effect_rack TrackEffectRack; "
       "6 mixer_midi_control MixerMidiControl; "
       "7 use_global_midi_channel BoolParameter"},
      {"AudioTrack",
       "1 common TrackCommon; "
       "2 modulator Modulator*; "
       "3 effect_rack TrackEffectRack; "
       "4 mixer_midi_control MixerMidiControl; "
       "11 audio_input_source MixerSignalIdentifier; "
       "12 audio_input_channel_select IntParameter; "
       "13 monitor_audio_input BoolParameter"},
      {"AuxTrack",
       "1 common TrackCommon; "
       "2 modulator Modulator*; "
       "3 effect_rack TrackEffectRack; "
       "4 mixer_midi_control MixerMidiControl"},
      {"BuiltInModulation",
       "1 modulation Modulation; "
       "2 intensity_modulation ModulationList"},
      {"ChordProcessor",
       "1 enable_chord_mode BoolParameter; "
       "2 fixed_velocity BoolParameter; "
       "3 chord ChordWithTrigger*"},
      {"ChordWithTrigger",
       "1 notes NoteAndVelocity*; "
       "2 trigger_type ChordWithTrigger.TriggerType; "
       "3 trigger_value IntParameter; "
       "4 trigger_advance_group IntParameter"},
      {"ClassicVectorEG",
       "1 name string; "
       "9 copied_from_uuid bytes; "
       "2 trigger_at_note_on BoolParameter; "
       "3 threshold_signed_percent FloatParameter; "
       "4 mode IntParameter; "
       "5 loop_type IntParameter; "
       "6 loop_repeat_count IntParameter; "
       "7 volume_control BoolParameter; "
       "8 rhythmic_step_generator RhythmicStepGenerator; "
       "10 volume_mode IntParameter"},
      {"CommonFxLfo",
       "1 lfo_speed_hz FloatParameter; "
       "2 lfo_sync IntParameter; "
       "3 lfo_bpm FloatParameter; "
       "4 lfo_base_note IntParameter; "
       "5 lfo_times FloatParameter; "
       "6 reset_threshold_unsigned_percent FloatParameter; "
       "7 reset_trigger_source ModulationSource"},
      {"DebugSettings",
       "3 keyboard_type DebugSettings.KeyboardType; "
       "4 enable_progress bool; "
       "5 adjust_settings_for_product bool!; "
       "6 product_type string; "
       "8 always_load_original_program bool"},
      {"DynamicArpeggiator",
       "10 arpeggiator_standard Arpeggiator@arpeggiator_type; "
       "11 arpeggiator_note_repeat NoteRepeater@arpeggiator_type"},
      {"EG",
       "1 start_level_signed_percent FloatParameter; "
       "2 stage EG.EGStage*; "
       "3 trigger Trigger"},
      {"EG.EGStage",
       "1 level_signed_percent FloatParameter; "
       "2 time_seconds FloatParameter; "
       "3 curve FloatParameter"},
      {"Effect",
       "1 name string; "
       "2 copied_from_uuid bytes; "
       "3 type_uuid bytes; "
       "4 data bytes"},
      {"EffectCommon",
       "1 enable BoolParameter; "
       "2 wet_dry_signed_percent FloatParameter; "
       "10 deprecated bool!"},
      {"EffectSkeleton",
       "1 common EffectCommon"},
      {"ExternalInstrumentTrack",
       "1 common TrackCommon; "
       "2 modulator Modulator*; "
       "3 effect_rack TrackEffectRack"},
      {"FixedModPitchLane",
       "1 steps PitchStep*; "
       "2 use_shape BoolParameter; "
       "3 lane_level_step_transition_type IntParameter; "
       "4 use_scale BoolParameter; "
       "5 base_key IntParameter; "
       "6 scale_type IntParameter"},
      {"FixedModQuoxPitchLane",
       "1 steps PitchSequencerStep*; "
       "2 use_shape BoolParameter; "
       "3 lane_level_step_transition_type IntParameter; "
       "4 use_scale BoolParameter; "
       "5 base_key IntParameter; "
       "6 scale_type IntParameter"},
      {"FixedModQuoxSeqLane",
       "1 steps StepSeqStep*; "
       "2 use_shape BoolParameter; "
       "3 lane_level_step_transition_type IntParameter"},
      {"FixedModStepSeqLane",
       "1 steps StepSeqStep*; "
       "2 use_shape BoolParameter; "
       "3 lane_level_step_transition_type IntParameter"},
      {"InstrumentTrack",
       "1 common TrackCommon; "
       "2 Program Program; "
       "4 arpeggiator DynamicArpeggiator; "
       "5 octave_shift IntParameter; "
       "6 tune_cents FloatParameter; "
       "7 vector_eg_volume_control_output_select IntParameter"},
      {"KeyTrack",
       "1 low_slope FloatParameter; "
       "2 low_key IntParameter; "
       "3 low_mid_slope FloatParameter; "
       "4 mid_key IntParameter; "
       "5 mid_high_slope FloatParameter; "
       "6 high_key IntParameter; "
       "7 high_slope FloatParameter"},
      {"KeyVelocityMap",
       "1 name StringParameter; "
       "2 zone KeyVelocityZone*"},
      {"KeyVelocityZone",
       "1 target_track_index IntParameter; "
       "2 octave_offset IntParameter; "
       "11 key_zone DiscreteRange; "
       "12 velocity_zone DiscreteRange"},
      {"LFO",
       "1 waveform IntParameter; "
       "2 frequency_hz FloatParameter; "
       "3 shape FloatParameter; "
       "4 offset FloatParameter; "
       "5 start_phase_random BoolParameter; "
       "6 start_phase_degrees FloatParameter; "
       "7 delay_secs FloatParameter; "
       "8 fade_secs FloatParameter; "
       "9 trigger Trigger; "
       "10 midi_sync MidiSync; "
       "11 sync_notes BoolParameter; "
       "12 speed_adjust_percent FloatParameter; "
       "13 sync_notes_mode IntParameter; "
       "14 shape_mode IntParameter"},
      {"LayerRotate",
       "1 enable BoolParameter; "
       "2 direction IntParameter; "
       "3 num_layers_per_note IntParameter; "
       "4 reset_trigger Trigger"},
      {"MidiSync",
       "1 midi_sync_on BoolParameter; "
       "2 duration IntParameter; "
       "3 times IntParameter"},
      {"MixerMidiControl",
       "1 enable_cc7 BoolParameter; "
       "2 enable_cc10 BoolParameter; "
       "3 enable_cc11 BoolParameter"},
      {"MixerSignalIdentifier",
       "1 type MixerSignalIdentifier.SignalType; "
       "2 index int32; "
       "3 name string"},
      {"ModulationProcess",
       "1 bypass BoolParameter; "
       "2 off ModulationProcess.ModulationProcessOff@modulation_process_type; "
       "5 gate ModulationProcessGate@modulation_process_type; "
       "6 offset ModulationProcessOffset@modulation_process_type; "
       "7 scale ModulationProcessScale@modulation_process_type; "
       "8 shape ModulationProcessShape@modulation_process_type; "
       "9 smooth ModulationProcessSmooth@modulation_process_type; "
       "10 sum ModulationProcessSum@modulation_process_type; "
       "11 quantize ModulationProcessQuantize@modulation_process_type"},
      {"ModulationProcess.ModulationProcessOff", ""},
      {"ModulationProcessGate",
       "1 control_source ModulationSource; "
       "2 control_at_note_on_only bool; "
       "3 control_threshold_signed_percent float; "
       "6 control_source_mode ModulationProcessGate.ControlSourceMode; "
       "4 below_threshold ModulationProcessGate.Threshold; "
       "5 above_threshold ModulationProcessGate.Threshold"},
      {"ModulationProcessGate.Threshold",
       "1 mode ModulationProcessGate.Threshold.Mode; "
       "2 source ModulationSource; "
       "3 value_signed_percent float"},
      {"ModulationProcessOffset",
       "1 level_signed_percent float; "
       "2 offset_signed_percent float"},
      {"ModulationProcessQuantize",
       "2 steps int32"},
      {"ModulationProcessScale",
       "1 main_input_amount_signed_percent float; "
       "2 scale_source ModulationSource; "
       "3 scale_source_amount_signed_percent float"},
      {"ModulationProcessShape",
       "1 original_shape_signed_percent float; "
       "2 mode ModulationProcessShape.Mode; "
       "3 shape_signed_percent FloatParameter"},
      {"ModulationProcessSmooth",
       "1 attack_secs float; "
       "2 decay_secs float"},
      {"ModulationProcessSum",
       "1 main_input_amount_signed_percent float; "
       "2 sum_source ModulationSource; "
       "3 sum_source_amount_signed_percent float"},
      {"ModulationProcessor",
       "1 source ModulationSource; "
       "2 process ModulationProcess*"},
      {"Modulator",
       "1 name string; "
       "3 enable BoolParameter; "
       "2 id uint32!; "
       "10 lfo LFO@modulator_type; "
       "20 eg EG@modulator_type; "
       "21 adsr ADSR@modulator_type; "
       "23 analog_adsr ADSR@modulator_type; "
       "30 key_track KeyTrack@modulator_type; "
       "31 note_table NoteTable@modulator_type; "
       "42 step_sequencer StepSequencer@modulator_type; "
       "50 number_generator NumberGenerator@modulator_type; "
       "60 modulation_processor ModulationProcessor@modulator_type; "
       "70 vector_eg RhythmicStepGenerator@modulator_type; "
       "71 classic_vector_eg ClassicVectorEG@modulator_type"},
      {"MultiLaneStepSequencer",
       "1 name string; "
       "5 copied_from_uuid bytes; "
       "2 trigger_at_note_on BoolParameter; "
       "3 threshold_signed_percent FloatParameter; "
       "4 rhythmic_step_generator RhythmicStepGenerator; "
       "6 sync_all_notes BoolParameter; "
       "7 enable BoolParameter; "
       "8 pitch_quantize_lane1 BoolParameter; "
       "9 pitch_quantize_lane2 BoolParameter"},
      {"MultiSampleSet",
       "1 name string; "
       "2 velocity_zone MultiSampleSet.VelocityZone*; "
       "3 copied_from_uuid bytes"},
      {"MultiSampleSet.VelocityZone",
       "1 multisample_reference SampleReference@zone_multisample_type; "
       "12 wave_sequencer WaveSequencer@zone_multisample_type; "
       "3 sample_start_offset int32; "
       "8 alternate_sample_start_offset int32; "
       "4 level_percent float; "
       "5 reverse_one_shot bool; "
       "6 detune_cents float; "
       "9 velocity_zone SlopedDiscreteRange"},
      {"MultiSampleSetCollection",
       "1 multisample_set MultiSampleSet*"},
      {"NoteAndVelocity",
       "1 note IntParameter; "
       "2 velocity IntParameter"},
      {"NoteRepeater",
       "1 part NoteRepeater.NoteRepeatPart*"},
      {"NoteRepeater.NoteRepeatPart",
       "1 enabled BoolParameter; "
       "2 repeat_freq IntParameter"},
      {"NoteTable",
       "1 table_value_signed_percent FloatParameter*"},
      {"NumberGenerator",
       "1 value_percent FloatParameter; "
       "2 random BoolParameter; "
       "3 trigger Trigger"},
      {"OrvaneMultiSampleRemapping",
       "1 remap OrvaneMultiSampleRemapping.Remap*"},
      {"OrvaneMultiSampleRemapping.OrvaneSampleReference",
       "1 uuid bytes; "
       "2 index int32"},
      {"OrvaneMultiSampleRemapping.Remap",
       "1 old_multisample OrvaneMultiSampleRemapping.OrvaneSampleReference; "
       "2 new_multisample SampleReference"},
      {"Pan",
       "1 random BoolParameter; "
       "2 pan_signed_percent FloatParameter"},
      {"PanOutput",
       "1 pan Pan; "
       "2 level_db FloatParameter; "
       "3 mute BoolParameter; "
       "4 solo BoolParameter"},
      {"PcmOsc",
       "1 multi_sample_set MultiSampleSet; "
       "2 frequency_offset_hz FloatParameter; "
       "3 use_alternate_offset BoolParameter; "
       "4 alternate_multi_sample_set MultiSampleSet"},
      {"Performance",
       "1 name string; "
       "2 track Track*; "
       "3 default_key_velocity_map_index IntParameter; "
       "4 key_velocity_map KeyVelocityMap*; "
       "5 modulator Modulator*; "
       "7 common_fx_lfo CommonFxLfo*; "
       "8 bus Performance.Bus*; "
       "9 audio_Input_channel AudioInputChannel*; "
       "10 audio_output_channel AudioOutputChannel*; "
       "11 tempo FloatParameter; "
       "12 octave_shift IntParameter; "
       "13 transpose IntParameter; "
       "15 use_scale_selector BoolParameter; "
       "16 scale_and_key ScaleAndKey*; "
       "17 scale_selection IntParameter; "
       "18 random_pitch_range FloatParameter; "
       "19 vector_eg ClassicVectorEG; "
       "20 assignable_macro_modifier AssignableMacroModifier*; "
       "21 whirla_physics WhirlaPhysics; "
       "22 hold_notes BoolParameter; "
       "23 chord_processor ChordProcessor; "
       "24 layer_rotate LayerRotate; "
       "25 arpeggiator DynamicArpeggiator; "
       "30 panel_state Performance.PanelState; "
       "40 product_specific_params Performance.ProductSpecificParams"},
      {"Performance.Bus",
       "1 name StringParameter"},
      {"Performance.PanelState",
       "1 product_id string; "
       "2 state_data bytes"},
      {"Performance.ProductSpecificParams",
       "1 product_id string; "
       "2 data bytes"},
      {"Pitch",
       "1 transpose_octaves IntParameter; "
       "2 transpose_semitones IntParameter; "
       "3 tune_cents FloatParameter; "
       "4 slope FloatParameter; "
       "5 tune_lfo_modulation BuiltInModulation; "
       "6 tune_eg_modulation BuiltInModulation; "
       "7 pitch_bend_range_up IntParameter; "
       "8 pitch_bend_range_down IntParameter; "
       "9 portamento Portamento"},
      {"PitchLane",
       "1 steps PitchStep*; "
       "2 use_shape BoolParameter; "
       "3 use_scale BoolParameter; "
       "4 base_key IntParameter; "
       "5 scale_type IntParameter"},
      {"PitchSequencerStep",
       "1 transpose IntParameter; "
       "2 tune_cents FloatParameter; "
       "3 probability_unsigned_percent FloatParameter; "
       "4 step_transition_type IntParameter; "
       "5 step_type IntParameter"},
      {"PitchStep",
       "1 transpose IntParameter; "
       "2 tune_cents FloatParameter; "
       "3 probability_unsigned_percent FloatParameter; "
       "4 step_transition_type IntParameter"},
      {"Portamento",
       "1 enable BoolParameter; "
       "2 fingered BoolParameter; "
       "3 type IntParameter; "
       "5 time_secs FloatParameter; "
       "7 key_gated BoolParameter"},
      {"Program",
       "1 name string; "
       "2 modulator Modulator*; "
       "3 patch VoiceModelPatch*; "
       "4 effect_rack TrackEffectRack; "
       "5 voice_assignment_settings VoiceAssignmentSettings; "
       "7 macro_modifiers ProgramMacroModifiers; "
       "8 copied_from_uuid bytes; "
       "9 scale_and_key ScaleAndKey*; "
       "10 scale_selection IntParameter; "
       "11 transpose_semitones IntParameter; "
       "12 random_pitch_range FloatParameter; "
       "13 mixer_midi_control MixerMidiControl; "
       "14 volume_db FloatParameter; "
       "16 octave IntParameter"},
      {"ProgramChordProcessor",
       "1 note RelativeNote*!; "
       "2 enable BoolParameter; "
       "3 fixed_velocity BoolParameter; "
       "4 note_and_velocity NoteAndVelocity*"},
      {"ProgramMacroModifiers",
       "1 filter_frequency_signed_percent FloatParameter; "
       "2 filter_resonance_signed_percent FloatParameter; "
       "3 filter_eg_intensity_signed_percent FloatParameter; "
       "10 eg_attack_time_signed_percent FloatParameter; "
       "11 eg_decay_time_signed_percent FloatParameter; "
       "12 eg_sustain_level_signed_percent FloatParameter; "
       "13 eg_release_time_signed_percent FloatParameter; "
       "20 pitch_lfo_intensity_signed_percent FloatParameter; "
       "21 pitch_lfo_frequency_signed_percent FloatParameter; "
       "30 assignable AssignableMacroModifier*"},
      {"PulseWidthLane",
       "1 steps PulseWidthStep*"},
      {"PulseWidthStep",
       "1 value_unsigned_percent FloatParameter; "
       "2 probability_unsigned_percent FloatParameter"},
      {"QM5Lane",
       "1 steps QM5Step*"},
      {"QM5Step",
       "1 upper_drawbar_set IntParameter; "
       "2 lower_drawbar_set IntParameter; "
       "3 probability_unsigned_percent FloatParameter"},
      {"RelativeNote",
       "1 note_offset IntParameter; "
       "2 velocity_scale FloatParameter"},
      {"RhythmicStepGenerator",
       "6 use_master BoolParameter; "
       "7 master_control RhythmicStepGeneratorMasterControl; "
       "3 trigger Trigger; "
       "21 timing_lane TimingLane; "
       "22 value_lanes RhythmicStepGeneratorLane*"},
      {"RhythmicStepGeneratorLane",
       "1 sequence_control SequenceControlParams; "
       "2 name string; "
       "3 copied_from_uuid bytes; "
       "50 zn4 ZN4Lane@lane; "
       "51 qm5 QM5Lane@lane; "
       "55 xr9 XR9Lane@lane; "
       "56 pitch PitchLane@lane; "
       "57 step_seq StepSeqLane@lane; "
       "58 vector_eg VectorEGLane@lane; "
       "59 volume VolumeLane@lane; "
       "60 pulse_width PulseWidthLane@lane; "
       "61 shape ShapeLane@lane; "
       "62 fixed_mod_pitch FixedModPitchLane@lane; "
       "63 fixed_mod_step_seq FixedModStepSeqLane@lane; "
       "64 fixed_mod_quox_seq FixedModQuoxSeqLane@lane; "
       "65 fixed_mod_quox_pitch FixedModQuoxPitchLane@lane"},
      {"RhythmicStepGeneratorMasterControl",
       "1 name string; "
       "8 copied_from_uuid bytes; "
       "2 master_mode IntParameter; "
       "7 master_duration_seconds FloatParameter; "
       "4 master_duration_base_note IntParameter; "
       "5 master_duration_multiplier IntParameter; "
       "6 master_sequence_control SequenceControlParams; "
       "3 master_duration_ms IntParameter"},
      {"SampleReference",
       "1 uuid bytes; "
       "2 channel_select SampleReference.ChannelSelect"},
      {"Scale",
       "1 name string!; "
       "2 octave Scale.Octave@scale_type; "
       "3 octave_with_key_offsets Scale.OctaveWithKeyOffsets@scale_type; "
       "4 arbitrary Scale.Arbitrary@scale_type"},
      {"Scale.Arbitrary",
       "1 pitch_offset float*; "
       "2 pitch_offset_parts Scale.PitchOffsetParts*"},
      {"Scale.Octave",
       "1 pitch_offset float*; "
       "2 pitch_offset_parts Scale.PitchOffsetParts*"},
      {"Scale.OctaveWithKeyOffsets",
       "1 pitch_offset float*; "
       "2 key_offset float*; "
       "3 pitch_offset_parts Scale.PitchOffsetParts*"},
      {"Scale.PitchOffsetParts",
       "1 semitones sint32; "
       "2 cents float"},
      {"ScaleAndKey",
       "1 scale_uuid bytes; "
       "2 base_key IntParameter"},
      {"SequenceControlParams",
       "1 number_of_steps IntParameter; "
       "2 start_step IntParameter; "
       "3 end_step IntParameter; "
       "4 loop_start_step IntParameter; "
       "5 loop_end_step IntParameter; "
       "6 loop_repeat_count IntParameter; "
       "7 loop_type IntParameter; "
       "8 note_on_advance BoolParameter; "
       "9 randomization BoolParameter"},
      {"ShapeLane",
       "1 steps ShapeStep*"},
      {"ShapeStep",
       "1 shape IntParameter; "
       "2 offset FloatParameter; "
       "3 level FloatParameter; "
       "4 start_phase_degrees FloatParameter; "
       "5 probability_unsigned_percent FloatParameter; "
       "6 scale_by_gate BoolParameter"},
      {"StepSeqLane",
       "1 steps StepSeqStep*; "
       "2 use_shape BoolParameter"},
      {"StepSeqStep",
       "2 value_signed_percent FloatParameter; "
       "4 value_mode StepSeqStep.ValueMode; "
       "5 probability_unsigned_percent FloatParameter; "
       "6 step_transition_type IntParameter"},
      {"StepSequencer",
       "1 name string; "
       "5 copied_from_uuid bytes; "
       "2 trigger_at_note_on BoolParameter; "
       "3 threshold_signed_percent FloatParameter; "
       "4 rhythmic_step_generator RhythmicStepGenerator"},
      {"SystemPreferences",
       "1 debug_settings DebugSettings; "
       "2 midi_clock_source IntParameter; "
       "3 qft_hold_time_seconds FloatParameter; "
       "4 last_selected_performance_uuid UuidParameter; "
       "5 server_name string; "
       "6 master_tune_cents FloatParameter; "
       "7 global_midi_channel IntParameter; "
       "8 local_control BoolParameter; "
       "9 auto_power_off_minutes IntParameter; "
       "10 enable_pivolant_controller BoolParameter; "
       "13 use_scale_selector BoolParameter; "
       "14 scale_and_key ScaleAndKey*; "
       "15 scale_selection IntParameter; "
       "16 transpose_semitones IntParameter; "
       "17 midi_convert_position IntParameter; "
       "18 patch_prog_perf_scale_transpose IntParameter; "
       "19 velocity_curve_index IntParameter; "
       "20 preload_collection_uuid bytes*!; "
       "21 adhoc_ssid string; "
       "22 network_node IntParameter; "
       "23 aftertouch_curve IntParameter; "
       "24 usb_gadget_mode IntParameter!; "
       "25 octave_shift IntParameter; "
       "26 aftertouch_source IntParameter; "
       "27 whirla_physics_midi_protocol IntParameter; "
       "28 cmt_id IntParameter; "
       "101 step_jump_quantize IntParameter; "
       "102 record_quantize IntParameter; "
       "103 metronome_enable IntParameter; "
       "104 metronome_volume IntParameter; "
       "105 metronome_high_click IntParameter; "
       "106 metronome_subdivision IntParameter; "
       "107 key_trigger_velocity IntParameter"},
      {"TQPFilter",
       "2 filter_cutoff_percent FloatParameter"},
      {"ThreeBandEQ",
       "1 enable BoolParameter; "
       "2 trim_db FloatParameter; "
       "3 low_gain_db FloatParameter; "
       "4 mid_frequency_hz FloatParameter; "
       "5 mid_gain_db FloatParameter; "
       "6 high_gain_db FloatParameter; "
       "7 deprecated bool!"},
      {"TimingLane",
       "1 sequence_control SequenceControlParams; "
       "2 steps TimingStep*; "
       "3 mode IntParameter; "
       "4 swing_signed_percent FloatParameter; "
       "5 swing_resolution IntParameter; "
       "6 crossfade_type IntParameter; "
       "7 name string; "
       "8 copied_from_uuid bytes; "
       "9 speed_multiplier FloatParameter; "
       "10 speed_ratio IntParameter"},
      {"TimingStep",
       "1 step_type StepType; "
       "2 step_tempo_duration IntParameter; "
       "3 step_duration_multiplier IntParameter; "
       "4 pulse_width_unsigned_percent FloatParameter; "
       "13 crossfade_time_duration_seconds FloatParameter; "
       "11 crossfade_duration_multiplier IntParameter; "
       "6 fade_in_shape IntParameter; "
       "7 fade_out_shape IntParameter; "
       "8 probability_unsigned_percent FloatParameter; "
       "10 crossfade_tempo_duration IntParameter; "
       "12 step_time_duration_seconds FloatParameter; "
       "5 crossfade_time_duration IntParameter; "
       "9 step_time_duration IntParameter"},
      {"TqpDamperNoiseOsc",
       "1 multi_sample_set_on MultiSampleSet; "
       "2 multi_sample_set_off MultiSampleSet"},
      {"TqpOsc",
       "1 pcm_osc PcmOsc; "
       "2 una_corda_multi_sample_set MultiSampleSet"},
      {"TqpPianoType",
       "1 voice_modulator Modulator*; "
       "2 amp_eg EG; "
       "4 osc PcmOsc; "
       "5 filter TQPFilter; "
       "6 amp VoiceAmp; "
       "7 resonance_osc PcmOsc; "
       "8 note_release_osc PcmOsc; "
       "9 mechanical_noise_osc PcmOsc; "
       "10 damper_noise_osc TqpDamperNoiseOsc; "
       "11 keybed_size IntParameter; "
       "12 resonance_repedal_scale_percent FloatParameter; "
       "13 resonance_attack_percent FloatParameter; "
       "14 resonance_release_percent FloatParameter; "
       "15 damper_resonance_trim_db FloatParameter; "
       "16 mechanical_noise_trim_db FloatParameter; "
       "17 note_release_trim_db FloatParameter; "
       "18 damper_down_noise_trim_db FloatParameter; "
       "19 damper_up_noise_trim_db FloatParameter; "
       "20 string_resonance_tone_level_percent FloatParameter*; "
       "21 pan_output PanOutput; "
       "22 damper_resonance_trim_una_corda_db FloatParameter; "
       "23 note_release_trim_una_corda_db FloatParameter; "
       "25 last_note_with_damper IntParameter; "
       "30 output_select IntParameter"},
      {"TqpPianoType_old",
       "1 voice_modulator Modulator*; "
       "2 amp_eg EG; "
       "4 osc TqpOsc; "
       "5 filter TQPFilter; "
       "6 amp VoiceAmp; "
       "7 resonance_osc TqpOsc; "
       "8 note_release_osc TqpOsc; "
       "9 mechanical_noise_osc PcmOsc; "
       "10 damper_noise_osc TqpDamperNoiseOsc; "
       "11 keybed_size IntParameter; "
       "12 resonance_repedal_scale_percent FloatParameter; "
       "13 resonance_attack_percent FloatParameter; "
       "14 resonance_release_percent FloatParameter; "
       "15 damper_resonance_trim_db FloatParameter; "
       "16 mechanical_noise_trim_db FloatParameter; "
       "17 note_release_trim_db FloatParameter; "
       "18 damper_down_noise_trim_db FloatParameter; "
       "19 damper_up_noise_trim_db FloatParameter; "
       "20 string_resonance_tone_level_percent FloatParameter*; "
       "21 pan_output PanOutput; "
       "22 damper_resonance_trim_una_corda_db FloatParameter; "
       "23 note_release_trim_una_corda_db FloatParameter; "
       "25 last_note_with_damper IntParameter"},
      {"Track",
       "1 name string; "
       "10 instrument_track InstrumentTrack@track_type; "
       "11 external_instrument_track ExternalInstrumentTrack@track_type; "
       "12 audio_track AudioTrack@track_type; "
       "13 aux_track AuxTrack@track_type"},
      {"TrackCommon",
       "1 mute BoolParameter; "
       "2 solo BoolParameter; "
       "3 enable_input_monitor BoolParameter; "
       "4 enable_recording BoolParameter; "
       "5 output TrackCommon.OutputPath; "
       "6 send TrackCommon.OutputPath*; "
       "7 use_global_midi_channel BoolParameter; "
       "9 midi_input_channel IntParameter; "
       "10 enable_track BoolParameter; "
       "11 enable_midi_damper BoolParameter; "
       "12 enable_midi_other_controllers BoolParameter; "
       "20 deprecated bool!; "
       "8 key_zone_deprecated DiscreteRange!; "
       "13 key_zone SlopedDiscreteRange; "
       "14 velocity_zone SlopedDiscreteRange"},
      {"TrackCommon.OutputPath",
       "1 volume_db FloatParameter; "
       "2 pan FloatParameter; "
       "3 target_signal MixerSignalIdentifier; "
       "4 routing IntParameter"},
      {"TrackEffectRack",
       "1 effect Effect*; "
       "2 eq ThreeBandEQ"},
      {"Trigger",
       "1 trigger_at_note_on BoolParameter; "
       "2 source ModulationSource; "
       "3 threshold_signed_percent FloatParameter; "
       "4 enable BoolParameter"},
      {"VectorEGLane",
       "1 steps VectorEGStep*; "
       "2 equal_power_enable BoolParameter!; "
       "3 xplus_center_value IntParameter; "
       "4 xminus_center_value IntParameter; "
       "5 yplus_center_value IntParameter; "
       "6 yminus_center_value IntParameter"},
      {"VectorEGStep",
       "1 x_position IntParameter; "
       "2 y_position IntParameter; "
       "3 probability_unsigned_percent FloatParameter"},
      {"VoiceAmp",
       "1 level_percent FloatParameter; "
       "2 velocity_intensity_percent FloatParameter; "
       "3 level_key_track_modulation BuiltInModulation; "
       "4 level_lfo_modulation BuiltInModulation; "
       "5 gain_curve IntParameter"},
      {"VoiceAssignmentSettings",
       "1 mode IntParameter; "
       "2 single_trigger BoolParameter; "
       "3 stealing_priority BoolParameter; "
       "11 max_num_notes IntParameter; "
       "21 mono_legato BoolParameter; "
       "22 mono_priority IntParameter; "
       "31 num_unison_voices IntParameter; "
       "32 unison_detune_cents FloatParameter; "
       "35 unison_thickness_percent FloatParameter; "
       "34 unison_stereo_spread_unsigned_percent FloatParameter; "
       "36 unison_randomphase_on BoolParameter; "
       "37 unison_sector_shaped_spread IntParameter; "
       "33 deprecated_field IntParameter!; "
       "41 chord_processor ProgramChordProcessor; "
       "42 chord_mode_on BoolParameter!; "
       "51 hold BoolParameter; "
       "52 hold_range DiscreteRange"},
      {"VoiceModelPatch",
       "1 name string; "
       "2 type_uuid bytes; "
       "3 data bytes"},
      {"VoiceVariationSettings",
       "1 original_master_percent FloatParameter; "
       "2 portamento_percent FloatParameter; "
       "3 envelope_percent FloatParameter; "
       "4 filter_percent FloatParameter; "
       "5 oscillator_percent FloatParameter; "
       "6 pitch_percent FloatParameter; "
       "7 lfo_percent FloatParameter; "
       "8 amp_percent FloatParameter; "
       "11 master_percent FloatParameter"},
      {"VolumeLane",
       "1 steps VolumeStep*; "
       "2 use_shape BoolParameter"},
      {"VolumeStep",
       "1 volume_db FloatParameter; "
       "2 probability_unsigned_percent FloatParameter"},
      {"WaveSequencer",
       "1 name string; "
       "4 copied_from_uuid bytes; "
       "2 sync_all_notes BoolParameter; "
       "3 rhythmic_step_generator RhythmicStepGenerator"},
      {"WhirlaPhysics",
       "1 name string; "
       "2 tilt_x_percent FloatParameter; "
       "3 tilt_y_percent FloatParameter; "
       "4 gravity_point_x FloatParameter; "
       "5 gravity_point_y FloatParameter; "
       "6 inverse_gravity_point_strength_percent FloatParameter; "
       "7 friction_percent FloatParameter; "
       "8 edge_reflection_top_percent FloatParameter; "
       "9 remove_walls BoolParameter; "
       "10 gravity_point_contour_table IntParameter; "
       "11 edge_reflection_bottom_percent FloatParameter; "
       "12 edge_reflection_left_percent FloatParameter; "
       "13 edge_reflection_right_percent FloatParameter; "
       "14 frame_rate FloatParameter; "
       "15 launch_cannon_point_x FloatParameter; "
       "16 launch_cannon_point_y FloatParameter; "
       "17 launch_cannon_direction_degrees FloatParameter; "
       "18 launch_cannon_gunpowder_percent FloatParameter; "
       "19 enable_physics BoolParameter; "
       "20 copied_from_uuid bytes; "
       "21 hold_position BoolParameter; "
       "22 trigger Trigger; "
       "23 lag_time_seconds FloatParameter"},
      {"XR9Lane",
       "1 steps XR9Step*; "
       "2 use_pitch_lane_for_sample_select BoolParameter"},
      {"XR9Step",
       "1 multisample SampleReference; "
       "2 channel_select IntParameter; "
       "3 start_offset IntParameter; "
       "4 reverse BoolParameter; "
       "5 octave IntParameter; "
       "6 trim_db FloatParameter; "
       "7 probability_unsigned_percent FloatParameter; "
       "8 transpose_semitones IntParameter; "
       "9 tune_cents FloatParameter; "
       "10 fixed_pitch_select FixedPitchSelect"},
      {"ZN4Lane",
       "1 steps ZN4Step*"},
      {"ZN4Step",
       "1 osc1_waveform IntParameter; "
       "2 osc2_waveform IntParameter; "
       "3 osc1_octave IntParameter; "
       "4 osc1_tune_cents FloatParameter; "
       "5 osc2_octave IntParameter; "
       "6 osc2_tune_cents FloatParameter; "
       "7 osc1_level_unsigned_percent FloatParameter; "
       "8 osc2_level_unsigned_percent FloatParameter; "
       "9 probability_unsigned_percent FloatParameter"},
  };
  // The strings in the rows are literals, which live as long as the program, so a copied
  // MessageRow or a saved fields pointer stays usable on its own. Adjacent literals were joined
  // into one string when compiled, so there are no line breaks inside and a reader sees only the
  // semicolon and space between entries. Each piece except the last of a row must therefore end
  // with them; without them the type of one field would run into the number of the next, as in
  // "FloatParameter2".
  return rows;
}

// Gives file-level and nested enums in one list, ordered by dotted name, so the enums of one
// message stand together but not in the order the message declares them. ADSR.Preset comes before
// ADSR.StartFrom here, whereas nested() gives StartFrom and then Preset. The eleven rows without a
// dot are the enums that files() counts for RhythmicStepGenerator.proto; the rows with a dot
// belong to a message and have their short name in its nested() row.
inline const std::vector<EnumRow>& enums() {
  // Numbers follow the schema and need not rise or be dense. AssignableMacroModifier.Type runs 0,
  // 3, 1, 2, Shape places 16 before 14, and ADSR.Preset goes from 1 to 3, so tidying the numbers
  // or the order would alter what is expected. Many of these enums don't appear as a field type:
  // the mode field of Arpeggiator is an IntParameter even though Arpeggiator.Mode exists, so
  // changing such an enum leaves the field row untouched and the link has to be remembered.
  // StepType is different, being the declared type of step_type in TimingStep.
  static const std::vector<EnumRow> rows = {
      {"ADSR.Preset",
       "PRESET_CUSTOM=0 PRESET_STELLAN=1 PRESET_BRELL_EG1=3 "
       "PRESET_BRELL_EG2=4 PRESET_MARIVEL_ADSR=5 PRESET_MARIVEL_AR=6 "
       "PRESET_MINI=7 PRESET_LINEAR=8 PRESET_PRO=9"},
      {"ADSR.StartFrom",
       "START_FROM_ZERO=0 START_FROM_CURRENT_VALUE=1"},
      {"Arpeggiator.Mode",
       "MODE_UP=0 MODE_DOWN=1 MODE_ALT1=2 MODE_ALT2=3 MODE_RANDOM=4 "
       "MODE_TRIGGER=5 MODE_PATTERN=6 MODE_MANUAL=7"},
      {"Arpeggiator.Octave",
       "OCTAVE_1=0 OCTAVE_2=1 OCTAVE_3=2 OCTAVE_4=3"},
      {"Arpeggiator.Resolution",
       "RESOLUTION_PER_48=0 RESOLUTION_PER_32=1 RESOLUTION_PER_24=2 "
       "RESOLUTION_PER_16=3 RESOLUTION_PER_12=4 RESOLUTION_PER_8=5 "
       "RESOLUTION_PER_6=6 RESOLUTION_PER_4=7"},
      {"ArpeggiatorFixedNoteParams.FixedMotion",
       "FIXED_MOTION_AS_PLAYED=0 FIXED_MOTION_ALL_TONES=1"},
      {"ArpeggiatorPatternParams.OctaveMotion",
       "OCTAVE_MOTION_UP=0 OCTAVE_MOTION_DOWN=1 OCTAVE_MOTION_BOTH=2 "
       "OCTAVE_MOTION_PARALLEL=3"},
      {"ArpeggiatorPatternParams.StepsPerBeat",
       "STEPS_PER_BEAT_X1=0 STEPS_PER_BEAT_X2=1 STEPS_PER_BEAT_X4=2"},
      {"ArpeggiatorPatternParams.ToneMode",
       "TONE_MODE_NORMAL=0 TONE_MODE_FIXED=1"},
      {"ArpeggiatorPatternParams.Type",
       "TYPE_AS_PLAYED=0 TYPE_AS_PLAYED_FILL=1 TYPE_RUNNING_UP=2 "
       "TYPE_UP_AND_DOWN=3"},
      {"ArpeggiatorPatternParams.Version",
       "CURRENT_VERSION=0"},
      {"AssignableMacroModifier.Type",
       "CONTINUOUS_MINUS_PLUS=0 CONTINUOUS_ZERO_PLUS=3 SWITCH_ZERO_PLUS=1 "
       "SWITCH_MINUS_PLUS=2"},
      {"AudioTrack.AudioInputChannelSelect",
       "AUDIO_INPUT_CHANNEL_SELECT_ORIGINAL=0 "
       "AUDIO_INPUT_CHANNEL_SELECT_LEFT=1 AUDIO_INPUT_CHANNEL_SELECT_RIGHT=2"},
      {"ChordWithTrigger.TriggerType",
       "TRIGGER_TYPE_OFF=0 TRIGGER_TYPE_NOTE=1 TRIGGER_TYPE_CC=2"},
      {"ClassicVectorEG.LoopType",
       "LOOP_TYPE_0TO3_FORWARD=0 LOOP_TYPE_1TO3_FORWARD=1 "
       "LOOP_TYPE_2TO3_FORWARD=2 LOOP_TYPE_0TO3_FORWARDBACKWARD=3 "
       "LOOP_TYPE_1TO3_FORWARDBACKWARD=4"},
      {"ClassicVectorEG.Version",
       "CURRENT_VERSION=0"},
      {"ClassicVectorEG.VolumeMode",
       "VOLUME_MODE_LOUD=0 VOLUME_MODE_SMOOTH=1"},
      {"DebugSettings.KeyboardType",
       "KEYBOARD_TYPE_DEFAULT=0 KEYBOARD_TYPE_BA_MINI_61=1 "
       "KEYBOARD_TYPE_LS_RC_61=2 KEYBOARD_TYPE_LS_RC_73_88=3"},
      {"Effect.Version",
       "CURRENT_VERSION=0"},
      {"FixedPitchSelect",
       "FIXED_PITCH_ORIGINAL=0 FIXED_PITCH_OFF=1 FIXED_PITCH_ON=2 "
       "FIXED_PITCH_ON_PLUS_PITCH_LANE=3"},
      {"GeneratorMasterMode",
       "DEPRECATED_GENERATOR_MODE_INDEPENDENT=0 "
       "GENERATOR_MODE_MASTER_SEQUENCE_CONTROL=1 "
       "GENERATOR_MODE_MASTER_LOOP_DURATION=2 "
       "GENERATOR_MODE_SLAVE_TO_MASTER=3"},
      {"InstrumentTrack.VectorEGOutputSelectType",
       "VECTOR_EG_VOLUME_CONTROL_OFF=0 VECTOR_EG_VOLUME_CONTROL_X_PLUS=1 "
       "VECTOR_EG_VOLUME_CONTROL_X_MINUS=2 VECTOR_EG_VOLUME_CONTROL_Y_PLUS=3 "
       "VECTOR_EG_VOLUME_CONTROL_Y_MINUS=4"},
      {"LFO.ShapeMode",
       "SHAPE_MODE_ASYMMETRIC=0 SHAPE_MODE_SYMMETRIC=1"},
      {"LFO.SyncNotesMode",
       "SYNC_NOTES_MODE_ORIGINAL=0 SYNC_NOTES_MODE_FREE_RUN=1"},
      {"LFO.Waveform",
       "TRIANGLE=0 SAW_DOWN=1 SAW_UP=2 SQUARE=3 SINE=4 GUITAR=5 "
       "EXP_TRIANGLE=6 EXP_SAW_DOWN=7 EXP_SAW_UP=8 STEP_4_TRIANGLE=9 "
       "STEP_6_TRIANGLE=10 STEP_4_SAW_DOWN=11 STEP_6_SAW_DOWN=12 "
       "RANDOM_LEVEL=13 RANDOM_LEVEL_TIME=14 RANDOM_TIME=15 "
       "RANDOM_LEVEL_VECTOR=16 RANDOM_LEVEL_TIME_VECTOR=17 "
       "RANDOM_TIME_VECTOR=18"},
      {"LaneLevelStepTransitionType",
       "LANELEVEL_STEP_TRANSITION_TYPE_STEP=0 "
       "LANELEVEL_STEP_TRANSITION_TYPE_RAMP=1 "
       "LANELEVEL_STEP_TRANSITION_TYPE_EXP=2 "
       "LANELEVEL_STEP_TRANSITION_TYPE_LOG=3 "
       "LANELEVEL_STEP_TRANSITION_TYPE_USE_STEPS=4"},
      {"LayerRotate.Direction",
       "FORWARD=0 BACKWARD=1 FORWARD_BACKWARD=2 RANDOM=3"},
      {"MixerSignalIdentifier.SignalType",
       "SIGNAL_TYPE_OFF=0 SIGNAL_TYPE_INPUT=1 SIGNAL_TYPE_AUX_TRACK=2 "
       "SIGNAL_TYPE_BUS=4 SIGNAL_TYPE_OUTPUT=5"},
      {"ModulationProcessGate.ControlSourceMode",
       "CONTROL_SOURCE=0 PROCESS_INPUT=1"},
      {"ModulationProcessGate.Threshold.Mode",
       "FIXED_VALUE=0 SOURCE_VALUE=1 PROCESS_INPUT_VALUE=2"},
      {"ModulationProcessShape.Mode",
       "SYMMETRIC=0 ASYMMETRIC=1"},
      {"MultiLaneStepSequencer.Version",
       "CURRENT_VERSION=0"},
      {"MultiSampleSet.VelocityZone.StartOffset",
       "START_OFFSET_NORMAL=0 START_OFFSET_LEGATO=1 START_OFFSET_LOOP_ONLY=2 "
       "START_OFFSET_FIRST_ADDITIONAL=10 START_OFFSET_LAST_ADDITIONAL=100"},
      {"MultiSampleSet.Version",
       "INITIAL_VERSION=0 CURRENT_VERSION=1"},
      {"NoteRepeater.RepeatFreqItem",
       "RESOLUTION_PER_48=0 RESOLUTION_PER_32=1 RESOLUTION_PER_24=2 "
       "RESOLUTION_PER_16=3 RESOLUTION_PER_12=4 RESOLUTION_PER_8=5 "
       "RESOLUTION_PER_6=6 RESOLUTION_PER_4=7"},
      {"Performance.Version",
       "INITIAL_VERSION=0 CURRENT_VERSION=2"},
      {"PitchSequencerStepType",
       "PITCH_SEQUENCER_STEP_TYPE_NOTE=0 PITCH_SEQUENCER_STEP_TYPE_REST=1 "
       "PITCH_SEQUENCER_STEP_TYPE_TIE=2"},
      {"Portamento.Type",
       "TYPE_CONSTANT_RATE=0 TYPE_CONSTANT_TIME=1 TYPE_VINTAGE_OTA=2 "
       "TYPE_VINTAGE_MINI=3 TYPE_VINTAGE_EXPONENTIAL=4 TYPE_VINTAGE_BRELL=5"},
      {"Program.Version",
       "INITIAL_VERSION=0 CURRENT_VERSION=2"},
      {"RhythmicStepGenerator.Version",
       "CURRENT_VERSION=0"},
      {"RhythmicStepGeneratorLane.Version",
       "CURRENT_VERSION=0"},
      {"RhythmicStepGeneratorMasterControl.Version",
       "CURRENT_VERSION=0"},
      {"SampleReference.ChannelSelect",
       "CHANNEL_SELECT_ORIGINAL=0 CHANNEL_SELECT_LEFT=1 "
       "CHANNEL_SELECT_RIGHT=2"},
      {"Scale.Version",
       "CURRENT_VERSION=0"},
      {"ScaleType",
       "SCALE_TYPE_MAJOR=0 SCALE_TYPE_MINOR=1 SCALE_TYPE_HARMONIC_MINOR=2 "
       "SCALE_TYPE_MELODIC_MINOR=3 SCALE_TYPE_DORIAN=4 SCALE_TYPE_PHRYGIAN=5 "
       "SCALE_TYPE_LYDIAN=6 SCALE_TYPE_MIXOLYDIAN=7 SCALE_TYPE_LOCRIAN=8 "
       "SCALE_TYPE_MAJORPENTATONIC=9 SCALE_TYPE_MINORPENTATONIC=10 "
       "SCALE_TYPE_DIMINISHED=11 SCALE_TYPE_AUGMENTED=12 "
       "SCALE_TYPE_ACOUSTIC=13 SCALE_TYPE_BEBOPDOMINANT=14 "
       "SCALE_TYPE_BLUESSCALE=15 SCALE_TYPE_ENIGMATIC=16 "
       "SCALE_TYPE_FLAMENCO=17 SCALE_TYPE_ROMANI=18 "
       "SCALE_TYPE_HALFDIMINISHED=19 SCALE_TYPE_HARMONICMAJOR=20 "
       "SCALE_TYPE_HARMONICS=21 SCALE_TYPE_HUNGARIANMINOR=22 "
       "SCALE_TYPE_PERSIAN=23 SCALE_TYPE_TRITONE=24 SCALE_TYPE_WHOLETONE=25"},
      {"SequenceControlParams.LoopType",
       "LOOP_TYPE_FORWARD=0 LOOP_TYPE_BACKWARD_FORWARD=1 LOOP_TYPE_BACKWARD=2"},
      {"SequenceMode",
       "SEQUENCE_MODE_TIME=0 SEQUENCE_MODE_TEMPO=1"},
      {"Shape",
       "TRIANGLE=0 SINE=1 SAW_UP=2 SAW_DOWN=3 SQUARE=4 "
       "PULSE_LONG_ONE_FOURTH=5 PULSE_SHORT_ONE_FOURTH=6 "
       "PULSE_LONG_ONE_HALF=7 PULSE_MID_ONE_HALF=8 PULSE_SHORT_ONE_HALF=9 "
       "PULSE_LOG_THREE_FOURTHS=10 ADSR_FAST=11 ADSR_MID=12 ADSR_SLOW=13 "
       "ATTACK_RELEASE_PUNCHY=16 ATTACK_RELEASE_FAST=14 ATTACK_RELEASE_MID=15 "
       "ATTACK_RELEASE_SLOW=17 DUCKED_LONG=18 DUCKED_SHORT=19 EXP_DOWN=20 "
       "EXP_UP=21 LOG_DOWN=22 LOG_UP=23 SFORZANDO=24 SWELL_SINE=25 "
       "UNUSED_SHAPE=26 TWO_X_ONEHALF_EXP=27 TWO_X_AR_CHUG=28 "
       "TWO_X_AR_FULL=29 TWO_X_AR_TIGHT=30 TWO_X_EXP_EVEN=31 "
       "TWO_X_EXP_PUNCHY=32 TWO_X_EXP_SOFT=33 TWO_X_EXP_UP=34 TWO_X_LOG=35 "
       "TWO_X_LOG_EXP_FULL=36 TWO_X_LOG_EXP_PUNCHY=37 TWO_X_SOFT=38 "
       "TWO_X_TRI=39 THREE_X_ACCENT_A=40 THREE_X_ACCENT_B=41 "
       "THREE_X_ACCENT_C=42 THREE_X_CHUG_SHARP=43 THREE_X_CHUG_SMOOTH=44 "
       "THREE_X_EVEN_SHARP=45 THREE_X_EVEN_SMOOTH=46 THREE_X_EVEN_TIGHT=47 "
       "THREE_X_TRI=48 FOUR_X_CHUG_A=49 FOUR_X_CHUG_B=50 "
       "FOUR_X_DUGADUG_FULL=51 FOUR_X_DUGADUG_PUNCHY=52 FOUR_X_EVEN=53 "
       "FOUR_X_LOG_EXP=54 FOUR_X_TRI=55 OFF=99"},
      {"SpeedRatio",
       "SPEED_RATIO_ONE_FOURTH=0 SPEED_RATIO_ONE_THIRD=1 "
       "SPEED_RATIO_ONE_HALF=2 SPEED_RATIO_TWO_THIRDS=3 "
       "SPEED_RATIO_THREE_FOURTHS=4 SPEED_RATIO_ONE=5 "
       "SPEED_RATIO_FOUR_THIRDS=6 SPEED_RATIO_THREE_HALVES=7 "
       "SPEED_RATIO_TWO=8 SPEED_RATIO_THREE=9 SPEED_RATIO_FOUR=10"},
      {"StepSeqStep.ValueMode",
       "VALUE_MODE_VALUE=0 VALUE_MODE_RANDOM=1 VALUE_MODE_SAMPLE_HOLD=2 "
       "VALUE_MODE_RANDOM_UNIPOLAR=3"},
      {"StepSequencer.Version",
       "CALYPTER_VERSION=0 CURRENT_VERSION=1"},
      {"StepTransitionType",
       "STEP_TRANSITION_TYPE_STEP=0 STEP_TRANSITION_TYPE_RAMP=1 "
       "STEP_TRANSITION_TYPE_EXP=2 STEP_TRANSITION_TYPE_LOG=3"},
      {"StepType",
       "STEP_TYPE_NOTE=0 STEP_TYPE_REST=1 STEP_TYPE_GATE=3"},
      {"SystemPreferences.AftertouchCurve",
       "AFTERTOUCH_CURVE_HEAVY=0 AFTERTOUCH_CURVE_2=1 "
       "AFTERTOUCH_CURVE_NORMAL=2 AFTERTOUCH_CURVE_4=3 "
       "AFTERTOUCH_CURVE_LIGHT=4 AFTERTOUCH_CURVE_24_STEP=5 "
       "AFTERTOUCH_CURVE_12_STEP=6 AFTERTOUCH_CURVE_RANDOM=7"},
      {"SystemPreferences.AftertouchSource",
       "AFTERTOUCH_SOURCE_OFF=0 AFTERTOUCH_SOURCE_CHANNEL=1 "
       "AFTERTOUCH_SOURCE_POLY=2 AFTERTOUCH_SOURCE_CHANNEL_AND_POLY=3"},
      {"SystemPreferences.MidiClockSource",
       "MIDI_CLOCK_OFF=0 MIDI_CLOCK_INTERNAL=1 MIDI_CLOCK_EXTERNAL=2 "
       "MIDI_CLOCK_AUTO=3"},
      {"SystemPreferences.MidiConvertPosition",
       "MIDI_CONVERT_POSITION_PRE=0 MIDI_CONVERT_POSITION_POST=1"},
      {"SystemPreferences.PatchProgPerfScaleTranspose",
       "PATCHPROGPERF_SCALE_TRANSPOSE_WORKS_WITHIN_SCALE=0 "
       "PATCHPROGPERF_SCALE_TRANSPOSE_TRANSPOSES_SCALE=1"},
      {"SystemPreferences.USBGadgetMode",
       "USB_GADGET_MODE_RNDIS=0 USB_GADGET_MODE_NCM=1"},
      {"SystemPreferences.VelocityCurve",
       "VELOCITY_CURVE_HEAVY=0 VELOCITY_CURVE_2=1 VELOCITY_CURVE_3=2 "
       "VELOCITY_CURVE_NORMAL=3 VELOCITY_CURVE_5=4 VELOCITY_CURVE_6=5 "
       "VELOCITY_CURVE_7=6 VELOCITY_CURVE_LIGHT=7 VELOCITY_CURVE_WIDE=8"},
      {"SystemPreferences.WhirlaPhysicsMidiProtocol",
       "WHIRLA_PHYSICS_MIDI_PROTOCOL_NONE=0 WHIRLA_PHYSICS_MIDI_PROTOCOL1=1 "
       "WHIRLA_PHYSICS_MIDI_PROTOCOL2A=2 WHIRLA_PHYSICS_MIDI_PROTOCOL2B=3 "
       "WHIRLA_PHYSICS_MIDI_PROTOCOL2C=4 WHIRLA_PHYSICS_MIDI_PROTOCOL2D=5"},
      {"TimingLane.Version",
       "CURRENT_VERSION=0"},
      {"TqpPianoType.KeybedSize",
       "KEYBED_SIZE_88=0 KEYBED_SIZE_92=1 KEYBED_SIZE_97=2"},
      {"TqpPianoType.OutputSelect",
       "STEREO=0 LEFT=1 RIGHT=2 L_PLUS_R=3"},
      {"TqpPianoType.Version",
       "CURRENT_VERSION=0"},
      {"Track.Version",
       "CURRENT_VERSION=0"},
      {"TrackCommon.OutputPath.Routing",
       "ROUTING_POST_FADER=0 ROUTING_PRE_FADER=1"},
      {"TrackEffectRack.Version",
       "CURRENT_VERSION=0"},
      {"VoiceAmp.GainCurve",
       "GAIN_CURVE_LINEAR=0 GAIN_CURVE_MARIVEL=10 GAIN_CURVE_MINI=11 "
       "GAIN_CURVE_BRELL=12 GAIN_CURVE_STELLAN=13 GAIN_CURVE_PRO=14"},
      {"VoiceAssignmentSettings.Mode",
       "MODE_POLY=0 MODE_MONO=1"},
      {"VoiceAssignmentSettings.MonoPriority",
       "MONO_PRIORITY_LOW=0 MONO_PRIORITY_HIGH=1 MONO_PRIORITY_LAST=2 "
       "MONO_PRIORITY_DUO=3"},
      {"WaveSequencer.Version",
       "CURRENT_VERSION=0"},
      {"WhirlaPhysics.Contour",
       "GRAVITY=0 LINEAR=1 SHALLOW=2 DEEP=3"},
      {"WhirlaPhysics.Version",
       "CURRENT_VERSION=0"},
      {"XFadeType",
       "XFADE_TYPE_OFF=0 XFADE_TYPE_TIME=1 XFADE_TYPE_TEMPO=2"},
  };
  // Callers share this one const vector and can read it from several threads once it is built,
  // since no code changes it afterwards. The same value name can occur in more than one row, so a
  // lookup has to go by enum first. TRIANGLE is 0 in both LFO.Waveform and Shape, but SAW_DOWN is
  // 1 in the first and 3 in the second. Protobuf accepts the repetition because value names belong
  // to the scope around the enum, here the LFO message in one case and the package in the other.
  return rows;
}

// Records what a message declares inside itself and in which order, which the dotted keys of
// messages() and enums() can't tell because those tables are sorted by name. It sits after the
// other tables and is used only by nested(). Three strings are filled by position, so names put in
// the wrong column would still compile and turn an expected message into an expected enum.
struct NestedRow {
  // Holds the full dotted path of the containing message, so a nested message that itself contains
  // types gets a separate row. MultiSampleSet lists VelocityZone, and the row keyed
  // MultiSampleSet.VelocityZone then lists StartOffset. Following the two rows gives
  // MultiSampleSet.VelocityZone.StartOffset, the key of that enum in enums(). Each row covers one
  // level only, so a walk over the tree has to look up every inner message again under its longer
  // path.
  const char* message;
  // Nested messages and nested enums, each in declaration order.
  const char* messages;
  // Lists short names parted by single spaces, without the path of the containing message. To
  // reach the values, join the row's message, a dot and one name: LFO with "Waveform ShapeMode
  // SyncNotesMode" gives LFO.Waveform, LFO.ShapeMode and LFO.SyncNotesMode, in the order the
  // message declares them. The short form differs from the keys in enums(), so comparing the two
  // directly would not match. The names of inner messages are joined in the same way to form keys
  // for messages().
  const char* enums;
};

// Gives rows just for messages that declare something inside themselves, so Trigger and PcmOsc,
// which have no inner types in these tables, have no row. A lookup must treat a missing name as
// nothing nested and not as an unknown message. The rows are complete in the other direction:
// every dotted key in messages() and enums() can be built from a row here, and that has to stay
// true when an inner type is added, renamed or removed.
inline const std::vector<NestedRow>& nested() {
  // Order within a string is the expected declaration order and must not be sorted. Scale lists
  // PitchOffsetParts before Octave, OctaveWithKeyOffsets and Arbitrary, although all three of
  // those use it as a field type and messages() places it last among them. Where a list is spread
  // over several literals, as for SystemPreferences, each piece but the last ends in a space;
  // without it MidiConvertPosition and PatchProgPerfScaleTranspose would fuse into one name and
  // the eight enums would read as seven.
  static const std::vector<NestedRow> rows = {
      {"ADSR", "", "StartFrom Preset"},
      {"Arpeggiator", "", "Octave Resolution Mode"},
      {"ArpeggiatorFixedNoteParams", "", "FixedMotion"},
      {"ArpeggiatorPatternParams", "", "Version Type OctaveMotion StepsPerBeat ToneMode"},
      {"AssignableMacroModifier", "", "Type"},
      {"AudioTrack", "", "AudioInputChannelSelect"},
      {"ChordWithTrigger", "", "TriggerType"},
      {"ClassicVectorEG", "", "Version LoopType VolumeMode"},
      {"DebugSettings", "", "KeyboardType"},
      {"EG", "EGStage", ""},
      {"Effect", "", "Version"},
      {"InstrumentTrack", "", "VectorEGOutputSelectType"},
      {"LFO", "", "Waveform ShapeMode SyncNotesMode"},
      {"LayerRotate", "", "Direction"},
      {"MixerSignalIdentifier", "", "SignalType"},
      {"ModulationProcess", "ModulationProcessOff", ""},
      {"ModulationProcessGate", "Threshold", "ControlSourceMode"},
      {"ModulationProcessGate.Threshold", "", "Mode"},
      {"ModulationProcessShape", "", "Mode"},
      {"MultiLaneStepSequencer", "", "Version"},
      {"MultiSampleSet", "VelocityZone", "Version"},
      {"MultiSampleSet.VelocityZone", "", "StartOffset"},
      {"NoteRepeater", "NoteRepeatPart", "RepeatFreqItem"},
      {"OrvaneMultiSampleRemapping", "OrvaneSampleReference Remap", ""},
      {"Performance", "Bus PanelState ProductSpecificParams", "Version"},
      {"Portamento", "", "Type"},
      {"Program", "", "Version"},
      {"RhythmicStepGenerator", "", "Version"},
      {"RhythmicStepGeneratorLane", "", "Version"},
      {"RhythmicStepGeneratorMasterControl", "", "Version"},
      {"SampleReference", "", "ChannelSelect"},
      {"Scale", "PitchOffsetParts Octave OctaveWithKeyOffsets Arbitrary", "Version"},
      {"SequenceControlParams", "", "LoopType"},
      {"StepSeqStep", "", "ValueMode"},
      {"StepSequencer", "", "Version"},
      {"SystemPreferences", "",
       "MidiClockSource MidiConvertPosition "
       "PatchProgPerfScaleTranspose VelocityCurve AftertouchCurve "
       "AftertouchSource USBGadgetMode WhirlaPhysicsMidiProtocol"},
      {"TimingLane", "", "Version"},
      {"TqpPianoType", "", "Version KeybedSize OutputSelect"},
      {"Track", "", "Version"},
      {"TrackCommon", "OutputPath", ""},
      {"TrackCommon.OutputPath", "", "Routing"},
      {"TrackEffectRack", "", "Version"},
      {"VoiceAmp", "", "GainCurve"},
      {"VoiceAssignmentSettings", "", "Mode MonoPriority"},
      {"WaveSequencer", "", "Version"},
      {"WhirlaPhysics", "", "Version Contour"},
  };
  // The returned rows hold only pointers to literals, so copying one is cheap and safe to keep.
  // The table is independent of the others at run time: calling nested() does not build messages()
  // or enums(), and each is created when its own accessor is first called. Agreement between them
  // therefore rests on the text alone. Renaming EGStage, for example, touches the EG row here, the
  // EG.EGStage key in messages() and the type of the stage field in the EG row there.
  return rows;
}

}  // namespace SchemaModelTables
