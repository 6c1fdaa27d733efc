/*
 * Turns an effect-type number into its display name by using the number as the position in a table
 * of string literals. The table has 100 entries, so only the numbers 0 to 99 reach it; larger ones
 * get the same "Unknown" text that fills the gaps at 79 and 92 to 96. That text therefore doesn't
 * tell a gap from a number outside the table, and a name can't always be turned back into one
 * number.
 */
#include "SubRate/Fx/EffectTypeNames.h"

namespace Calypter
{
namespace
{
// The order is the data: the numbers beside the entries are only comments, so inserting or
// removing a line shifts every later name. A comma left out would join two neighbouring literals
// into one, with the same effect.
const char* const names[] = {
    "Off", // 0
    "Reversible Looper", // 1
    "Vinyl Break", // 2
    "Analog Record", // 3
    "Auto Fade Modulation", // 4
    "Auto-Pan", // 5
    "Auto-Pan Delay", // 6
    "Auto Reverse", // 7
    "Bass Amp", // 8
    "Bi-Phase Modulation", // 9
    "Black Chorus/Flanger", // 10
    "Black Phase", // 11
    "Channel Mixer", // 12
    "Modern Chorus", // 13
    "Modern Compressor", // 14
    "QM-5 Vibrato/Chorus", // 15
    "Decimator", // 16
    "Detune", // 17
    "Doppler", // 18
    "Dual Chorus", // 19
    "Dual Phaser", // 20
    "Dyna Compressor", // 21
    "Dynamic Delay", // 22
    "Early Reflections", // 23
    "Ensemble", // 24
    "EP Amp/Cabinet", // 25
    "EP Chorus", // 26
    "Exciter/Enhancer", // 27
    "Expander", // 28
    "Flanger", // 29
    "Frequency Shifter", // 30
    "Gate", // 31
    "Grain Shifter", // 32
    "Graphic EQ", // 33
    "Guitar Amp", // 34
    "Harmonic Chorus", // 35
    "Isolator", // 36
    "Merrin", // 37
    "L/C/R Delay", // 38
    "Limiter", // 39
    "Looper", // 40
    "Mastering Limiter", // 41
    "Mic Model + Pre-amp", // 42
    "Modulation Delay", // 43
    "Multiband Compressor", // 44
    "Multiband Limiter", // 45
    "Multiband Mod. Delay", // 46
    "Multi-Mode Filter", // 47
    "Multitap Chorus/Delay", // 48
    "Multitap Delay", // 49
    "Noise Reduction", // 50
    "Orange Phase", // 51
    "Halvane", // 52
    "Overdrive/Wah", // 53
    "Parametric EQ", // 54
    "Modern Phaser", // 55
    "Phaser + Tremolo", // 56
    "Piano Body/Damper", // 57
    "Pitch Shifter", // 58
    "Pitch Shift Mod.", // 59
    "Tarvel Ensemble", // 60
    "Red Compressor", // 61
    "Resonator", // 62
    "Reverb", // 63
    "Reverse Delay", // 64
    "Ring Modulator", // 65
    "QM-5 Rotary Speaker", // 66
    "Scratch", // 67
    "Sequence Delay", // 68
    "Small Phase", // 69
    "Spring Reverb", // 70
    "Stereo Bass Cabinet", // 71
    "Stereo/Cross Delay", // 72
    "Stereo Guitar Cabinet", // 73
    "Sub-Oscillator", // 74
    "Talking Modulator", // 75
    "Tape Echo", // 76
    "Tremolo", // 77
    "Tube Pre-amp", // 78
    "Unknown", // 79
    "Vibrato", // 80
    "Vintage Chorus", // 81
    "Vintage/Custom Wah", // 82
    "Vintage Flanger", // 83
    "Vocoder", // 84
    "Dunmo Wah", // 85
    "Wah/Auto Wah", // 86
    "Wave Shaper", // 87
    "Distortion", // 88
    "Shimmer Reverb", // 89
    "Unison Ensemble", // 90
    "Space", // 91
    "Unknown", // 92
    "Unknown", // 93
    "Unknown", // 94
    "Unknown", // 95
    "Unknown", // 96
    "Orange Phase V2", // 97
    "Guitar Amp V2", // 98
    "Vintage Distortion", // 99
};
} // namespace

const char* effectTypeName(uint32_t number)
{
    // The bound follows the table's size: 99 gives "Vintage Distortion" and 100 gives "Unknown". A
    // negative value converted to uint32_t becomes very large and also gives "Unknown".
    return number < sizeof(names) / sizeof(names[0]) ? names[number] : "Unknown";
}

} // namespace Calypter
