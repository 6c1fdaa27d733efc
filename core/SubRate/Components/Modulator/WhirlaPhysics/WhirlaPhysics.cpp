/*
 * Turns the physics modulator's edit-side parameters into per-block settings and moves them to and
 * from the stored message. For a running block, the parameters are evaluated against lane 0 of the
 * modulation data, the trigger is tested, and both results go to the block object, which does the
 * simulation. MIDI messages and outside positions are forwarded to the same kind of block without
 * passing through the settings. Edits arrive separately through the change callback, which can ask
 * the block's owner for a recentre.
 */
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.h"

#include "Context/Context.h"
#include "Database/SoundDatabase.pb.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/Modulation/ModulationDataReads.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"

#include <cmath>

namespace Calypter
{
namespace
{

// Lane mask with all bits set in lane 0 and clear in the other three, so trigger detection covers
// the one lane this modulator computes.
constexpr FourInts laneZero = {-1, 0, 0, 0};

} // namespace

// The parameters are appended after whatever children the base already holds. Their order matters
// to the destructor, which finds the name and removes everything from there to the end.
WhirlaPhysics::WhirlaPhysics(ServerObject* owner, int32_t tickDivider, bool enablePhysicsDefault)
    : StorableServerObject("Whirla Physics", tickDivider, owner, false)
{
    const auto value = [](int32_t v) { return ParameterValue(v); };
    // The name must stay the first parameter added here, because the destructor takes its index as
    // the start of this class's own children.
    addParameter(&name, "Name", &NamedDescriptors::nameString(), ParameterValue(std::string()), 1);
    addParameter(&tiltX, "X Tilt", &NamedDescriptors::percentSigned(), value(0), 1);
    addParameter(&tiltY, "Y Tilt", &NamedDescriptors::percentSigned(), value(0), 1);
    // Gravity point and launch point both default to 50 on each axis, so an untouched modulator
    // has the two at the same coordinates.
    addParameter(&gravityPointX, "Gravity Point X", &NamedDescriptors::position(), value(50), 1);
    addParameter(&gravityPointY, "Gravity Point Y", &NamedDescriptors::position(), value(50), 1);
    addParameter(&inverseStrength, "Inverse Gravity Point Strength", &NamedDescriptors::percentSigned(), value(0), 1);
    addParameter(&contour, "Gravity Contour", &NamedDescriptors::gravityContour(), value(0), 1);
    addParameter(&friction, "Friction", &NamedDescriptors::percentUnsigned(), value(0), 1);
    addParameter(&edgeTop, "Edge Reflection Top", &NamedDescriptors::percentSigned(), value(0), 1);
    addParameter(&edgeBottom, "Edge Reflection Bottom", &NamedDescriptors::percentSigned(), value(0), 1);
    addParameter(&edgeLeft, "Edge Reflection Left", &NamedDescriptors::percentSigned(), value(0), 1);
    addParameter(&edgeRight, "Edge Reflection Right", &NamedDescriptors::percentSigned(), value(0), 1);
    addParameter(&removeWalls, "Remove Walls", &NamedDescriptors::boolModulatable(), value(0), 1);
    addParameter(&time, "Time", &NamedDescriptors::physicsTime(), value(100), 1);
    // The four launch parameters are read by stored value alone in readSettings, so giving one of
    // them a modulatable descriptor would have no effect without a change there too.
    addParameter(&launchX, "Launch Point X", &NamedDescriptors::nonModPosition(), value(50), 1);
    addParameter(&launchY, "Launch Point Y", &NamedDescriptors::nonModPosition(), value(50), 1);
    addParameter(&launchDirection, "Launch Direction", &NamedDescriptors::degrees(), value(0), 1);
    addParameter(&launchForce, "Launch Force", &NamedDescriptors::percentUnsignedNonModulatable(), value(0), 1);
    addParameter(&enablePhysics, "Enable Physics", &NamedDescriptors::boolModulatable(),
                 value(enablePhysicsDefault ? 1 : 0), 1);
    addParameter(&holdPosition, "Hold Position", &NamedDescriptors::boolModulatable(), value(0), 1);
    addParameter(&lagTime, "Lag Time", &NamedDescriptors::whirlaPhysicsLagTime(), value(0), 1);
}

// Members are destroyed before the base class, so the child list must let go of these parameters
// here, or the base would be left holding pointers to dead objects.
WhirlaPhysics::~WhirlaPhysics()
{
    // The parameters are members; the trigger goes with the base.
    const int first = indexOfChild(&name);
    // A negative index means the name is not among the children, and nothing is removed. With one
    // child ahead of the name and 22 in all, this removes the 21 from index 1 onwards.
    if (first >= 0)
        removeChildren(first, getNumChildren() - first, false);
}

// The bounds match hasOutput, so an index outside 0 to 3 gives an empty string instead of reading
// past the table.
std::string WhirlaPhysics::getOutputName(int32_t outputIndex) const
{
    static const char* const names[4] = {" X", " Y", " R", " Theta"};
    return outputIndex >= 0 && outputIndex < 4 ? names[outputIndex] : std::string();
}

// --- Processing -------------------------------------------------------------------------

float WhirlaPhysics::unitsOf(const IntParameter& parameter, const ModulationSourceData* data) const
{
    // A parameter without children has no modulation to evaluate, so its stored value is already
    // the answer and data is not looked at.
    if (parameter.getNumChildren() == 0)
        return static_cast<float>(parameter.getStoredValue());
    // The modulated value is a fraction of the largest magnitude, so it is scaled back to the
    // parameter's units: 0.5 with a magnitude of 100 gives 50, the same scale as the unmodulated
    // path. Without an intensity descriptor the scale, and so the result, is 0.
    const ModulationIntensityParameterDescriptor* intensity = parameter.getIntensityDescriptor();
    const float scale = intensity != nullptr ? static_cast<float>(intensity->getLargestMagnitude()) : 0.0f;
    return ModulationDataReads::modulatedValues(parameter, data)[0] * scale;
}

// Fills every setting from lane 0, so a caller can pass an uninitialised structure. Switches and
// the contour are taken as integers, while continuous settings go through unitsOf to arrive in one
// scale whether modulated or not.
void WhirlaPhysics::readSettings(const ModulationSourceData* data, WhirlaPhysicsSettings& settings) const
{
    using namespace ModulationDataReads;
    // Any nonzero modulated integer counts as on, for this switch and the two after it.
    settings.enablePhysics = modulatedInts(enablePhysics, data)[0] != 0;
    settings.holdPosition = modulatedInts(holdPosition, data)[0] != 0;
    settings.removeWalls = modulatedInts(removeWalls, data)[0] != 0;
    // The contour is a choice number, not an amount, so it must not be scaled through unitsOf.
    settings.contour = modulatedInts(contour, data)[0];
    settings.tiltX = unitsOf(tiltX, data);
    settings.tiltY = unitsOf(tiltY, data);
    settings.gravityPointX = unitsOf(gravityPointX, data);
    settings.gravityPointY = unitsOf(gravityPointY, data);
    settings.inverseStrength = unitsOf(inverseStrength, data);
    settings.friction = unitsOf(friction, data);
    settings.edgeTop = unitsOf(edgeTop, data);
    settings.edgeBottom = unitsOf(edgeBottom, data);
    settings.edgeLeft = unitsOf(edgeLeft, data);
    settings.edgeRight = unitsOf(edgeRight, data);
    settings.time = unitsOf(time, data);
    settings.lagMilliseconds = unitsOf(lagTime, data);
    // Launch values bypass the modulation data, so a launch uses what was last set by an edit or a
    // load.
    settings.launchX = static_cast<float>(launchX.getStoredValue());
    settings.launchY = static_cast<float>(launchY.getStoredValue());
    settings.launchDirection = static_cast<float>(launchDirection.getStoredValue());
    settings.launchForce = static_cast<float>(launchForce.getStoredValue());
}

void WhirlaPhysics::processVoice(const ModulationSourceData* data, WhirlaPhysicsSubRateParams& block)
{
    // While paused, a structural change may be altering the parameters' children that readSettings
    // depends on. Returning before any read leaves the block as the last run left it, and no
    // trigger crossing is tested.
    if (isPaused())
        return;
    WhirlaPhysicsSettings settings;
    readSettings(data, settings);
    // The crossing is tested against the same data as the settings, and the flag travels with
    // them, so a launch in this block uses this block's values.
    const bool launch = getTrigger().detectCrossings(data, block, laneZero)[0] != 0;
    block.processBlock(settings, launch);
}

// The lane mask is ignored because the work is always done for lane 0. The cast is unchecked: the
// caller must pass a block of the physics type.
void WhirlaPhysics::processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                                        const FourInts&)
{
    processVoice(data, static_cast<WhirlaPhysicsSubRateParams&>(block));
}

// Launches at once from freshly read settings, without waiting for processVoice to detect a
// crossing. The lane argument is unused since the settings come from lane 0.
void WhirlaPhysics::onTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int)
{
    WhirlaPhysicsSettings settings;
    readSettings(data, settings);
    static_cast<WhirlaPhysicsSubRateParams&>(block).launch(settings);
}

void WhirlaPhysics::handleMidiMessage(WhirlaPhysicsSubRateParams& block, uint8_t status, uint8_t controller,
                                      uint8_t value) const
{
    // The assignment is looked up for every message, so a changed system setting applies from the
    // next one. Without a context, protocol 0 is used.
    const Context* context = getContext();
    const int32_t protocol = context != nullptr ? context->getWhirlaPhysicsMidiProtocol() : 0;
    block.handleMidiMessage(protocol, status, controller, value);
}

// Needs no parameters, hence static: the values reach the block exactly as given.
void WhirlaPhysics::setPosition(WhirlaPhysicsSubRateParams& block, bool padPressed, float x, float y,
                                float velocityX, float velocityY)
{
    block.setPosition(padPressed, x, y, velocityX, velocityY);
}

// Runs the base handling for every child, then reacts further just when physics has been switched
// off.
void WhirlaPhysics::onParameterChanged(ServerObject* child)
{
    StorableServerObject::onParameterChanged(child);
    if (child != &enablePhysics || enablePhysics.isOn())
        return;
    EditTransactionFifoSet* fifos = getEditResources().editTransactionFifoSet;
    // The job looks at the block owner when it runs, not when it is queued, so an owner cleared in
    // between is skipped. It captures this modulator by pointer, which must therefore still exist
    // at that time.
    const auto recentre = [this] {
        if (blockOwner != nullptr)
            blockOwner->recentreActiveBlock();
    };
    // The recentre runs directly when there is no queue or the queue refuses the job, so the
    // request is not lost. A successful post must not be followed by a direct call, or the block
    // would recentre twice.
    if (fifos == nullptr || !fifos->post(this, recentre))
        recentre();
}

// --- Storage --------------------------------------------------------------------------------

const int32_t* WhirlaPhysics::getDatabaseTypes() const
{
    // The list is static so that the returned pointer stays valid, and the 0 after the type marks
    // its end, as no length is returned.
    static const int32_t types[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_WHIRLA_PHYSICS, 0};
    return types;
}

// Taking a mutable field creates it, so these values are present in the message even when they are
// 0 or false. A new parameter needs a line here and its counterpart in readFromMessage.
void WhirlaPhysics::writeToMessage(Message& message) const
{
    message.set_name(name.getStoredValue());
    ParameterBase::getFloatValueInto(tiltX, *message.mutable_tilt_x_percent());
    ParameterBase::getFloatValueInto(tiltY, *message.mutable_tilt_y_percent());
    ParameterBase::getFloatValueInto(gravityPointX, *message.mutable_gravity_point_x());
    ParameterBase::getFloatValueInto(gravityPointY, *message.mutable_gravity_point_y());
    ParameterBase::getFloatValueInto(inverseStrength, *message.mutable_inverse_gravity_point_strength_percent());
    ParameterBase::getIntValueInto(contour, *message.mutable_gravity_point_contour_table());
    ParameterBase::getFloatValueInto(friction, *message.mutable_friction_percent());
    ParameterBase::getFloatValueInto(edgeTop, *message.mutable_edge_reflection_top_percent());
    ParameterBase::getFloatValueInto(edgeBottom, *message.mutable_edge_reflection_bottom_percent());
    ParameterBase::getFloatValueInto(edgeLeft, *message.mutable_edge_reflection_left_percent());
    ParameterBase::getFloatValueInto(edgeRight, *message.mutable_edge_reflection_right_percent());
    ParameterBase::getBoolValueInto(removeWalls, *message.mutable_remove_walls());
    // The time parameter is stored under the frame rate field; the reader uses the same pairing.
    ParameterBase::getFloatValueInto(time, *message.mutable_frame_rate());
    ParameterBase::getFloatValueInto(launchX, *message.mutable_launch_cannon_point_x());
    ParameterBase::getFloatValueInto(launchY, *message.mutable_launch_cannon_point_y());
    ParameterBase::getFloatValueInto(launchDirection, *message.mutable_launch_cannon_direction_degrees());
    ParameterBase::getFloatValueInto(launchForce, *message.mutable_launch_cannon_gunpowder_percent());
    ParameterBase::getBoolValueInto(enablePhysics, *message.mutable_enable_physics());
    ParameterBase::getBoolValueInto(holdPosition, *message.mutable_hold_position());
    getDatabaseUuid(*message.mutable_copied_from_uuid());
    getTrigger().writeToMessage(*message.mutable_trigger());
    ParameterBase::getFloatValueInto(lagTime, *message.mutable_lag_time_seconds());
}

// Loading replaces the constructor's defaults even for fields the message lacks: a missing launch
// point X becomes 0, not 50.
void WhirlaPhysics::readFromMessage(const Message& message)
{
    name.setValue(ParameterValue(message.name()), Object::ChangedInternallyDirect);
    ParameterBase::setValueFromFloat(tiltX, message.tilt_x_percent());
    ParameterBase::setValueFromFloat(tiltY, message.tilt_y_percent());
    ParameterBase::setValueFromFloat(gravityPointX, message.gravity_point_x());
    ParameterBase::setValueFromFloat(gravityPointY, message.gravity_point_y());
    ParameterBase::setValueFromFloat(inverseStrength, message.inverse_gravity_point_strength_percent());
    ParameterBase::setValueFromInt(contour, message.gravity_point_contour_table());
    ParameterBase::setValueFromFloat(friction, message.friction_percent());
    ParameterBase::setValueFromFloat(edgeTop, message.edge_reflection_top_percent());
    ParameterBase::setValueFromFloat(edgeBottom, message.edge_reflection_bottom_percent());
    ParameterBase::setValueFromFloat(edgeLeft, message.edge_reflection_left_percent());
    ParameterBase::setValueFromFloat(edgeRight, message.edge_reflection_right_percent());
    ParameterBase::setValueFromBool(removeWalls, message.remove_walls());
    ParameterBase::setValueFromFloat(time, message.frame_rate());
    ParameterBase::setValueFromFloat(launchX, message.launch_cannon_point_x());
    ParameterBase::setValueFromFloat(launchY, message.launch_cannon_point_y());
    ParameterBase::setValueFromFloat(launchDirection, message.launch_cannon_direction_degrees());
    ParameterBase::setValueFromFloat(launchForce, message.launch_cannon_gunpowder_percent());
    ParameterBase::setValueFromBool(enablePhysics, message.enable_physics());
    ParameterBase::setValueFromBool(holdPosition, message.hold_position());
    // A uuid is exactly 16 bytes; anything else unbinds.
    setDatabaseUuid(message.copied_from_uuid());
    // An absent trigger leaves the trigger as it is.
    if (&message != &Message::default_instance() && message.has_trigger())
        getTrigger().readFromMessage(message.trigger());
    // readSettings delivers this parameter as milliseconds, while the message field is named in
    // seconds, so it must go through the float conversion and not be copied as a stored integer.
    ParameterBase::setValueFromFloat(lagTime, message.lag_time_seconds());
}

} // namespace Calypter
