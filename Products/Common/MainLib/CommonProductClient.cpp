/*
 * Wraps the product service's remote calls in plain methods. Each one fills a request, passes the
 * matching stub method to call with the current request timeout, and reads the response once call
 * has returned. Methods that fetch data into the caller's variables write them only after the
 * reply has passed its checks, so a failure leaves the old values in place. The commands without a
 * return value drop the status of the call.
 */
#include "CommonProductClient.h"

#include "Products/Common/MainLib/CommonProductMessages.rpcz.h"

namespace Calypter
{
namespace CommonProduct
{

namespace pb = ZarvProtocolMessage::CommonProduct;
using Stub = pb::ProductService_Stub;

namespace
{
// Leaves masterDurationPercentComplete alone, because that value comes from the response as a
// whole and not from a lane.
void copyLane(const pb::GetPatchSequencerLaneStatusResponse::LaneStatus& lane, CommonProductClient::LaneStatus& record)
{
    record.numSteps = lane.num_steps();
    record.currentStep = lane.current_step();
    record.currentSeqControlStep = lane.current_seq_control_step();
    record.startStep = lane.start_step();
    record.endStep = lane.end_step();
    record.loopStartStep = lane.loop_start_step();
    record.loopEndStep = lane.loop_end_step();
}
} // namespace

CommonProductClient::CommonProductClient(const Timing& timing) : VKMClient(timing)
{
}

CommonProductClient::~CommonProductClient()
{
    // Ends the "Client" thread while this part is still whole.
    disconnect();
}

// Puts the product service's stub on the connection; the calls below name their remote methods
// through this same Stub type.
void CommonProductClient::recreateStub(ClientConnection& connection)
{
    connection.addStub<Stub>();
}

void CommonProductClient::showPopupMessage(const std::string& text, int32_t timeMs)
{
    pb::ShowPopupMessageRequest request;
    request.set_text(text.c_str()); // up to the first NUL
    request.set_time_ms(timeMs);
    pb::ShowPopupMessageResponse response;
    call(&Stub::ShowPopupMessage, request, response, getRequestTimeoutMs());
}

// Both flags are sent every time, so a call with prevent off still carries alsoStealVoices as
// given.
void CommonProductClient::preventActivity(bool prevent, bool alsoStealVoices)
{
    pb::PreventActivityRequest request;
    request.set_prevent(prevent);
    request.set_also_steal_voices(alsoStealVoices);
    pb::PreventActivityResponse response;
    call(&Stub::PreventActivity, request, response, getRequestTimeoutMs());
}

// The status is dropped, so the caller cannot learn from here whether the request got through.
void CommonProductClient::reboot()
{
    pb::RebootRequest request;
    pb::RebootResponse response;
    call(&Stub::Reboot, request, response, getRequestTimeoutMs());
}

// Fills the value lanes from the repeated field and the master and timing lanes from fields of
// their own. False means that status was not touched.
bool CommonProductClient::getPatchSequencerLaneStatus(SequencerStatus& status, int32_t layerIndex, bool findNewest)
{
    pb::GetPatchSequencerLaneStatusRequest request;
    request.set_layer_index(layerIndex);
    request.set_find_newest(findNewest);
    pb::GetPatchSequencerLaneStatusResponse response;
    // The status is tested first, so a failed call's response is not examined. The lane count must
    // match exactly: the loop below reads a fixed number of entries, and a reply with fewer or
    // more is refused before anything is copied.
    if (!call(&Stub::GetPatchSequencerLaneStatus, request, response, getRequestTimeoutMs()).isOk()
        || response.value_lane_status_size() != SequencerStatus::numValueLanes)
        return false;
    for (int i = 0; i < SequencerStatus::numValueLanes; ++i)
        copyLane(response.value_lane_status(i), status.lanes[i]);
    copyLane(response.master_lane_status(), status.lanes[SequencerStatus::masterLane]);
    copyLane(response.timing_lane_status(), status.lanes[SequencerStatus::timingLane]);
    // Set for the master lane only; in the other lanes this field keeps whatever the caller had
    // there.
    status.lanes[SequencerStatus::masterLane].masterDurationPercentComplete =
        response.master_duration_percent_complete();
    return true;
}

bool CommonProductClient::getWhirlaPhysicsPosition(PhysicsPosition& position)
{
    pb::GetWhirlaPhysicsPositionRequest request;
    pb::GetWhirlaPhysicsPositionResponse response;
    if (!call(&Stub::GetWhirlaPhysicsPosition, request, response, getRequestTimeoutMs()).isOk())
        return false;
    position.physicsEnabled = response.physics_enabled();
    position.positionX = response.position_x();
    position.positionY = response.position_y();
    position.gravityPointPositionX = response.gravity_point_position_x();
    position.gravityPointPositionY = response.gravity_point_position_y();
    position.inverseGravityPointStrength = response.inverse_gravity_point_strength();
    return true;
}

// True means that the call succeeded; the response itself is not looked at.
bool CommonProductClient::setWhirlaPhysicsPosition(bool padPressed, float x, float y, float velocityX, float velocityY)
{
    pb::SetWhirlaPhysicsPositionRequest request;
    request.set_pad_pressed(padPressed);
    request.set_position_x(x);
    request.set_position_y(y);
    request.set_velocity_x(velocityX);
    request.set_velocity_y(velocityY);
    pb::SetWhirlaPhysicsPositionResponse response;
    return call(&Stub::SetWhirlaPhysicsPosition, request, response, getRequestTimeoutMs()).isOk();
}

// The parameter is a reference to an array of exactly numEqBands elements, so an array of another
// size or a bare pointer does not compile.
bool CommonProductClient::getMasterEQCoeffs(EqBand (&bands)[numEqBands])
{
    pb::GetMasterEQCoeffsRequest request;
    pb::GetMasterEQCoeffsResponse response;
    // Extra bands are accepted and ignored, unlike the exact match asked of the sequencer lanes.
    // Too few would make the loop read past the end of the reply.
    if (!call(&Stub::GetMasterEQCoeffs, request, response, getRequestTimeoutMs()).isOk()
        || response.band_size() < numEqBands)
        return false;
    for (int i = 0; i < numEqBands; ++i)
    {
        const auto& band = response.band(i);
        bands[i].b0 = band.b0();
        bands[i].b1 = band.b1();
        bands[i].b2 = band.b2();
        bands[i].a1 = band.a1();
        bands[i].a2 = band.a2();
    }
    return true;
}

bool CommonProductClient::selectLayer(int32_t layerIndex)
{
    pb::SelectLayerRequest request;
    request.set_layer_index(layerIndex);
    pb::SelectLayerResponse response;
    return call(&Stub::SelectLayer, request, response, getRequestTimeoutMs()).isOk();
}

// On failure layerIndex keeps its earlier value, so check the result before using it.
bool CommonProductClient::getSelectedLayer(int32_t& layerIndex)
{
    pb::GetSelectedLayerRequest request;
    pb::GetSelectedLayerResponse response;
    if (!call(&Stub::GetSelectedLayer, request, response, getRequestTimeoutMs()).isOk())
        return false;
    layerIndex = response.layer_index();
    return true;
}

// A failed call also gives 0, which the caller cannot tell from a reported size of 0.
int32_t CommonProductClient::getUserSampleBankMemory()
{
    pb::GetUserSampleBankMemoryRequest request;
    pb::GetUserSampleBankMemoryResponse response;
    if (!call(&Stub::GetUserSampleBankMemory, request, response, getRequestTimeoutMs()).isOk())
        return 0;
    return response.memory_bytes();
}

// Sends the scope and the percentages as given, with no range check here. The overload taking a
// target number ends up in this one.
bool CommonProductClient::randomize(int32_t layerIndex, Scope scope, int32_t scopeIndex,
                                    float fxModKnobValuesScalePercent, float modulationIntensitiesScalePercent,
                                    bool randomizeFxEnables, float speedScalePercent)
{
    pb::RandomizeRequest request;
    request.set_layer_index(layerIndex);
    request.set_scope(scope);
    request.set_scope_index(scopeIndex);
    request.set_fx_mod_knob_values_scale_percent(fxModKnobValuesScalePercent);
    request.set_modulation_intensities_scale_percent(modulationIntensitiesScalePercent);
    request.set_randomize_fx_enables(randomizeFxEnables);
    request.set_speed_scale_percent(speedScalePercent);
    pb::RandomizeResponse response;
    return call(&Stub::Randomize, request, response, getRequestTimeoutMs()).isOk();
}

// Translates a target number into a scope. Targets 6, 7 and 8 share the effect scope and give the
// indices 0, 1 and 2. Numbers without a case, such as 0, 9 or 13, fall back to the whole
// performance.
CommonProductClient::Scope CommonProductClient::getRandomizeScope(int32_t target, int32_t& scopeIndex) const
{
    // Set before the switch, so that scopes without an index send 0 and not a leftover from the
    // caller.
    scopeIndex = 0;
    switch (target)
    {
    case 1: return pb::RandomizeRequest::SCOPE_PROGRAM_SELECT;
    case 2: return pb::RandomizeRequest::SCOPE_PROGRAM_SELECT_AND_EFFECTS;
    case 3: return pb::RandomizeRequest::SCOPE_PERFORMANCE_MOD_KNOBS;
    case 4: return pb::RandomizeRequest::SCOPE_ARPEGGIATOR;
    case 5: return pb::RandomizeRequest::SCOPE_ALL_EFFECTS;
    case 6:
    case 7:
    case 8:
        scopeIndex = target - 6;
        return pb::RandomizeRequest::SCOPE_EFFECT;
    case 10: return pb::RandomizeRequest::SCOPE_FILTER;
    case 11: return pb::RandomizeRequest::SCOPE_PITCH;
    case 12: return pb::RandomizeRequest::SCOPE_AMP;
    default: return pb::RandomizeRequest::SCOPE_PERFORMANCE;
    }
}

// Mind the argument order: the target comes first here, while the other overload starts with the
// layer index. The request is made on the calling thread, which waits for it to finish.
void CommonProductClient::randomize(int32_t target, int32_t layerIndex, float fxModKnobValuesScalePercent,
                                    float modulationIntensitiesScalePercent, bool randomizeFxEnables,
                                    float speedScalePercent, std::function<void()> done)
{
    int32_t scopeIndex = 0;
    const Scope scope = getRandomizeScope(target, scopeIndex);
    randomize(layerIndex, scope, scopeIndex, fxModKnobValuesScalePercent, modulationIntensitiesScalePercent,
              randomizeFxEnables, speedScalePercent);
    // Runs on the calling thread after the request has returned, whether or not it succeeded,
    // since the result is dropped above. The test is needed because calling an empty std::function
    // throws.
    if (done)
        done();
}

} // namespace CommonProduct
} // namespace Calypter
