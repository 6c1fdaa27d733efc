/*
 * Checks parameters that own modulations, and how those modulations appear as rows in the matrix
 * of the enclosing scope. Creating children on a parameter inside a scope adds rows there, and
 * deleting them removes the rows. The descriptor decides whether modulations are possible at all
 * and how base values and intensities are scaled. The parameters are local objects placed in a
 * scope by address, so a test detaches them before it ends.
 */
#include "ParameterTestSupport.h"

#include "Parameter/BoolParameter.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ObjectIdParameter.h"

#include <gtest/gtest.h>

using namespace Calypter;
using namespace ContextTest;
using namespace ParameterTest;

namespace
{

// Holds nothing itself. It gives the typed tests a name to hang on, and each of them then runs
// once with every type in the list below.
template <typename Parameter>
class ModulatableParameter : public ::testing::Test
{
};

using ParameterTypes = ::testing::Types<IntParameter, BoolParameter>;
TYPED_TEST_SUITE(ModulatableParameter, ParameterTypes);

/** The ids of the modulations that the matrix's rows show, in row order. */
std::vector<int64_t> rowModulationIds(const ModulationMatrix& matrix)
{
    std::vector<int64_t> ids;
    for (int i = 0; i < matrix.getNumChildren(); ++i)
    {
        // A child of another type is entered as -1, so a wrong row shows up as a mismatch in the
        // list instead of a null dereference.
        auto* row = dynamic_cast<ModulationMatrix::RowDynamic*>(matrix.getChild(i));
        ids.push_back(row != nullptr ? row->getModulationAlias().getObjectId() : -1);
    }
    return ids;
}

} // namespace

TYPED_TEST(ModulatableParameter, InsertedModulationsBecomeRowsOfTheScopesMatrix)
{
    // Declared before the parameter, so the parameter is destroyed first. It must be out of the
    // scope by then.
    ScopeNode scope;
    TypeParam parameter;
    parameter.initialise("P", &modulatable127(), ParameterValue(int32_t(1)), 1);
    scope.appendChild(&parameter);
    ModulationMatrix& matrix = scope.getModulationMatrix();

    // Index -1 appends, and the return value is the number of modulations created. The next call
    // inserts at index 1, between the two, and the children are renumbered so that names keep
    // matching positions.
    EXPECT_EQ(parameter.createChildren(-1, 2, Object::ChangedInternallyDirect), 2);
    EXPECT_EQ(parameter.createChildren(1, 1, Object::ChangedInternallyDirect), 1);
    EXPECT_EQ(childNames(parameter), (std::vector<std::string>{"0", "1", "2"}));
    // The ids are read after the insertion, so index 1 is the newcomer and index 2 the former
    // second child. Ids identify a modulation through the renaming; names do not.
    const int64_t first = parameter.getChild(0)->getId();
    const int64_t inserted = parameter.getChild(1)->getId();
    const int64_t last = parameter.getChild(2)->getId();
    // Rows follow the order of insertion.
    EXPECT_EQ(rowModulationIds(matrix), (std::vector<int64_t>{first, last, inserted}));
    EXPECT_EQ(childNames(matrix), (std::vector<std::string>{"0", "1", "2"}));

    // Row 0 belongs to the first modulation: its target selector holds the parameter's id, and
    // getModulation leads to the very child object, not a copy.
    auto* row = dynamic_cast<ModulationMatrix::RowDynamic*>(matrix.getChild(0));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->getTargetSelector().getObjectId(), parameter.getId());
    EXPECT_TRUE(row->getTargetSelector().isEnabled());
    EXPECT_EQ(row->getModulation(), parameter.getChild(0));

    // A deleted modulation takes its row along; the rows after it are renamed.
    EXPECT_TRUE(parameter.deleteChildren(0, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(rowModulationIds(matrix), (std::vector<int64_t>{last, inserted}));
    EXPECT_EQ(childNames(matrix), (std::vector<std::string>{"0", "1"}));

    // Detaches the parameter without destroying it; it is used again below. Its existing rows stay
    // in the matrix.
    scope.removeChildren(0, 1, false);
    // Outside any scope no rows are added.
    parameter.createChildren(-1, 1, Object::ChangedInternallyDirect);
    // The parameter now has three modulations but the matrix still shows two rows, since the third
    // was created outside the scope.
    EXPECT_EQ(matrix.getNumChildren(), 2);
    // Removing the modulations takes their rows along even though the parameter has already left
    // the scope.
    parameter.resize(0);
    EXPECT_EQ(matrix.getNumChildren(), 0);
}

TYPED_TEST(ModulatableParameter, ValuesAreEngineValuesWithANormalisedBase)
{
    TypeParam parameter;
    EXPECT_TRUE(parameter.isEngineValue());
    // The base is the value relative to the descriptor's span: -32 gives -0.5. The same numbers
    // hold for BoolParameter, so its value is not reduced to 0 or 1 here.
    parameter.initialise("P", &modulatableBipolar(), ParameterValue(int32_t(-32)), 1);
    EXPECT_EQ(parameter.getValue().toInt(), -32);
    EXPECT_FLOAT_EQ(parameter.getNormalisedBase(), -0.5f);
    // Text that is no number sets the value to 0; the previous -32 is not kept.
    parameter.setValueFromVariant(ParameterValue("text"));
    EXPECT_EQ(parameter.getValue().toInt(), 0);
    EXPECT_FLOAT_EQ(parameter.getNormalisedBase(), 0.0f);

    // Without a modulation intensity the base is 0.
    parameter.notifyValueDescriptorReassigned(&plain127());
    // A value of 100 is stored as usual, but with this descriptor the base stays 0 and the request
    // for a child below creates none.
    parameter.setValue(ParameterValue(int32_t(100)), Object::ChangedInternallyDirect);
    EXPECT_FLOAT_EQ(parameter.getNormalisedBase(), 0.0f);
    EXPECT_EQ(parameter.createChildren(-1, 1, Object::ChangedInternallyDirect), 0);
}

TYPED_TEST(ModulatableParameter, CopyFromTakesValueAndModulations)
{
    ScopeNode scope;
    FixedSource source;
    scope.sources[25] = &source;
    TypeParam original;
    original.initialise("P", &modulatable127(), ParameterValue(int32_t(1)), 1);
    scope.appendChild(&original);
    // The arguments after the parameter are source id, intensity and the id of the source that
    // modulates the intensity, as the reads below confirm.
    addModulation(original, 25, 60, 26).getNotesParameter().setValue(ParameterValue("first"), 2);
    addModulation(original, 27, -30);

    TypeParam copy;
    // The copy starts with another value and no modulations, and it is never put into the scope,
    // so copyFrom has to work without one.
    copy.initialise("P", &modulatable127(), ParameterValue(int32_t(0)), 1);
    Recorder recorder;
    copy.addListener(&recorder);
    copy.copyFrom(&original);
    EXPECT_EQ(copy.getValue().toInt(), 1);
    // Stops the test if the children are missing, because both are dereferenced below.
    ASSERT_EQ(copy.getNumChildren(), 2);
    auto& modulation = dynamic_cast<Modulation&>(*copy.getChild(0));
    EXPECT_EQ(modulation.getSourceId(), 25);
    EXPECT_EQ(modulation.getIntensityValue().toInt(), 60);
    EXPECT_EQ(modulation.getIntensityModSourceId(), 26);
    EXPECT_EQ(modulation.getNotesParameter().getStoredValue(), "first");
    EXPECT_EQ(dynamic_cast<Modulation&>(*copy.getChild(1)).getIntensityValue().toInt(), -30);
    EXPECT_FLOAT_EQ(modulation.getScaledIntensity(), 60.0f / 127.0f);

    // From an object without a value nothing changes.
    recorder.take();
    // The recorder was emptied just before, so anything it returns afterwards was caused by this
    // second copyFrom. Value, children and notifications must all stay as they were.
    ServerObject valueless("Group");
    copy.copyFrom(&valueless);
    EXPECT_EQ(copy.getNumChildren(), 2);
    EXPECT_EQ(copy.getValue().toInt(), 1);
    EXPECT_TRUE(recorder.take().empty());
    // The recorder is declared after the copy and destroyed before it, so it has to be
    // unregistered while both exist.
    copy.removeListener(&recorder);
    scope.removeChildren(0, 1, false);
}

TEST(Modulation, ChildrenAndTheIntensityFollowTheTargetsDescriptor)
{
    IntParameter parameter;
    parameter.initialise("P", &modulatable127(), ParameterValue(int32_t(0)), 1);
    addModulation(parameter, 313, 100);
    auto& modulation = dynamic_cast<Modulation&>(*parameter.getChild(0));
    EXPECT_EQ(childNames(modulation),
              (std::vector<std::string>{"Source", "Intensity", "Intensity Mod Source", "Notes"}));
    EXPECT_EQ(modulation.getStorageTypeName(), "Modulation");
    EXPECT_EQ(modulation.getParameter(), &parameter);
    // The intensity does not use the parameter's own descriptor but a second one that this
    // descriptor supplies.
    EXPECT_EQ(modulation.getIntensityParameter().getParameterDescriptor(),
              modulatable127().getModulationIntensityDescriptor());
    EXPECT_FLOAT_EQ(modulation.getScaledIntensity(), 100.0f / 127.0f);

    // The target's new descriptor gives the intensity its range (-127..127 to
    // -127..127 here, then a smaller one) and a new scale.
    BasicParameterDescriptor small("Test Modulatable 0..10", 0, 10, nullptr, ParameterDescriptor::TypeNumericInt,
                                   nullptr, true);
    // The intensity of 100 is limited to the new maximum of 10, and the scale follows: 10 / 10 =
    // 1.
    parameter.notifyValueDescriptorReassigned(&small);
    EXPECT_EQ(modulation.getIntensityParameter().getParameterDescriptor(), small.getModulationIntensityDescriptor());
    EXPECT_EQ(modulation.getIntensityValue().toInt(), 10);
    EXPECT_FLOAT_EQ(modulation.getScaledIntensity(), 1.0f);
    parameter.notifyValueDescriptorReassigned(&modulatable127());
    // The limiting is permanent: returning to the wide range leaves 10 and does not bring back
    // 100. The switch back also comes before the local descriptor is destroyed, which happens
    // ahead of the parameter.
    EXPECT_EQ(modulation.getIntensityValue().toInt(), 10);
    parameter.resize(0);
}
