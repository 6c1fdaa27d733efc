#pragma once

#include <array>

namespace Calypter
{

/** The parameter block a patch keeps for the voices of a vector: four
    control values, the second the vector X control and the third the
    vector Y control (0..127, 64 the centre). The patch writes it; the voice
    modulators read it on the thread that processes the vector. */
struct VoiceParameterBlock
{
    static constexpr double controlCentre = 64.0;
    static constexpr int vectorXControl = 1;
    static constexpr int vectorYControl = 2;

    std::array<double, 4> controls{0.0, controlCentre, controlCentre, 0.0};
};

} // namespace Calypter
