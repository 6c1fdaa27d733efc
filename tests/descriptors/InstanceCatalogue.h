#pragma once

#include "Object/ParameterDescriptor.h"
#include "Object/ParameterValue.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Calypter
{
class ParameterControlTaper;
}

/** The checks every catalogue of named descriptor instances runs. */
namespace InstanceCatalogue
{

using Type = Calypter::ParameterDescriptor::ParameterType;

inline Calypter::ParameterValue i(int32_t v)
{
    return Calypter::ParameterValue(v);
}

inline Calypter::ParameterValue f(float v)
{
    return Calypter::ParameterValue(v);
}

/** One row of a catalogue: the instance and what it must report; value
    shows as text and is stored as stored. */
struct Row
{
    Calypter::ParameterDescriptor* descriptor;
    const char* name;
    Type type;
    int32_t minimum;
    int32_t maximum;
    const char* unit;
    bool modulatable;
    bool continuous;
    Calypter::ParameterValue value;
    const char* text;
    Calypter::ParameterValue stored;
};

/** Name, type, range, unit, modulation, continuity and the conversions of
    every row; each row is an instance of its own. */
void expectCatalogue(const std::vector<Row>& rows);

/** Every row (and its modulation intensity) was in the descriptor map
    before the first test ran. */
void expectBuiltAtStart(const std::vector<Row>& rows);

/** The (position, value) break points of a piecewise-linear taper; none
    for any other taper or none at all. */
std::vector<std::pair<float, int32_t>> breakPointsOf(const Calypter::ParameterControlTaper* taper);

} // namespace InstanceCatalogue
