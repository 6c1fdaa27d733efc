#pragma once

#include <cstdint>

namespace Calypter
{

/** Controller numbers (the first data byte of a Bn message). */
namespace MidiController
{

constexpr uint8_t bankSelectMsb = 0;
constexpr uint8_t modulation = 1;
constexpr uint8_t volume = 7;
constexpr uint8_t pan = 10;
constexpr uint8_t expression = 11;
constexpr uint8_t generalPurpose1 = 16;
constexpr uint8_t generalPurpose2 = 17;
constexpr uint8_t bankSelectLsb = 32;
/** The damper pedal. */
constexpr uint8_t sustain = 64;
constexpr uint8_t sostenuto = 66;
constexpr uint8_t soft = 67;
/** Switch controllers (the pedals) count as on from this value. */
constexpr uint8_t switchOnValue = 64;
/** The last controller that holds a value; the channel mode messages follow. */
constexpr uint8_t lastValueController = 119;
constexpr uint8_t allSoundOff = 120;
constexpr uint8_t resetAllControllers = 121;
constexpr uint8_t allNotesOff = 123;
constexpr uint8_t omniOff = 124;
/** The last channel mode message (poly on); omni off to here end the notes too. */
constexpr uint8_t polyOn = 127;

} // namespace MidiController

} // namespace Calypter
