/*
 * Holds the fixed word lists that describe a sound (data types, genres, instrument and program
 * categories, characters, colours) and turns a colour value into text. The tables are constant
 * arrays, so threads can read them without a lock. Only colorTable is read here, by colorName; the
 * other tables are plain data for their users. Each array states its size, and an initialiser list
 * that is too short still compiles, leaving empty entries at the end, so change size and list
 * together.
 */
#include "Database/SoundDatabase.h"

namespace Calypter
{

// Apart from the zero entry, each value has FF as its top byte, and that byte takes part in the
// comparison in colorName.
const SoundDatabase::Color SoundDatabase::colorTable[16] = {
    {0x00000000u, "Off"},    {0xFF19DDFFu, "Orange"},      {0xFF0091FFu, "Red"},    {0xFF2B8EFFu, "Yellow"},
    {0xFF89ADFFu, "Aqua"},   {0xFFC85DFFu, "Purple"},      {0xFF3D8AFFu, "Green"},  {0xFF0000D6u, "Gray"},
    {0xFF95FF80u, "Navy"},   {0xFF144CFDu, "Pale Orange"}, {0xFFF045FFu, "Pink"},   {0xFFEAD885u, "Maroon"},
    {0xFF93FFD9u, "Blue"},   {0xFFDEEBF0u, "Fuchsia"},     {0xFF59C5CCu, "Olive"},  {0xFF6C9999u, "Teal"},
};

// Looks for an exact match in colorTable and otherwise falls back to upper-case hexadecimal
// without prefix or leading zeros. For example 0xFF19DDFF gives "Orange", while 0x0019DDFF matches
// no entry and gives "19DDFF".
std::string SoundDatabase::colorName(uint32_t value)
{
    for (const Color& color : colorTable)
        if (color.value == value)
            return color.name;
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do
    {
        // The lowest four bits come off first, so each digit goes in front of those already
        // written: 0x1A3 yields "3", "A3", "1A3".
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

// A name is found by its position, with "Unknown" at 0 and "Program" at 4, so inserting or
// reordering entries renames the ones behind.
const char* const SoundDatabase::dataTypeNames[20] = {
    "Unknown",       "Sample",     "Multisample", "Multisample Set",          "Program",
    "Performance",   "Arpeggio Pattern", "Piano Type", "Scale",               "Wave Sequence",
    "Step Sequence", "Vector EG",  "Effect",      "Master Lane",              "Timing Lane",
    "Value Lane",    "Sound List", "Multi Lane Step Sequence", "Whirla Physics", "Wave Table",
};

const char* const SoundDatabase::genreNames[27] = {
    "60's Rock", "70's Rock", "80's Rock", "Modern Rock", "80's Synthpop", "90's Alternative", "50's Country",
    "Electronic", "House", "Hardcore", "Techno", "Ambient", "EDM", "Pop", "Funk", "Hip-hop", "R&B/Soul",
    "Reggae", "Latin", "Middle East", "Metal", "Progressive", "Blues", "Gospel", "Jazz", "Orchestral",
    "70's Fusion",
};

const char* const SoundDatabase::instrumentMainCategoryNames[11] = {
    "Acoustic Piano", "Electric Piano", "Keys", "Organ", "Bass", "Brass",
    "Strings",        "Drums",          "Mallets", "Vocal", "Synth",
};

// The first name of each pair repeats an entry of instrumentMainCategoryNames, so a spelling
// change must be made in both. The second name alone is ambiguous: "Solo" stands under both Brass
// and Strings.
const SoundDatabase::SubCategory SoundDatabase::instrumentSubCategories[26] = {
    {"Acoustic Piano", ""},
    {"Electric Piano", ""},
    {"Keys", "Clav"},
    {"Organ", "Harpsichord"},
    {"Organ", "Tonewheel Orgran"},
    {"Organ", "Electric Organ"},
    {"Bass", "Electric Bass"},
    {"Bass", "Acoustic Bass"},
    {"Brass", "Section"},
    {"Brass", "Solo"},
    {"Brass", "Trumpet"},
    {"Brass", "Trombone"},
    {"Strings", "Section"},
    {"Strings", "Solo"},
    {"Strings", "Violin"},
    {"Strings", "Cello"},
    {"Drums", "Acoustic"},
    {"Drums", "Electronic"},
    {"Drums", "Percussion"},
    {"Drums", "Orchestral"},
    {"Mallets", "Marimba"},
    {"Mallets", "Vibes"},
    {"Mallets", "Xylophone/Glock"},
    {"Vocal", ""},
    {"Synth", "Analog"},
    {"Synth", "Digital"},
};

const char* const SoundDatabase::characterNames[12] = {
    "Bright", "Dark", "Fast", "Slow", "Fat", "Soft", "Split", "Layer", "Acoustic", "Electric", "Ethnic", "Synthesized",
};

// Rows carry from two to four sub-category names, so a reader must not assume a fixed number.
const SoundDatabase::ProgramCategory SoundDatabase::programCategoryTable[16] = {
    {"Keyboard", {"A.Piano", "Synth E.Piano", "Real E.Piano", "Clav/Harpsi"}},
    {"Organ", {"E.Organ", "Pipe Organ", "Drawbar Control"}},
    {"Bell/Mallet", {"Bell", "Mallet"}},
    {"Strings", {"Ensemble", "Solo"}},
    {"Vocal/Airy", {"Vocal", "Airy"}},
    {"Brass", {"Ensemble", "Solo"}},
    {"Woodwind/Reed", {"Woodwind", "Reed"}},
    {"Guitar/Plucked", {"A.Guitar", "E.Guitar", "Plucked"}},
    {"Bass/Synth Bass", {"Synth Bass", "A.Bass", "E.Bass"}},
    {"SlowSynth", {"Bright", "Dark", "Sweep"}},
    {"FastSynth", {"Short Release", "Long Release"}},
    {"LeadSynth", {"Hard", "Soft"}},
    {"MotionSynth", {"Motion", "Rhythmic"}},
    {"SFX", {"Natural", "Synthetic"}},
    {"Short Decay/Hit", {"Short Decay", "Hit"}},
    {"Drums", {"Natural Drums", "Dance Drums", "Perc"}},
};

} // namespace Calypter
