#pragma once

#include <cstdint>
#include <memory>

namespace Calypter
{

class Context;
class ModulationMatrix;
class ModulationSource;
class ServerObject;

/** The modulation scope of a performance, program, track, patch or voice: it
    provides the sources of its own id range, finds the others through its
    parent contexts, and owns the "Modulation Matrix" that lists the
    modulation routings visible in it.

    Objects reach their scope through ServerObject::getModulationScope (the
    owner answers its context, the others ask their parent). Contexts are
    built and changed on the edit side; findModulationSource is also called
    on the engine's threads and only reads.
*/
class ModulationContext
{
public:
    static constexpr int32_t defaultMaxSourceId = 969;

    /** parent is not owned and must outlive this context (null for a top context). */
    ModulationContext(Context* engineContext, ModulationContext* parent);
    virtual ~ModulationContext();

    ModulationContext(const ModulationContext&) = delete;
    ModulationContext& operator=(const ModulationContext&) = delete;

    /** The engine context given at construction. */
    virtual Context* getContext() const;
    /** The server object that owns this context. */
    virtual ServerObject* getOwnerObject() const = 0;
    virtual bool isVoiceContext() const;
    virtual int32_t getMaxSourceId() const;
    /** The source of an id that this context itself provides; null by default. */
    virtual ModulationSource* findLocalSource(int32_t sourceId) const;

    ModulationContext* getParentContext() const { return parent; }
    ModulationMatrix& getModulationMatrix() const { return *matrix; }

    /** The source of an id: this context's own, else that of the first parent
        context that provides it; null for 0 and for ids nobody provides. */
    ModulationSource* findModulationSource(int32_t sourceId) const;

private:
    Context* const context;
    ModulationContext* const parent;
    const std::unique_ptr<ModulationMatrix> matrix;
};

} // namespace Calypter
