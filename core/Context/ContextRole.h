#pragma once

#include <cstddef>

namespace Calypter
{

/** The keys of Context::get: one per role, the part of what the engine
    context holds that one kind of caller uses. A role is a struct of the
    area of its callers that names its key as `static constexpr ContextRole
    role` (scripts/check-layers.py finds role headers by that line). */
enum class ContextRole : std::size_t
{
    edits,
    progress,
    midi,
    mixer,
    components,
    pools,
    samples,
    library,
    performances,
    voices,
    audioBuses,
    scales,
    programs,
    waveSequences,
    engine,
    product,
    count
};

} // namespace Calypter
