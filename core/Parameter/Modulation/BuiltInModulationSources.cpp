/*
 * Builds one table of modulation sources, indexed by source id, and turns per-voice and channel
 * data into four-lane values. The constructor fills the table with the off source, a constant, two
 * sources per MIDI controller and the entries of functionSources; find then hands out pointers
 * that the table still owns. The sources hold no changing state: getValue computes its result from
 * the ModulationSourceData passed in on each call. Ids are therefore array positions, and a new
 * entry must fit the table size as well as the ranges in isBuiltInId if find is to return it.
 */
#include "Parameter/Modulation/BuiltInModulationSources.h"

#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulationSourceData.h"
#include "Utility/SingletonHolder.h"

#include <string>

namespace Calypter
{
namespace
{

SingletonHolder<BuiltInModulationSources> holder;

/** "Off": no value, never active, category 0. */
class OffSource : public ModulationSource
{
public:
    OffSource() : ModulationSource("Off") {}
    FourFloats getValue(const ModulationSourceData*, int32_t) const override { return fourFloats(0.0f); }
    bool isActive(const ModulationSourceData*) const override { return false; }
    bool hasOutput(int32_t) const override { return false; }
    int32_t getCategory() const override { return CategoryOff; }
};

/** A source with one value in every lane. */
class ConstantSource : public ModulationSource
{
public:
    ConstantSource(const char* name, float laneValue) : ModulationSource(name), value(laneValue) {}
    FourFloats getValue(const ModulationSourceData*, int32_t) const override { return fourFloats(value); }

private:
    float value;
};

/** The unipolar map of a MIDI value 0..127: x / 128 up to 64, 1 + (x - 127) / 126
    above, so 0, 64 and 127 give 0, 0.5 and 1. */
float unipolarMap(float x)
{
    // Two slopes are needed because 64 steps lie below the centre and 63 above it. A value of 96
    // gives 1 - 31 / 126, about 0.754.
    return x <= 64.0f ? x * 0.0078125f : 1.0f + (x - 127.0f) * 0.007936508f;
}

FourFloats unipolarMap(const FourFloats& x)
{
    return {unipolarMap(x[0]), unipolarMap(x[1]), unipolarMap(x[2]), unipolarMap(x[3])};
}

/** max(n - 1, 0) x 0.01 in every lane. */
FourFloats countValue(int32_t n)
{
    // The first note or voice does not count: 0 and 1 both give 0, 5 gives 0.04. There is no upper
    // limit, so 201 gives 2.
    return fourFloats(n > 1 ? static_cast<float>(n - 1) * 0.01f : 0.0f);
}

/** A controller source: unipolar (0..1) or bipolar (-1..1). Before the
    controller was received it gives the table's rest value and is inactive. */
class ControllerSource : public ModulationSource
{
public:
    ControllerSource(std::string name, int controllerNumber, bool isBipolar)
        : ModulationSource(std::move(name)), controller(static_cast<int8_t>(controllerNumber)), bipolar(isBipolar)
    {
    }

    FourFloats getValue(const ModulationSourceData* data, int32_t) const override
    {
        // The order matters: without data there is nothing to ask, and a controller not yet
        // received must give its rest value instead of the mapped 0 left in x.
        if (data == nullptr)
            return fourFloats(0.0f);
        float x = 0.0f;
        if (!data->getControllerValue(controller, x))
            return fourFloats(data->getControllerRestValue(controller, bipolar));
        if (!bipolar)
            return fourFloats(unipolarMap(x));
        // The factor is about 1 / 63, so 64 gives 0 and 127 about 1. The lower side has 64 steps,
        // so 0 would give about -1.016; the clamp makes both 0 and 1 give -1.
        const float value = (x - 64.0f) * 0.015873017f;
        return fourFloats(value < -1.0f ? -1.0f : value);
    }

    bool isActive(const ModulationSourceData* data) const override
    {
        float x = 0.0f;
        // Only the return value counts here; x is filled because the call requires it.
        return data != nullptr && controller >= 0 && data->getControllerValue(controller, x);
    }

    int32_t getControllerNumber() const { return controller; }

private:
    const int8_t controller;
    const bool bipolar;
};

using ValueFunction = FourFloats (*)(const ModulationSourceData&);

/** A channel or voice source whose value is one function of the data; 0
    without data. */
class FunctionSource : public ModulationSource
{
public:
    FunctionSource(std::string name, ValueFunction valueFunction)
        : ModulationSource(std::move(name)), function(valueFunction)
    {
    }

    FourFloats getValue(const ModulationSourceData* data, int32_t) const override
    {
        return data != nullptr ? function(*data) : fourFloats(0.0f);
    }

private:
    const ValueFunction function;
};

FourFloats aftertouch(const ModulationSourceData& data)
{
    // The mode picks channel pressure (1), poly pressure (2) or their sum (3); any other mode
    // gives 0.
    const int32_t mode = data.getAftertouchSource();
    const float channel = unipolarMap(data.getChannelPressureValue());
    FourFloats poly{};
    data.getPolyPressure(poly);
    poly = unipolarMap(poly);
    switch (mode)
    {
        case 1: return fourFloats(channel);
        case 2: return poly;
        // The sum is not clamped and can reach 2: channel pressure 127 with poly pressure 64 gives
        // 1.5 in that lane.
        case 3: return {channel + poly[0], channel + poly[1], channel + poly[2], channel + poly[3]};
        default: return fourFloats(0.0f);
    }
}

// Unlike aftertouch, this ignores the aftertouch source mode and gives the poly pressure of each
// lane.
FourFloats polyAftertouch(const ModulationSourceData& data)
{
    FourFloats poly{};
    data.getPolyPressure(poly);
    return unipolarMap(poly);
}

// The flag index is a template argument because the table stores plain function pointers, which
// cannot carry a value of their own.
template <int Which>
FourFloats gateFlag(const ModulationSourceData& data)
{
    return fourFloats(data.getGateFlag(Which) ? 1.0f : 0.0f);
}

FourFloats noteNumber(const ModulationSourceData& data)
{
    FourInts notes{};
    data.getNoteNumber(notes);
    FourFloats out{};
    // Note 60 is the zero point and 60 semitones make one unit: note 0 gives -1, note 72 gives 0.2
    // and note 127 about 1.117, so the result can pass 1.
    for (size_t lane = 0; lane < 4; ++lane)
        out[lane] = static_cast<float>(notes[lane] - 60) * 0.016666668f;
    return out;
}

FourFloats velocity(const ModulationSourceData& data)
{
    FourInts values{};
    data.getVelocity(values);
    FourFloats out{};
    for (size_t lane = 0; lane < 4; ++lane)
        out[lane] = unipolarMap(static_cast<float>(values[lane]));
    return out;
}

FourFloats releaseVelocity(const ModulationSourceData& data)
{
    FourInts values{};
    data.getReleaseVelocity(values);
    FourFloats out{};
    // Doubled, so release velocity 64 is the neutral 1 and 127 gives 2. Code that expects a 0..1
    // source must allow for this range.
    for (size_t lane = 0; lane < 4; ++lane)
        out[lane] = 2.0f * unipolarMap(static_cast<float>(values[lane]));
    return out;
}

FourFloats expVelocity(const ModulationSourceData& data)
{
    FourInts values{};
    data.getVelocity(values);
    FourFloats out{};
    // Uses the public static function, so this source and its other callers share one curve.
    for (size_t lane = 0; lane < 4; ++lane)
        out[lane] = BuiltInModulationSources::expVelocity(values[lane]);
    return out;
}

FourFloats polyLegato(const ModulationSourceData& data)
{
    const VoiceModulationBlock* state = data.getVoiceState();
    FourFloats out{};
    // Without a voice state all lanes stay at the 0 they were initialised with.
    if (state != nullptr)
        for (size_t lane = 0; lane < 4; ++lane)
            out[lane] = state->legatoMask[lane] != 0 ? 1.0f : 0.0f;
    return out;
}

template <int Index>
FourFloats randomValue(const ModulationSourceData& data)
{
    const VoiceModulationBlock* state = data.getVoiceState();
    // Returns stored numbers and draws nothing, so repeated reads agree for as long as the voice
    // state keeps its values.
    return state != nullptr ? state->random[Index] : fourFloats(0.0f);
}

struct FunctionEntry
{
    int32_t id;
    const char* name;
    ValueFunction function;
};

// The id is the slot the constructor writes, so a duplicate id would replace the earlier source
// without notice. The lambdas must stay free of captures, or they no longer convert to
// ValueFunction.
const FunctionEntry functionSources[] = {
    {1, "Tempo", [](const ModulationSourceData& d) { return fourFloats(d.getTempoValue()); }},
    {2, "Performance Note Count",
     [](const ModulationSourceData& d) {
         // The performance's held note count is asked for only when the data has an owner;
         // otherwise the source gives 0.
         return d.getOwner() != nullptr ? countValue(d.getPerformanceHeldNoteCount()) : fourFloats(0.0f);
     }},
    {3, "Performance Voice Count",
     [](const ModulationSourceData& d) { return countValue(d.getPerformanceVoiceCount()); }},
    {244, "JS X/Pitch Bend", [](const ModulationSourceData& d) { return fourFloats(d.getPitchBendValue()); }},
    {245, "JS X/Pitch Bend +",
     [](const ModulationSourceData& d) {
         // This entry and the next split the bend into two halves that are never negative: a bend
         // of -0.5 gives 0 here and 0.5 in the next.
         const float bend = d.getPitchBendValue();
         return fourFloats(bend > 0.0f ? bend : 0.0f);
     }},
    {246, "JS X/Pitch Bend -",
     [](const ModulationSourceData& d) {
         const float bend = d.getPitchBendValue();
         return fourFloats(bend < 0.0f ? -bend : 0.0f);
     }},
    {247, "Aftertouch", aftertouch},
    {248, "Poly Aftertouch", polyAftertouch},
    {249, "Gate", gateFlag<0>},
    {250, "Gate + Damper", gateFlag<1>},
    {251, "Note-On Trigger", gateFlag<2>},
    {252, "Note-On Trigger + Damper", gateFlag<3>},
    {253, "Program Note Count", [](const ModulationSourceData& d) { return countValue(d.getHeldNoteCount()); }},
    {254, "Program Voice Count",
     [](const ModulationSourceData& d) { return countValue(d.getProgramVoiceCount()); }},
    {255, "Note Number", noteNumber},
    {256, "Velocity", velocity},
    {257, "Exp.Velocity", expVelocity},
    {258, "Release Velocity", releaseVelocity},
    {312, "Poly Legato", polyLegato},
    {313, "Random 1 Unipolar", randomValue<0>},
    {314, "Random 2 Unipolar", randomValue<1>},
    {315, "Random 3 Bipolar", randomValue<2>},
    {316, "Random 4 Bipolar", randomValue<3>},
    {BuiltInModulationSources::patchVoiceCountId, "Patch Voice Count",
     [](const ModulationSourceData& d) { return countValue(d.getPatchVoiceCount()); }},
};

/** n / 65535 of the exponential velocity curve, by velocity. */
constexpr uint16_t expVelocityTable[128] = {
    240,   240,   240,   241,   242,   245,   248,   253,   259,   267,   276,   287,   301,   317,   336,   357,
    381,   408,   439,   473,   511,   553,   598,   648,   703,   762,   826,   895,   969,   1048,  1133,  1224,
    1321,  1424,  1533,  1649,  1771,  1901,  2037,  2181,  2332,  2491,  2658,  2833,  3016,  3207,  3407,  3616,
    3833,  4060,  4297,  4542,  4798,  5064,  5339,  5625,  5921,  6228,  6546,  6875,  7216,  7567,  7931,  8306,
    8693,  9092,  9504,  9928,  10365, 10815, 11278, 11755, 12245, 12748, 13266, 13797, 14343, 14904, 15479, 16068,
    16673, 17293, 17929, 18580, 19247, 19930, 20629, 21344, 22076, 22824, 23590, 24373, 25173, 25990, 26825, 27678,
    28549, 29438, 30346, 31272, 32217, 33181, 34165, 35167, 36189, 37231, 38293, 39375, 40478, 41601, 42744, 43909,
    45094, 46301, 47529, 48779, 50051, 51344, 52660, 53999, 55360, 56743, 58150, 59580, 61033, 62510, 64010, 65535};

// The two controller blocks lie back to back: controllers 1 to 119 take ids 6 to 124 as unipolar
// and 125 to 243 as bipolar sources. Raising numControllers would run into the function sources
// that start at 244.
constexpr int32_t firstUnipolarCcId = 6;
constexpr int32_t firstBipolarCcId = 125;
constexpr int32_t numControllers = 119;

std::string unipolarControllerName(int controller)
{
    switch (controller)
    {
        case 1: return "CC 1: JS +Y";
        case 2: return "CC 2: JS -Y";
        case 4: return "CC 4: Pedal";
        case 11: return "CC 11: Expression";
        case 64: return "CC 64: Damper";
        case 65: return "CC 65: Portamento";
        case 66: return "CC 66: Sostenuto";
        case 67: return "CC 67: Soft Pedal";
        // The suffix keeps the two forms of a controller apart: 7 is "CC 7 (+)" here and "CC 7
        // (+/-)" in bipolarControllerName.
        default: return "CC " + std::to_string(controller) + " (+)";
    }
}

std::string bipolarControllerName(int controller)
{
    if (controller == 16)
        return "CC 16 (+/-): Ribbon";
    return "CC " + std::to_string(controller) + " (+/-)";
}

} // namespace

BuiltInModulationSources* BuiltInModulationSources::getInstance()
{
    return holder.get([] { return new BuiltInModulationSources(); });
}

BuiltInModulationSources* BuiltInModulationSources::getIfExists()
{
    // Passes no maker function, so unlike getInstance this call has no means of creating the
    // table.
    return holder.getIfExists();
}

float BuiltInModulationSources::expVelocity(int32_t velocity)
{
    // The mask keeps the index inside the 128 entries, so 128 wraps to entry 0. The lowest
    // velocities do not give silence's 0 but 240 / 65535, about 0.0037; 127 gives exactly 1.
    return static_cast<float>(expVelocityTable[velocity & 127]) / 65535.0f;
}

bool BuiltInModulationSources::isBuiltInId(int32_t sourceId)
{
    // Ids 259 to 311 fall between the two ranges and are refused. A true result does not promise a
    // source: id 5 passes, yet the constructor puts nothing in that slot.
    return (sourceId >= 0 && sourceId <= 258) || (sourceId >= 312 && sourceId <= 316);
}

// The table is sized by patchVoiceCountId, which has to stay the highest id for every write below
// to land inside it.
BuiltInModulationSources::BuiltInModulationSources() : sources(patchVoiceCountId + 1)
{
    sources[0] = std::make_unique<OffSource>();
    sources[4] = std::make_unique<ConstantSource>("Constant Max", 1.0f);
    for (int controller = 1; controller <= numControllers; ++controller)
    {
        // Controllers count from 1, hence the - 1: controller 64 lands in slot 69 here and in slot
        // 188 for its bipolar form.
        sources[firstUnipolarCcId + controller - 1] =
            std::make_unique<ControllerSource>(unipolarControllerName(controller), controller, false);
        sources[firstBipolarCcId + controller - 1] =
            std::make_unique<ControllerSource>(bipolarControllerName(controller), controller, true);
    }
    for (const FunctionEntry& entry : functionSources)
        sources[static_cast<size_t>(entry.id)] = std::make_unique<FunctionSource>(entry.name, entry.function);
}

BuiltInModulationSources::~BuiltInModulationSources()
{
    holder.clear(this);
}

ModulationSource* BuiltInModulationSources::find(int32_t sourceId) const
{
    // The range test comes before the index, so negative or too large ids give null instead of
    // reading outside the table. Callers must expect null for an unfilled slot too.
    if (!isBuiltInId(sourceId))
        return nullptr;
    return sources[static_cast<size_t>(sourceId)].get();
}

ModulationSource& BuiltInModulationSources::getPatchVoiceCount() const
{
    // Indexes the table directly because this id lies above the ranges that find accepts. The
    // constructor always fills the slot, so the reference is valid while the table lives.
    return *sources[patchVoiceCountId];
}

ModulationSource& getModulationSourceOff()
{
    // Gives callers a valid reference even when getInstance returns null or slot 0 is still empty.
    // Being static, it outlives the call.
    static OffSource whileBeingMade;
    BuiltInModulationSources* sources = BuiltInModulationSources::getInstance();
    ModulationSource* off = sources != nullptr ? sources->find(0) : nullptr;
    return off != nullptr ? *off : whileBeingMade;
}

} // namespace Calypter
