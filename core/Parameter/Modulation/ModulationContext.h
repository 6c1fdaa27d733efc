#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Calypter
{

class Context;
class FilteredModulationSourceParameterDescriptor;
class ModulationMatrix;
class ModulationSource;
class ModulationSourceParameterDescriptor;
class ModulationTargetParameterDescriptor;
class ServerObject;

/** The modulation scope of a performance, program, track, patch or voice: it
    provides the sources of its own id range, finds the others through its
    parent contexts, and owns the "Modulation Matrix" that lists the
    modulation routings visible in it, the descriptor of its source selectors
    (with five filtered by source category) and that of its target selectors.

    Objects reach their scope through ServerObject::getModulationScope (the
    owner answers its context, the others ask their parent). Contexts are
    built, re-parented and destroyed on the edit side; the source look-ups
    are also made on the engine's threads and only read.
*/
class ModulationContext
{
public:
    static constexpr int32_t defaultMaxSourceId = 969;
    static constexpr int32_t numFilteredDescriptors = 5;

    /** Builds the matrix and the descriptors, named sourceDescriptorName and
        targetDescriptorName (not copied: static texts), and binds the source
        descriptors to this context, so that they follow the parent's source
        descriptor. parent is not owned (null for a top context). */
    ModulationContext(Context* engineContext, ModulationContext* parent, const char* sourceDescriptorName,
                      const char* targetDescriptorName);
    /** Destroys the filtered descriptors, the target descriptor, the source
        descriptor and the matrix, in this order. */
    virtual ~ModulationContext();

    ModulationContext(const ModulationContext&) = delete;
    ModulationContext& operator=(const ModulationContext&) = delete;

    /** The engine context given at construction. */
    virtual Context* getContext() const;
    /** The server object that owns this context; target paths are shown below it. */
    virtual ServerObject* getOwnerObject() const = 0;
    virtual bool isVoiceContext() const;
    /** The highest source id of the scope; 969 here. */
    virtual int32_t getMaxSourceId() const;
    /** The source of an id that this context itself provides; null by default. */
    virtual ModulationSource* findLocalSource(int32_t sourceId) const;

    ModulationContext* getParentContext() const { return parent.load(); }
    /** The root object of the scope: the owner object. */
    ServerObject* getRootObject() const { return getOwnerObject(); }
    ModulationMatrix& getModulationMatrix() const { return *matrix; }
    ModulationSourceParameterDescriptor& getSourceDescriptor() const { return *sourceDescriptor; }
    /** The source descriptor restricted to a category, 0 to 4. */
    FilteredModulationSourceParameterDescriptor& getFilteredSourceDescriptor(int32_t category) const;
    ModulationTargetParameterDescriptor& getTargetDescriptor() const { return *targetDescriptor; }

    /** Makes newParent (not owned, may be null) the parent: the pointer
        changes between two processing blocks (through the owner's edit
        path), then the source descriptors follow the new parent's. */
    void setParentContext(ModulationContext* newParent);
    /** The source descriptor and the five filtered ones announce a change of the source list. */
    void refreshSourceDescriptors();
    /** Removes every row of the matrix (internal change): before the owner
        goes and before it reads a stored message. Edit side. */
    void clearModulationMatrix();

    /** The source of an id: a built-in source for the ids 0 to 258 and 312 to
        316 (null for 5); else the source of the first context, from this one
        up the parents, that provides it; null for ids nobody provides. */
    static ModulationSource* findSourceById(const ModulationContext* context, int32_t sourceId);
    /** findSourceById without creating a built-in singleton that does not
        exist yet (such an id gives null): the engine threads' look-up. */
    static ModulationSource* findExistingSourceById(const ModulationContext* context, int32_t sourceId);
    /** findSourceById from this context, except that 0 ("Off") gives null. */
    ModulationSource* findModulationSource(int32_t sourceId) const;
    /** The object that provides the source of an id (a modulator), as
        findSourceById resolves it; null when the id does not resolve or the
        source names no object (built-in sources, macros). */
    static ServerObject* findSourceObject(const ModulationContext* context, int32_t sourceId);
    /** The first context, from this one up the parents, that provides the id itself; or null. */
    const ModulationContext* findSourceContext(int32_t sourceId) const;

private:
    Context* const context;
    std::atomic<ModulationContext*> parent;
    const std::unique_ptr<ModulationMatrix> matrix;
    std::unique_ptr<ModulationSourceParameterDescriptor> sourceDescriptor;
    std::unique_ptr<ModulationTargetParameterDescriptor> targetDescriptor;
    std::array<std::unique_ptr<FilteredModulationSourceParameterDescriptor>, numFilteredDescriptors>
        filteredDescriptors;
};

} // namespace Calypter
