#pragma once

#include "Parameter/Modulation/ModulationSourceSelectorList.h"
#include "Parameter/ParameterBaseWithValue.h"

#include <atomic>
#include <cstdint>

namespace ZarvProtocolMessage
{
class ModulationSource;
}

namespace Calypter
{

class ModulationContext;
class ModulationSource;

/** An int parameter whose value picks a modulation source by id (0 = off).
    Ids from 318 on name one of four outputs of a source: the output index is
    (id - 318) mod 4.

    Setting the value resolves the id through the selector's modulation scope
    and caches the source (edit side); the selector then stands in that
    source's selector list. The engine's threads read the cache; an id that
    did not resolve when it was set (a source made later) is looked up
    directly, without creating anything, and one job on the engine's
    edit-transaction path fills the cache (requestResolve). Its descriptor
    converts ids to and from their stored type.
*/
class ModulationSourceSelector : public ParameterBaseWithValue<int>
{
public:
    static constexpr int32_t firstMultiOutputId = 318;
    static constexpr int32_t outputsPerSource = 4;

    /** Selects nothing (0); its descriptor is the shared source descriptor. */
    explicit ModulationSourceSelector(const std::string& name = std::string());
    /** Bound to context's source descriptor (filterIndex -1) or its filtered
        one of category filterIndex (0 to 4). */
    ModulationSourceSelector(const std::string& name, ModulationContext* context, int32_t filterIndex);
    /** Leaves the selector list of the cached source (a source without a
        list is not called: it may be gone already). */
    ~ModulationSourceSelector() override;

    /** Names a selector built without a name and binds it to context's
        descriptor of filterIndex (as the constructor above); the id is kept
        and resolved again. */
    void initDescriptor(const std::string& name, ModulationContext* context, int32_t filterIndex);
    int32_t getFilterIndex() const { return filterIndex; }

    /** The descriptor of every selector until a scope gives its own: ids 0 to
        969, stored as the wire's source types. */
    static ParameterDescriptor& getDefaultDescriptor();

    /** The output index of an id: (id - 318) mod 4 from 318 on, else 0. */
    static int32_t outputIndexOf(int32_t sourceId)
    {
        return sourceId >= firstMultiOutputId ? (sourceId - firstMultiOutputId) % outputsPerSource : 0;
    }

    int32_t getSourceId() const { return getStoredValue(); }
    int32_t getOutputIndex() const { return outputIndexOf(getSourceId()); }
    /** The selected source, or null when the id is 0 or does not resolve:
        the cached one, else a direct look-up that creates nothing. Any thread. */
    ModulationSource* findSource() const;
    /** The cached source ("Off" for id 0), or null. Any thread. */
    ModulationSource* getCachedSource() const { return cachedSource.load(std::memory_order_acquire); }

    /** Leaves the cached source's list, resolves the id again (the "Off"
        source for 0) and joins the new source's list. Edit side. */
    void resolveSource();
    /** Before an evaluation (engine threads): when nothing is cached but the
        id resolves now, posts one job to the edit-transaction path that
        resolves the selector (if it still exists and its cache is still
        empty). Never waits; a full queue lets a later call post again. */
    void requestResolve();
    /** Whether a resolve job is on its way. */
    bool isResolvePending() const { return resolvePending.load(std::memory_order_acquire) != 0; }
    /** The cached source is going away: forget it without notifying (the id stays). */
    void forgetSource();

    ModulationSourceSelectorList::Node& getListNode() { return listNode; }

    /** Stores the int of the value (0 for any other value). */
    void setValueFromVariant(const ParameterValue& value) override;
    bool isEngineValue() const override { return true; }

    /** type = the stored type of the id without its output, output_index = its output. */
    void writeToMessage(ZarvProtocolMessage::ModulationSource& message) const;
    /** id = the type's id plus output_index, or plus legacyOutputIndex when
        output_index is 0, for a four-output source (ids from 318; other ids
        take no output); a type without a source, or an output outside 0..3,
        gives 0 ("Off"). Set with change type 2; an id whose source does
        not exist yet is kept and resolves once it does. */
    void readFromMessage(const ZarvProtocolMessage::ModulationSource& message, int32_t legacyOutputIndex);

private:
    /** The context the selector resolves through: the one bound by
        initDescriptor, else its tree's modulation scope. */
    ModulationContext* getResolveContext() const;
    void bindDescriptor(ModulationContext* context);
    /** Empties the cache and leaves the list of the source that kept it. */
    void leaveCachedSource();

    ModulationContext* boundContext = nullptr;
    int32_t filterIndex = -1;
    std::atomic<ModulationSource*> cachedSource{nullptr};
    std::atomic<uint8_t> resolvePending{0};
    ModulationSourceSelectorList::Node listNode;
};

} // namespace Calypter
