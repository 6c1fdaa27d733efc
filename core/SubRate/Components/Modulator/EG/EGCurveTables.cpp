/*
 * Builds the segment curves once into one static block of floats and hands out pointers into it.
 * Both accessors go through the same function-local static, so even a first call from several
 * threads at once sees only finished tables.
 */
#include "SubRate/Components/Modulator/EG/EGCurveTables.h"

#include <array>
#include <cmath>

namespace Calypter
{
namespace
{

using Tables = std::array<std::array<float, EGCurveTables::size>, EGCurveTables::numCurves>;

const Tables& tables()
{
    static const Tables built = [] {
        Tables result{};
        for (int k = 0; k < EGCurveTables::numCurves; ++k)
        {
            const double r = EGCurveTables::baseOf(k);
            // Scales the end of the curve to 1. For k = 1, r is 2 and norm 0.5, so entry 512 is (1
            // - 0.7071) / 0.5 = 0.586.
            const double norm = 1.0 - 1.0 / r;
            for (int i = 0; i < EGCurveTables::numPoints; ++i)
                result[static_cast<size_t>(k)][static_cast<size_t>(i)] =
                    static_cast<float>((1.0 - std::pow(r, -static_cast<double>(i) / EGCurveTables::numPoints)) / norm);
            result[static_cast<size_t>(k)][EGCurveTables::numPoints] = 1.0f;
            // Read as the right-hand neighbour when the phase stands at its end and the index is
            // 1024.
            result[static_cast<size_t>(k)][EGCurveTables::numPoints + 1] = 1.0f;
        }
        return result;
    }();
    return built;
}

// Forces the build during static initialisation, so that no sub-rate thread pays for it in its
// first block.
[[maybe_unused]] const bool builtAtStartUp = (tables(), true);

} // namespace

double EGCurveTables::baseOf(int32_t curve)
{
    const int32_t k = curve < 0 ? 0 : (curve > 10 ? 10 : curve);
    return k == 0 ? 1.5 : std::ldexp(1.0, k);
}

const float* EGCurveTables::allTables()
{
    static_assert(sizeof(Tables) == sizeof(float) * EGCurveTables::size * EGCurveTables::numCurves,
                  "the tables lie one after the other");
    static const float* const base = tables()[0].data();
    return base;
}

const float* EGCurveTables::table(int32_t curve)
{
    const int32_t k = curve < 0 ? 0 : (curve > 10 ? 10 : curve);
    return tables()[static_cast<size_t>(k)].data();
}

} // namespace Calypter
