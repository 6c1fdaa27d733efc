#pragma once

namespace Calypter
{

class Context;

/** The one product of an instrument process, asked for per-product behaviour.
    The constructor installs the object as instance(), the destructor removes
    it; shared code tests instance() for null. */
class ProductBase
{
public:
    ProductBase();
    virtual ~ProductBase();

    ProductBase(const ProductBase&) = delete;
    ProductBase& operator=(const ProductBase&) = delete;

    /** The installed product, or null. */
    static ProductBase* instance();

    /** Part of the engine's global one-time set-up (under the context manager's mutex). */
    virtual void initialiseGlobals() = 0;
    /** Called when the last context is removed, before the shut-down singletons go. */
    virtual void releaseGlobals();
    /** Called at the end of a context's construction. */
    virtual void contextCreated(Context& context);
    /** Whether value changes of change type 1 go to the engine's parameter smoother. */
    virtual bool queuesParameterChanges() const;
};

} // namespace Calypter
