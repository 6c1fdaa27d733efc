#pragma once

#include <cstdint>
#include <memory>

namespace Calypter
{

class Context;
class Performance;
class Program;
class ServerObject;

/** The product's hooks into performances and programs. */
class ProductPerformances
{
public:
    virtual ~ProductPerformances() = default;

    /** A performance became the sounding one; nothing by default. */
    virtual void performanceActivated(Performance&) {}
    /** The product's own object of a new performance, its last child; it
        stores itself through its buffer operations. Null (none) by default. */
    virtual std::unique_ptr<ServerObject> createPerformanceExtension(Performance& performance, Context& context);
    /** A performance has been read from its stored form; nothing by default. */
    virtual void performanceRead(Performance&) {}
    /** A track loaded a program; nothing by default. */
    virtual void programLoaded(Program&) {}
    /** Before and after a performance's program at index is refreshed from
        the library; nothing by default. */
    virtual void willUpdateProgram(Performance&, int32_t, Program&) {}
    virtual void didUpdateProgram(Performance&, int32_t, Program&) {}
    /** Under the context's write lock, sets "Select" of the server's
        "Current Performance" to the row id that the system preferences keep
        as the last selected performance, without undo. Nothing without a
        server selection or system preferences. */
    virtual void recallCurrentPerformanceSelection(Context& context) = 0;
};

} // namespace Calypter
