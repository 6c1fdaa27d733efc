#pragma once

#include "Object/ParameterControlTaper.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/IntegerParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/TableStringListParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"

namespace Calypter
{

// The settings of the step generator's timing lane and of the classic
// vector EG. String lists store their entries as the wire numbers listed;
// an unknown number reads back as the default entry. Immutable after
// construction; any thread.

/** "1/4" .. "Normal" .. "4x" as 0..10; default "Normal". */
class SpeedRatioParameterDescriptor : public TableStringListParameterDescriptor<int32_t, int32_t, 11, 5>
{
public:
    static const char* const names[11];
    SpeedRatioParameterDescriptor(const char* name, bool modulatable);
};

/** "Time" 0, "Tempo" 1. */
class ParameterDescriptorSequenceMode : public TableStringListParameterDescriptor<int32_t, int32_t, 2, 0>
{
public:
    static const char* const names[2];
    explicit ParameterDescriptorSequenceMode(const char* name);
};

/** "Off" 0, "Time" 1, "Tempo" 2; default "Time". */
class ParameterDescriptorXFadeType : public TableStringListParameterDescriptor<int32_t, int32_t, 3, 1>
{
public:
    static const char* const names[3];
    explicit ParameterDescriptorXFadeType(const char* name);
};

/** "Loud" 0, "Smooth" 1. */
class ParameterDescriptorClassicVEGVolumeMode : public TableStringListParameterDescriptor<int32_t, int32_t, 2, 0>
{
public:
    explicit ParameterDescriptorClassicVEGVolumeMode(const char* name);
};

/** "0->3", "1->3", "2->3", "0<->3", "1<->3" as 0..4. */
class ParameterDescriptorClassicVEGLoopType : public TableStringListParameterDescriptor<int32_t, int32_t, 5, 0>
{
public:
    explicit ParameterDescriptorClassicVEGLoopType(const char* name);
};

/** The texts of the vector EG's volume modes followed by its loop types. */
extern const char* const classicVEGModeNames[7];

/** A repeat count: "Off" for 0 (or a value that is no int), "Inf" at the
    maximum and above, else the number. Not continuous. */
class LoopCountParameterDescriptor : public BasicParameterDescriptor
{
public:
    LoopCountParameterDescriptor(const char* name, int32_t maximum, bool modulatable)
        : BasicParameterDescriptor(name, 0, maximum, nullptr, TypeNumericInt, nullptr, modulatable, false)
    {
    }
    std::string convertValueToText(const ParameterValue& value) const override;
};

/** "Forward", "Backward/Forward", "Backward" as 0..2. */
class ParameterDescriptorLoopType : public TableStringListParameterDescriptor<int32_t, int32_t, 3, 0>
{
public:
    static const char* const names[3];
    explicit ParameterDescriptorLoopType(const char* name);
};

/** "Note" 0, "Rest" 1, "Gate" 3. */
class ParameterDescriptorStepType : public TableStringListParameterDescriptor<int32_t, int32_t, 3, 0>
{
public:
    static const char* const names[3];
    explicit ParameterDescriptorStepType(const char* name);
};

/** "Master Sequence Control Only" 1, "Master Duration" 2, "Slave To Master"
    3; the retired 0 reads as the first entry. */
class ParameterDescriptorGeneratorMasterMode : public TableStringListParameterDescriptor<int32_t, int32_t, 3, 0>
{
public:
    static const char* const names[3];
    explicit ParameterDescriptorGeneratorMasterMode(const char* name);
};

/** How a lane moves between step levels: "Step", "Linear", "Exp", "Log",
    "Use Step's Setting" as 0..4; an unknown number reads as the last. */
class LaneLevelStepTransitionTypeParameterDescriptor
    : public TableStringListParameterDescriptor<int32_t, int32_t, 5, 4>
{
public:
    static const char* const names[5];
    explicit LaneLevelStepTransitionTypeParameterDescriptor(const char* name);
};

/** The 26 scales of the pitch lanes, stored as the wire ScaleType numbers
    through one shared table. */
class ParameterDescriptorScaleTypes : public FixedStringListParameterDescriptor
{
public:
    using StorageConverter = TableMappingStorageConverter<int32_t, int32_t, 26, 0>;

    static const char* const names[26];
    explicit ParameterDescriptorScaleTypes(const char* name);

    static const StorageConverter& getSharedStorageConverter();
};

/** A crossfade curve -100..100: "Log" at -100, "Linear" at 0, "Exp" at 100,
    else the integer with "+" before positive values. Text containing "Log",
    else "Linear", else "Exp" reads as -100, 0, 100; other text as a decimal
    number, rounded; unreadable text as 0. Continuous. */
class CrossfadeShapeParameterDescriptor : public BasicParameterDescriptor
{
public:
    explicit CrossfadeShapeParameterDescriptor(const char* name);
    std::string convertValueToText(const ParameterValue& value) const override;
    ParameterValue convertTextToValue(const std::string& text) const override;
};

/** How a step moves to its level: "Step", "Linear", "Exp", "Log" as 0..3;
    an unknown number reads as "Step". */
class StepTransitionTypeParameterDescriptor : public TableStringListParameterDescriptor<int32_t, int32_t, 4, 0>
{
public:
    static const char* const names[4];
    explicit StepTransitionTypeParameterDescriptor(const char* name);
};

/** How a step-sequencer step's value meets modulation: "Value + Continuous
    Mod" 0, "Value * Random +/-" 1, "Value * Random +" 3, "Value + S & H Mod" 2. */
class ParameterDescriptorValueMode : public TableStringListParameterDescriptor<int32_t, int32_t, 4, 0>
{
public:
    static const char* const names[4];
    explicit ParameterDescriptorValueMode(const char* name);
};

/** The 56 curves of a shape step, in the order of the shape tables, stored
    as the wire Shape numbers ("All Off" as 99; the unused 26 has no entry);
    default and unknown numbers: "Triangle". */
class ParameterDescriptorShape : public TableStringListParameterDescriptor<int32_t, int32_t, 56, 1>
{
public:
    static const char* const names[56];
    explicit ParameterDescriptorShape(const char* name);
};

/** A shape step's level or offset in hundredths, built from its range in
    shown units (rounded to whole hundredths): shown with 2 decimals ("+"
    before positive values when the range goes below 0), stored as a float
    of shown units, continuous and always modulatable. */
class ShapeOffsetAndLevelParameterDescriptor : public ScaledValueParameterDescriptor<100>
{
public:
    ShapeOffsetAndLevelParameterDescriptor(const char* name, float minimum, float maximum)
        : ScaledValueParameterDescriptor<100>(name, minimum, maximum, true, true)
    {
    }
    /** 0.25. */
    int32_t getCoarseStepSize() const override { return 25; }
};

/** A vector-envelope step's X or Y position -127..127, "+" before positive
    values, continuous; coarse step 10. */
class VectorEGPositionParamDesc : public IntegerParameterDescriptor
{
public:
    VectorEGPositionParamDesc(const char* name, bool modulatable);
    int32_t getCoarseStepSize() const override { return 10; }
};

} // namespace Calypter
