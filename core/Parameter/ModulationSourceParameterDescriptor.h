#pragma once

#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"

#include <atomic>

namespace Calypter
{

class ModulationContext;
class ModulationSource;

/** The descriptor of the modulation source selectors of one modulation
    context: the source ids of the context's scope (0 to its highest source
    id) as a list of source names in five value groups, stored as the wire's
    source types.

    A context owns one and binds it (setModulationContext); the descriptor
    then listens to the parent context's source descriptor and passes each
    change on to its own listeners, so a change of a performance's sources
    reaches every program, patch and voice below it. Either descriptor may be
    destroyed first: a descriptor forgets a parent descriptor that tells it of
    its deletion.

    Binding, moving and destruction happen on the edit side (where the
    contexts are built); the answers may be asked on any thread.
*/
class ModulationSourceParameterDescriptor : public IntParameterDescriptor, public ParameterDescriptor::Listener
{
public:
    static constexpr int32_t numValueGroups = 5;
    static constexpr int32_t maxTextLength = 32;

    /** Source ids to wire types and back (the first output of a type). */
    class StorageConverter : public ParameterStorageConverter
    {
    public:
        ParameterValue convertValueToStorage(const ParameterDescriptor* descriptor,
                                             const ParameterValue& value) const override;
        ParameterValue convertValueFromStorage(const ParameterDescriptor* descriptor,
                                               const ParameterValue& stored) const override;

        static const StorageConverter& getSharedInstance();
    };

    /** name is not copied (a static text); no context until setModulationContext. */
    explicit ModulationSourceParameterDescriptor(const char* name);
    /** Leaves the parent's source descriptor first. */
    ~ModulationSourceParameterDescriptor() override;

    /** Stores the context (not owned) and listens to its parent context's
        source descriptor, leaving any descriptor it listened to before. */
    void setModulationContext(ModulationContext* context);
    /** Listens to newParent's source descriptor instead of oldParent's (either may be null). */
    void moveListener(ModulationContext* oldParent, ModulationContext* newParent);

    ModulationContext* getModulationContext() const { return context.load(); }
    /** The parent's source descriptor this one listens to, or null. */
    ParameterDescriptor* getParentSourceDescriptor() const { return parentDescriptor.load(); }

    ParameterType getType() const override { return TypeStringList; }
    int32_t getMinIntValue() const override { return 0; }
    /** The context's highest source id (969 without a context). */
    int32_t getMaxIntValue() const override;
    bool isContinuous() const override { return false; }
    /** Ids 4, 271 to 311, 317 to 445, and those below 0 or above 457 only
        while the context resolves them; the others always; non-integers too. */
    bool isValidValue(const ParameterValue& value) const override;
    /** The resolved source's name for the id; "Unused" for an id that resolves to nothing. */
    std::string convertValueToText(const ParameterValue& value) const override;
    int32_t getMaxTextLength() const override { return maxTextLength; }
    int32_t getValueGroup(const ParameterValue& value) const override;
    int32_t getNumValueGroups() const override { return numValueGroups; }
    const char* getValueGroupName(int32_t index) const override;
    /** The object that provides the resolved source; null when none. */
    Object* getModulationSourceObject(int32_t sourceId) const override;

    /** The parent's source descriptor changed: tell this one's listeners. */
    void parameterDescriptorChanged(ParameterDescriptor* descriptor) override;
    /** The parent's source descriptor is going: forget it. */
    void parameterDescriptorDeleted(ParameterDescriptor* descriptor) override;

protected:
    /** The source the context resolves the id to (built-in sources without a context); null when none. */
    ModulationSource* resolve(int32_t sourceId) const;

private:
    /** Leaves the descriptor listened to so far and listens to parent (may be null). */
    void listenTo(ParameterDescriptor* parent);

    std::atomic<ModulationContext*> context{nullptr};
    // Kept as the base part: it is compared while that descriptor is being destroyed.
    std::atomic<ParameterDescriptor*> parentDescriptor{nullptr};
};

} // namespace Calypter
