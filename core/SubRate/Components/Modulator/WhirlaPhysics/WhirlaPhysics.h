#pragma once

#include "Object/DatabaseBoundObject.h"
#include "Object/StorableServerObject.h"
#include "Object/SubratePauser.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Parameter/StringParameter.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.pb.h"
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysicsSubRateParams.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

/** The performance's X/Y physics modulator ("Whirla Physics"): a ball in a
    square field under tilt, friction and a gravity point, bouncing off or
    passing through the walls, launched by its trigger and held or thrown
    from outside (MIDI controllers, position requests). Its outputs X, Y, R
    and Theta are the performance's physics sources. Stored as one
    ZarvProtocolMessage::WhirlaPhysics, and in the sound library as a record
    of its own (data type 18).

    Settings change on the edit side; processVoice, handleMidiMessage and
    the launch run on the engine's processing side for the owner's block and
    neither allocate nor lock. A structural change pauses the processing. */
class WhirlaPhysics
    : public StorableServerObject<ZarvProtocolMessage::WhirlaPhysics,
                                  DatabaseBoundObject<ModulatorWithTriggerBase<WhirlaPhysicsSubRateParams>>, 0>
{
public:
    using Message = ZarvProtocolMessage::WhirlaPhysics;

    /** The owner of the running block, for the recentre job. */
    class BlockOwner
    {
    public:
        virtual ~BlockOwner() = default;
        /** The block of the current sound while the owner is active; else null. */
        virtual WhirlaPhysicsSubRateParams* getActivePhysicsBlock() = 0;
        /** The recentre job: the active block recentres here; an owner whose
            block runs on another thread hands the recentre over to it. */
        virtual void recentreActiveBlock()
        {
            if (WhirlaPhysicsSubRateParams* block = getActivePhysicsBlock())
                block->recentre();
        }
    };

    /** owner: the trigger's scope (the performance); enablePhysics: the
        default of "Enable Physics" (whether the product offers physics). */
    WhirlaPhysics(ServerObject* owner, int32_t tickDivider, bool enablePhysics);
    ~WhirlaPhysics() override;

    void setBlockOwner(BlockOwner* newOwner) { blockOwner = newOwner; }

    std::string getTypeName() const override { return "Whirla Physics"; }
    int32_t getSourceCategory() const override { return 2; }
    int32_t getFixedCost() const override { return 1300; }
    bool hasOutput(int32_t outputIndex) const override { return outputIndex >= 0 && outputIndex < 4; }
    /** " X", " Y", " R", " Theta". */
    std::string getOutputName(int32_t outputIndex) const override;

    /** One block (lane 0 of data): settings, trigger, simulation, outputs. */
    void processVoice(const ModulationSourceData* data, WhirlaPhysicsSubRateParams& block);
    void processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                             const FourInts& laneMask) override;
    /** The launch. */
    void onTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override;
    /** One MIDI message under the system's "Whirla Physics CC Assignment". */
    void handleMidiMessage(WhirlaPhysicsSubRateParams& block, uint8_t status, uint8_t controller,
                           uint8_t value) const;
    /** The ball placed from outside (positions 0..1, velocities in request units). */
    static void setPosition(WhirlaPhysicsSubRateParams& block, bool padPressed, float x, float y, float velocityX,
                            float velocityY);
    /** The settings of lane 0 of data, in their own units. */
    void readSettings(const ModulationSourceData* data, WhirlaPhysicsSettings& settings) const;

    /** DATA_TYPE_WHIRLA_PHYSICS. */
    const int32_t* getDatabaseTypes() const override;
    void writeToMessage(Message& message) const override;
    /** An absent field reads as its empty message: 0 or false; an absent
        trigger leaves the trigger unchanged. */
    void readFromMessage(const Message& message) override;

    /** A changed "Name" goes to the library record; "Enable Physics" turned
        off queues the recentre of the owner's block. */
    void onParameterChanged(ServerObject* child) override;

    /** Runs a change that alters what the sub-rate side reads, paused. */
    void runStructuralChange(const std::function<void()>& change) { pauser.performEdit(change); }
    /** Structural edits below it (a modulation added or undone) run under
        its own pause, not through the performance's edit gate. */
    void runEdit(const Job& job) override { runStructuralChange(job); }
    /** Safe while its pause is in place. */
    bool canModifyDirectly() const override { return pauser.getPauseCount() > 0 || ServerObject::canModifyDirectly(); }
    /** The pause depth that SubratePauser keeps. */
    void adjustEditDepth(int32_t delta) override { pauseDepth.fetch_add(delta); }
    bool isPaused() const { return pauseDepth.load() > 0; }

    BoolParameter& getEnablePhysics() { return enablePhysics; }
    BoolParameter& getHoldPosition() { return holdPosition; }
    BoolParameter& getRemoveWalls() { return removeWalls; }
    IntParameter& getTime() { return time; }
    IntParameter& getLagTime() { return lagTime; }
    IntParameter& getLaunchDirection() { return launchDirection; }
    IntParameter& getLaunchForce() { return launchForce; }
    StringParameter& getNameParameter() { return name; }
    /** The 16 bytes of the copied-from uuid; empty when none. */
    std::string getCopiedFromUuid() const
    {
        std::string bytes;
        getDatabaseUuid(bytes);
        return bytes;
    }

private:
    float unitsOf(const IntParameter& parameter, const ModulationSourceData* data) const;

    SubratePauser<WhirlaPhysics> pauser{*this};
    std::atomic<int32_t> pauseDepth{0};
    BlockOwner* blockOwner = nullptr;

    StringParameter name;
    IntParameter tiltX;
    IntParameter tiltY;
    IntParameter gravityPointX;
    IntParameter gravityPointY;
    IntParameter inverseStrength;
    IntParameter contour;
    IntParameter friction;
    IntParameter edgeTop;
    IntParameter edgeBottom;
    IntParameter edgeLeft;
    IntParameter edgeRight;
    BoolParameter removeWalls;
    IntParameter time;
    IntParameter launchX;
    IntParameter launchY;
    IntParameter launchDirection;
    IntParameter launchForce;
    BoolParameter enablePhysics;
    BoolParameter holdPosition;
    IntParameter lagTime;
};

} // namespace Calypter
