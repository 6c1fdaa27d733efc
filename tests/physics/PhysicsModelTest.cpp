/*
 * Exercises the physics modulator as a component: its parameter list and defaults, its round trip
 * through a stored message, and the way parameters steer the simulation. Tests change parameters
 * through a small helper, then read back stored values, message fields or block outputs. The
 * ball's state lives in a block passed in from outside, so the last test owns its blocks and hands
 * one over through an owner object.
 */
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Calypter;

namespace
{

// The order is kept, so comparing the result also catches a child that has moved.
std::vector<std::string> childNames(const ServerObject& object)
{
    std::vector<std::string> names;
    for (int i = 0; i < object.getNumChildren(); ++i)
        names.push_back(object.getChild(i)->getName());
    return names;
}

void set(IntParameter& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

// Supplies the block that the component reaches when a parameter changes outside of block
// processing.
struct Owner : WhirlaPhysics::BlockOwner
{
    WhirlaPhysicsSubRateParams* getActivePhysicsBlock() override { return &block; }
    WhirlaPhysicsSubRateParams block;
};

} // namespace

TEST(PhysicsModelTest, ChildrenAndNames)
{
    WhirlaPhysics physics(nullptr, 1, true);
    EXPECT_EQ(childNames(physics),
              (std::vector<std::string>{"Trigger", "Name", "X Tilt", "Y Tilt", "Gravity Point X", "Gravity Point Y",
                                        "Inverse Gravity Point Strength", "Gravity Contour", "Friction",
                                        "Edge Reflection Top", "Edge Reflection Bottom", "Edge Reflection Left",
                                        "Edge Reflection Right", "Remove Walls", "Time", "Launch Point X",
                                        "Launch Point Y", "Launch Direction", "Launch Force", "Enable Physics",
                                        "Hold Position", "Lag Time"}));
    EXPECT_EQ(physics.getName(), "Whirla Physics");
    EXPECT_EQ(physics.getTypeName(), "Whirla Physics");
    EXPECT_EQ(physics.getFixedCost(), 1300);
    EXPECT_EQ(physics.getOutputName(0), " X");
    EXPECT_EQ(physics.getOutputName(3), " Theta");
    EXPECT_EQ(physics.getEnablePhysics().getStoredValue(), 1) << "the constructor's default";
    EXPECT_EQ(physics.getTime().getStoredValue(), 100);
    // The constructor's last argument decides this default: true gave 1 above, false gives 0.
    EXPECT_EQ(WhirlaPhysics(nullptr, 1, false).getEnablePhysics().getStoredValue(), 0);
}

TEST(PhysicsModelTest, Storage)
{
    WhirlaPhysics physics(nullptr, 1, true);
    set(physics.getLaunchForce(), 80);
    set(physics.getLagTime(), 1500);
    physics.getNameParameter().setValue(ParameterValue(std::string("Orbit")), Object::ChangedInternallyDirect);
    ZarvProtocolMessage::WhirlaPhysics message;
    physics.writeToMessage(message);
    EXPECT_EQ(message.name(), "Orbit");
    EXPECT_FLOAT_EQ(message.frame_rate().value(), 1.0f) << "Time as integer / 100";
    // Units differ by field: 1500 ms / 1000 = 1.5 s, while the launch force below stays 80
    // percent.
    EXPECT_FLOAT_EQ(message.lag_time_seconds().value(), 1.5f);
    EXPECT_FLOAT_EQ(message.launch_cannon_gunpowder_percent().value(), 80.0f);
    EXPECT_FLOAT_EQ(message.gravity_point_x().value(), 0.5f);
    EXPECT_TRUE(message.has_trigger());

    message.set_copied_from_uuid(std::string(16, '\x01'));
    // Built with physics disabled, so the 1 expected below must have come from the message.
    WhirlaPhysics copy(nullptr, 1, false);
    copy.readFromMessage(message);
    EXPECT_EQ(copy.getLaunchForce().getStoredValue(), 80);
    EXPECT_EQ(copy.getLagTime().getStoredValue(), 1500);
    EXPECT_EQ(copy.getEnablePhysics().getStoredValue(), 1);
    EXPECT_EQ(copy.getCopiedFromUuid().size(), 16u);

    // Absent fields read as 0: "Time" 0 holds the ball still; a uuid of another size is dropped.
    ZarvProtocolMessage::WhirlaPhysics sparse;
    sparse.set_copied_from_uuid("short");
    // Reading into the filled copy shows that absent fields overwrite earlier values.
    copy.readFromMessage(sparse);
    EXPECT_EQ(copy.getTime().getStoredValue(), 0);
    EXPECT_EQ(copy.getEnablePhysics().getStoredValue(), 0);
    EXPECT_TRUE(copy.getCopiedFromUuid().empty());
}

TEST(PhysicsModelTest, AMessageWithoutATriggerLeavesTheTriggerAsItIs)
{
    struct Case
    {
        const char* name;
        bool withTrigger;
        int32_t threshold;
    };
    for (const Case& c : {Case{"absent", false, -30}, Case{"present", true, 40}})
    {
        // The threshold starts at -30 in both cases, so keeping it differs visibly from a reset to
        // 0. The name is read either way, which shows that the message took effect.
        WhirlaPhysics physics(nullptr, 1, true);
        set(physics.getTrigger().getThresholdParameter(), -30);
        ZarvProtocolMessage::WhirlaPhysics message;
        message.set_name("Orbit");
        if (c.withTrigger)
            message.mutable_trigger()->mutable_threshold_signed_percent()->set_value(40.0f);
        physics.readFromMessage(message);
        EXPECT_EQ(physics.getTrigger().getThresholdParameter().getStoredValue(), c.threshold) << c.name;
        EXPECT_EQ(physics.getNameParameter().getValue().toString(), "Orbit") << c.name;
    }
}

TEST(PhysicsModelTest, BlocksFollowTheSettings)
{
    WhirlaPhysics physics(nullptr, 1, true);
    set(physics.getLaunchForce(), 100);
    WhirlaPhysicsSubRateParams block;
    // The trigger comes first so that the next block launches the ball. Force 100 moves it 0.4 per
    // block on the field of 0 to 100: 50.4 gives (50.4 - 50) / 50 = 0.008, then 50.8 gives 0.016.
    physics.onTrigger(nullptr, block, 0);
    physics.processVoice(nullptr, block);
    EXPECT_NEAR(block.outputValue(0)[0], 0.008f, 1e-5f);
    physics.processVoice(nullptr, block);
    EXPECT_NEAR(block.outputValue(0)[0], 0.016f, 1e-5f);

    // Turning physics off recentres the owner's block.
    Owner owner;
    owner.block.position = {10.0f, 20.0f};
    // The owner must be set before the switch, because the recentring happens during the parameter
    // change itself, with no processVoice call.
    physics.setBlockOwner(&owner);
    set(physics.getEnablePhysics(), 0);
    EXPECT_EQ(owner.block.position.x, 50.0f);
    EXPECT_EQ(owner.block.position.y, 50.0f);
}
