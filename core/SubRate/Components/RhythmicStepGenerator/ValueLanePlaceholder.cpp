/*
 * Keeps a lane's stored protobuf member as serialised bytes and shows it to the sequencer as a
 * list of plain steps. One table, withMember, matches a lane type with the accessors of its
 * message member, and construction, reading and writing all go through it. Reading replaces the
 * bytes and then fits the number of steps to them; writing parses the bytes back into the message,
 * whatever the step list looks like.
 */
#include "SubRate/Components/RhythmicStepGenerator/ValueLanePlaceholder.h"

#include <algorithm>
#include <memory>

namespace Calypter
{
namespace
{

using LaneMessage = ZarvProtocolMessage::RhythmicStepGeneratorLane;

/** The stored member of a lane type: whether the message holds it, the
    member itself (its default when absent) and its writable form. */
template <class M>
struct Member
{
    bool (LaneMessage::*has)() const;
    const M& (LaneMessage::*get)() const;
    M* (LaneMessage::*mutableOf)();
};

// Returns the step count as stored, without a limit. A protobuf getter yields the default member
// when the field is unset, so this also works on an empty message.
template <class M>
int readInto(const LaneMessage& message, const Member<M>& member, std::string& bytes)
{
    const M& stored = (message.*member.get)();
    bytes = stored.SerializeAsString();
    return stored.steps_size();
}

// Fetching the mutable form selects this member in the message's one-of, and ParseFromString
// clears it before filling it, so earlier content does not mix in.
template <class M>
void writeFrom(LaneMessage& message, const Member<M>& member, const std::string& bytes)
{
    (message.*member.mutableOf)()->ParseFromString(bytes);
}

/** Calls operation with the member of the type; false for types without one. */
template <class Operation>
bool withMember(int32_t type, Operation&& operation)
{
    // A new lane type with a stored member needs a row here; without one the operation is not
    // called, and nothing is read or written for it.
    switch (type)
    {
    case 3: operation(Member<ZarvProtocolMessage::XR9Lane>{&LaneMessage::has_xr9, &LaneMessage::xr9, &LaneMessage::mutable_xr9}); return true;
    case 4: operation(Member<ZarvProtocolMessage::PitchLane>{&LaneMessage::has_pitch, &LaneMessage::pitch, &LaneMessage::mutable_pitch}); return true;
    case 5: operation(Member<ZarvProtocolMessage::StepSeqLane>{&LaneMessage::has_step_seq, &LaneMessage::step_seq, &LaneMessage::mutable_step_seq}); return true;
    case 6: operation(Member<ZarvProtocolMessage::VectorEGLane>{&LaneMessage::has_vector_eg, &LaneMessage::vector_eg, &LaneMessage::mutable_vector_eg}); return true;
    case 7: operation(Member<ZarvProtocolMessage::VolumeLane>{&LaneMessage::has_volume, &LaneMessage::volume, &LaneMessage::mutable_volume}); return true;
    case 8: operation(Member<ZarvProtocolMessage::PulseWidthLane>{&LaneMessage::has_pulse_width, &LaneMessage::pulse_width, &LaneMessage::mutable_pulse_width}); return true;
    case 9: operation(Member<ZarvProtocolMessage::ShapeLane>{&LaneMessage::has_shape, &LaneMessage::shape, &LaneMessage::mutable_shape}); return true;
    case 10: operation(Member<ZarvProtocolMessage::FixedModPitchLane>{&LaneMessage::has_fixed_mod_pitch, &LaneMessage::fixed_mod_pitch, &LaneMessage::mutable_fixed_mod_pitch}); return true;
    case 11: operation(Member<ZarvProtocolMessage::FixedModStepSeqLane>{&LaneMessage::has_fixed_mod_step_seq, &LaneMessage::fixed_mod_step_seq, &LaneMessage::mutable_fixed_mod_step_seq}); return true;
    case 12: operation(Member<ZarvProtocolMessage::FixedModQuoxSeqLane>{&LaneMessage::has_fixed_mod_quox_seq, &LaneMessage::fixed_mod_quox_seq, &LaneMessage::mutable_fixed_mod_quox_seq}); return true;
    case 13: operation(Member<ZarvProtocolMessage::FixedModQuoxPitchLane>{&LaneMessage::has_fixed_mod_quox_pitch, &LaneMessage::fixed_mod_quox_pitch, &LaneMessage::mutable_fixed_mod_quox_pitch}); return true;
    default: return false;
    }
}

} // namespace

// ValueLaneFactory::create names the typed lanes from this table as well, so a changed text
// reaches them too. Type 7 gets its name from the default.
const char* ValueLanePlaceholder::objectNameOfType(int32_t type)
{
    switch (type)
    {
    case 3: return "Sample Lane";
    case 4: return "Pitch Lane";
    case 5: return "Step Seq Lane";
    case 6: return "Vector EG Lane";
    case 8: return "Gate Lane";
    case 9: return "Shape Lane";
    case 10: return "Fixed Mod Pitch Lane";
    case 11: return "Fixed Mod Step Seq Lane";
    case 12: return "Fixed Mod Quox Seq Lane";
    case 13: return "Fixed Mod Pitch Quox Lane";
    default: return "Volume Lane";
    }
}

ValueLanePlaceholder::ValueLanePlaceholder(const std::string& name, int laneIndex, bool loopRangeOnly, int32_t type)
    : RhythmicStepGeneratorLaneWithStepList(
          name, std::make_unique<SequenceControl>("Sequence Control", laneIndex, false, loopRangeOnly), "Steps"),
      laneType(type)
{
    // List and control are linked both ways before any step is created, so the list already has
    // its control when the insert callback runs.
    getSequenceControl()->setStepList(&getStepListObject(), &getStepListObject());
    getStepListObject().setSequenceControl(getSequenceControl());
    appendChild(getSequenceControl());
    // Starts from the type's default member, taken from an empty message. Types without a member
    // skip this and keep empty bytes and no steps.
    withMember(laneType, [this](const auto& kind) {
        LaneMessage empty;
        resizeSteps(readInto(empty, kind, member));
    });
}

// The sequence control was handed to the base class in a unique_ptr and is also a child, so the
// children are detached here rather than deleted.
ValueLanePlaceholder::~ValueLanePlaceholder()
{
    removeChildren(0, getNumChildren(), false);
}

// Limits the count to 0 to 64 and changes only the end of the list, so lower steps keep their
// objects: from 10 to 4 it deletes six from index 4. With 70 stored steps the list gets 64, while
// the bytes still hold all 70.
void ValueLanePlaceholder::resizeSteps(int count)
{
    PlaceholderStepList& steps = getStepListObject();
    const int wanted = std::min(std::max(count, 0), PlaceholderStepList::maxSteps);
    if (steps.getNumChildren() > wanted)
        steps.deleteChildren(wanted, steps.getNumChildren() - wanted, Object::ChangedInternallyDirect);
    else if (steps.getNumChildren() < wanted)
        steps.createChildren(steps.getNumChildren(), wanted - steps.getNumChildren(), Object::ChangedInternallyDirect);
}

void ValueLanePlaceholder::writeMember(LaneMessage& message) const
{
    withMember(laneType, [&](const auto& kind) { writeFrom(message, kind, member); });
}

void ValueLanePlaceholder::readMember(const LaneMessage& message)
{
    withMember(laneType, [&](const auto& kind) {
        // If the message holds another member or none, the empty message supplies the default,
        // which replaces the old bytes and removes the old steps. It may be a local because
        // readInto copies what it needs.
        LaneMessage none;
        resizeSteps(readInto((message.*kind.has)() ? message : none, kind, member));
    });
}

} // namespace Calypter
