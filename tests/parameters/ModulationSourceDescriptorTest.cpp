// Source ids and their wire types, the built-in sources, and the source and
// target descriptors of modulation contexts chained to their parents.
#include "ParameterTestSupport.h"

#include "Parameter/FilteredModulationSourceParameterDescriptor.h"
#include "Parameter/Modulation/BuiltInModulationSources.h"
#include "Parameter/Modulation/ModulationSourceTypeCode.h"
#include "Parameter/ModulationSourceParameterDescriptor.h"
#include "Parameter/ModulationTargetParameterDescriptor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;
using namespace ParameterTest;

namespace
{

/** A source of a given category, provided by an object. */
class CategorySource : public ModulationSource
{
public:
    // Takes the category and the providing object as given, so a test decides which filtered
    // descriptor accepts the source and what the descriptors report as its object. The provider is
    // not owned and may be null.
    CategorySource(const char* name, int32_t sourceCategory, ServerObject* provider = nullptr)
        : ModulationSource(name), category(sourceCategory), object(provider)
    {
    }
    FourFloats getValue(const ModulationSourceData*, int32_t) const override { return fourFloats(0.0f); }
    int32_t getCategory() const override { return category; }
    ServerObject* getSourceObject() const override { return object; }

private:
    int32_t category;
    ServerObject* object;
};

/** Counts the change notices of a descriptor. */
class ChangeCounter : public ParameterDescriptor::Listener
{
public:
    // Registers itself for its whole lifetime, which is why a counter must be gone before the
    // descriptor it watches: the destructor calls back into that descriptor to unregister.
    explicit ChangeCounter(ParameterDescriptor& watched) : descriptor(watched) { descriptor.addListener(this); }
    ~ChangeCounter() override { descriptor.removeListener(this); }
    void parameterDescriptorChanged(ParameterDescriptor*) override { ++changes; }

    ParameterDescriptor& descriptor;
    int changes = 0;
};

/** One counter on a context's source descriptor and one on each filtered one. */
struct ContextCounters
{
    // Fixes the order that the expected vectors rely on: entry 0 belongs to the unfiltered source
    // descriptor and entry 1 + category to a filtered one. A change of category 2 alone therefore
    // reads {0, 0, 0, 1, 0, 0}.
    explicit ContextCounters(ModulationContext& context)
    {
        all.push_back(std::make_unique<ChangeCounter>(context.getSourceDescriptor()));
        for (int32_t category = 0; category < ModulationContext::numFilteredDescriptors; ++category)
            all.push_back(std::make_unique<ChangeCounter>(context.getFilteredSourceDescriptor(category)));
    }
    // Returns the counts and sets them back to 0, so a call reports only the notices since the
    // previous one. A step whose counts are not taken would leak into the next expectation.
    std::vector<int> take()
    {
        std::vector<int> counts;
        for (auto& counter : all)
        {
            counts.push_back(counter->changes);
            counter->changes = 0;
        }
        return counts;
    }
    std::vector<std::unique_ptr<ChangeCounter>> all;
};

ParameterValue id(int32_t sourceId)
{
    return ParameterValue(sourceId);
}

} // namespace

TEST(ModulationSourceTypeCodes, IdsAndWireTypesConvertBothWays)
{
    // The pairs sit mostly at the edges of the id ranges. From 318 on, four ids share one type:
    // 445 is (445 - 318) / 4 = 31, so 1031. The last range is unsigned and has no upper bound:
    // (4294967295 - 842) / 4 = 1073741613, plus 40000 gives 1073781613.
    const struct
    {
        uint32_t id;
        int32_t type;
    } toType[] = {{0, 0},       {1, 265},     {4, 277},     {5, 0},       {6, 1},       {124, 119},
                  {125, 128},   {243, 246},   {244, 258},   {250, 262},   {257, 268},   {259, 400},
                  {270, 411},   {276, 505},   {277, 0},     {279, 507},   {311, 631},   {312, 270},
                  {316, 276},   {317, 312},   {321, 1000},  {323, 1001},  {445, 1031},  {449, 313},
                  {453, 314},   {457, 315},   {458, 10000}, {586, 30000}, {714, 20000}, {841, 20031},
                  {842, 40000}, {845, 40000}, {846, 40001}, {4294967295u, 1073781613}};
    for (const auto& c : toType)
        EXPECT_EQ(mapTypeCode(c.id), c.type) << c.id;

    // The way back needs the output too: type 1031 with output 3 is 318 + 31 * 4 + 3 = 445. A type
    // with a single output ignores it, so 277 gives 4 for outputs 0 and 3, while a four-output
    // type with an output outside 0 to 3 gives 0, as does an unknown type.
    const struct
    {
        int32_t type;
        int32_t output;
        int32_t id;
    } toId[] = {{1000, 3, 321}, {1031, 3, 445}, {1032, 0, 0},   {20000, 1, 715}, {40032, 0, 970},
                {49999, 3, 0},  {313, 2, 448},  {277, 0, 4},    {277, 3, 4},     {700, 0, 0},
                {15000, 0, 0},  {412, 0, 0},    {120, 0, 0},    {0, 2, 0},       {1001, 0, 322},
                {313, 4, 0},    {1000, -1, 0},  {1000, 4, 0},   {40000, 7, 0},   {-5, 0, 0}};
    for (const auto& c : toId)
        EXPECT_EQ(mapTypeCodeBack(c.type, c.output), c.id) << c.type << " output " << c.output;

    // Every id with a wire type comes back with its output.
    for (uint32_t sourceId = 0; sourceId <= 841; ++sourceId)
    {
        const int32_t type = mapTypeCode(sourceId);
        // Type 0 stands for several ids, among them 0, 5 and 277, and maps back to 0 only, so
        // these ids cannot make the round trip.
        if (type == 0)
            continue;
        // One formula serves the ranges starting at 318, 446, 458, 586 and 714, since their starts
        // all lie a multiple of 4 above 318. Id 449, for example, gives 131 % 4 = 3.
        const int32_t output = sourceId >= 318 ? static_cast<int32_t>((sourceId - 318) % 4) : 0;
        EXPECT_EQ(mapTypeCodeBack(type, output), static_cast<int32_t>(sourceId)) << sourceId;
    }
}

TEST(BuiltInModulationSources, ResolveBeforeAnyContextWithTheirNames)
{
    ScopeNode scope;
    FixedSource shadow;
    // Both ids are claimed by the scope, but only 317 is taken from it: 20 belongs to the built-in
    // range, which is answered without the context.
    scope.sources[20] = &shadow;
    scope.sources[317] = &shadow;
    EXPECT_NE(ModulationContext::findSourceById(&scope, 20), &shadow) << "a controller id is never a context's";
    EXPECT_EQ(ModulationContext::findSourceById(&scope, 20), ModulationContext::findSourceById(nullptr, 20));
    EXPECT_EQ(ModulationContext::findSourceById(&scope, 317), &shadow) << "the voice context provides 317";
    EXPECT_EQ(scope.findModulationSource(0), nullptr) << "a selector of 0 selects nothing";
    // The names below expect 317 to read "Unused", which holds only while no context provides it,
    // so the shadow entries have to go first.
    scope.sources.clear();

    const ParameterDescriptor& names = scope.getSourceDescriptor();
    // A unipolar controller id is the controller number plus 5 and a bipolar one the number plus
    // 124: 16 is CC 11 and 140 is CC 16. A unipolar controller with a name shows it in place of
    // the (+), a bipolar one after the (+/-).
    const struct
    {
        int32_t id;
        const char* text;
    } cases[] = {
        {0, "Off"},
        {1, "Tempo"},
        {2, "Performance Note Count"},
        {4, "Constant Max"},
        {5, "Unused"},
        {6, "CC 1: JS +Y"},
        {10, "CC 5 (+)"},
        {16, "CC 11: Expression"},
        {72, "CC 67: Soft Pedal"},
        {73, "CC 68 (+)"},
        {124, "CC 119 (+)"},
        {125, "CC 1 (+/-)"},
        {140, "CC 16 (+/-): Ribbon"},
        {243, "CC 119 (+/-)"},
        {244, "JS X/Pitch Bend"},
        {246, "JS X/Pitch Bend -"},
        {252, "Note-On Trigger + Damper"},
        {253, "Program Note Count"},
        {257, "Exp.Velocity"},
        {258, "Release Velocity"},
        {259, "Unused"},
        {312, "Poly Legato"},
        {316, "Random 4 Bipolar"},
        {317, "Unused"},
        {-1, "Unused"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names.convertValueToText(id(c.id)), c.text) << c.id;

    BuiltInModulationSources* builtIn = BuiltInModulationSources::getInstance();
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(builtIn->getPatchVoiceCount().getName(317), "Patch Voice Count");
    EXPECT_EQ(builtIn->find(0)->getCategory(), ModulationSource::CategoryOff);
    EXPECT_FALSE(builtIn->find(0)->isActive(nullptr));
    EXPECT_EQ(builtIn->find(16)->getCategory(), ModulationSource::CategoryOther);
    EXPECT_EQ(builtIn->find(4)->getValue(nullptr, 0), fourFloats(1.0f));
    EXPECT_EQ(builtIn->find(16)->getSourceObject(), nullptr);
}

TEST(ModulationSourceDescriptor, ShowsNamesInFiveValueGroups)
{
    ScopeNode scope;
    const ModulationSourceParameterDescriptor& source = scope.getSourceDescriptor();
    EXPECT_STREQ(source.getName(), "Modulation Source Test");
    EXPECT_EQ(source.getType(), ParameterDescriptor::TypeStringList);
    EXPECT_EQ(source.getMinIntValue(), 0);
    EXPECT_EQ(source.getMaxIntValue(), 969);
    EXPECT_FALSE(source.canModulate());
    EXPECT_TRUE(source.allowsUndo());
    EXPECT_EQ(source.getMaxTextLength(), 32);
    ASSERT_EQ(source.getNumValueGroups(), 5);
    std::vector<std::string> groupNames;
    for (int32_t i = 0; i < source.getNumValueGroups(); ++i)
        groupNames.push_back(source.getValueGroupName(i));
    EXPECT_EQ(groupNames, (std::vector<std::string>{"Main", "Macro Modifiers", "Utility", "CC +", "CC +/-"}));

    // The second number indexes the five group names above. Some controllers sit in "Main" and not
    // in a CC group: 16 (CC 11) is in group 0, while its neighbour 17 (CC 12) is in 3. Ids that
    // name no source, such as 5 and -3, end up in 0.
    const struct
    {
        int32_t id;
        int32_t group;
    } groups[] = {{16, 0},  {17, 3},  {140, 0}, {141, 4}, {260, 1}, {253, 2}, {0, 0},   {5, 0},   {6, 0},
                  {7, 0},   {8, 3},   {9, 0},   {69, 0},  {85, 0},  {86, 0},  {87, 3},  {124, 3}, {125, 4},
                  {243, 4}, {1, 2},   {4, 2},   {244, 0}, {252, 0}, {254, 2}, {255, 0}, {259, 1}, {311, 1},
                  {312, 2}, {317, 2}, {318, 0}, {446, 0}, {-3, 0}};
    for (const auto& c : groups)
        EXPECT_EQ(source.getValueGroup(id(c.id)), c.group) << c.id;
    EXPECT_EQ(source.getValueGroup(ParameterValue("16")), 0) << "not an integer";

    // Stored as wire types, without the output within a modulator.
    EXPECT_EQ(source.convertValueToStorage(id(323)), id(1001));
    // 323 is output 1 of its modulator, as (323 - 318) % 4 = 1, but the stored 1001 carries no
    // output, so reading it back yields output 0, id 322. The output has to be stored separately
    // to survive.
    EXPECT_EQ(source.convertValueFromStorage(id(1001)), id(322));
    EXPECT_EQ(source.convertValueToStorage(id(277)), id(0));
    EXPECT_EQ(source.convertValueFromStorage(id(700)), id(0));
}

TEST(ModulationSourceDescriptor, ValidityFollowsWhatTheContextsProvide)
{
    ScopeNode performance;
    ScopeNode program(nullptr, &performance);
    ServerObject modulatorObject("Modulator 1");
    CategorySource modulator("Modulator 2", ModulationSource::CategoryLFO, &modulatorObject);
    performance.sources[322] = &modulator;

    const ModulationSourceParameterDescriptor& source = program.getSourceDescriptor();
    EXPECT_TRUE(source.isValidValue(id(322)));
    EXPECT_EQ(source.convertValueToText(id(322)), "Modulator 2");
    EXPECT_EQ(source.getModulationSourceObject(322), &modulatorObject);

    // Valid with no context providing them. Id 5 is among them although it is named "Unused" and
    // no source resolves it; the filtered descriptors below need a source of their category and
    // refuse it.
    for (int32_t always : {0, 1, 3, 5, 16, 258, 270, 312, 316, 446, 447, 457})
        EXPECT_TRUE(source.isValidValue(id(always))) << always;
    // Ids which need a context to provide them, such as 317 or the modulator outputs 318, 445 and
    // 458, stay invalid until one does; 322 is the only one provided here.
    for (int32_t unresolved : {271, 311, 317, 318, 445, 458, 969, -1})
        EXPECT_FALSE(source.isValidValue(id(unresolved))) << unresolved;
    EXPECT_TRUE(source.isValidValue(id(4))) << "the constant maximum resolves everywhere";
    EXPECT_TRUE(source.isValidValue(ParameterValue("text"))) << "not an integer";

    // The filtered descriptors take only sources of their category; 0 everywhere.
    for (int32_t category = 0; category < ModulationContext::numFilteredDescriptors; ++category)
    {
        const FilteredModulationSourceParameterDescriptor& filtered = program.getFilteredSourceDescriptor(category);
        EXPECT_EQ(filtered.getFilterIndex(), category);
        EXPECT_EQ(std::string(filtered.getName()),
                  std::string("Modulation Source Test ") + FilteredModulationSourceParameterDescriptor::getFilterName(category));
        EXPECT_TRUE(filtered.isValidValue(id(0))) << category;
        EXPECT_EQ(filtered.isValidValue(id(322)), category == ModulationSource::CategoryLFO) << category;
        EXPECT_EQ(filtered.isValidValue(id(16)), category == ModulationSource::CategoryOther) << category;
        EXPECT_FALSE(filtered.isValidValue(id(5))) << "nothing resolves id 5";
    }
    EXPECT_STREQ(program.getFilteredSourceDescriptor(3).getName(), "Modulation Source Test KeyTrack");

    // Removing the modulator makes its id unused.
    performance.sources.erase(322);
    // No change notice is sent after the erase, yet the answer changes at once, so validity, text
    // and object have to be looked up per call and not remembered.
    EXPECT_FALSE(source.isValidValue(id(322)));
    EXPECT_EQ(source.convertValueToText(id(322)), "Unused");
    EXPECT_EQ(source.getModulationSourceObject(322), nullptr);
    EXPECT_TRUE(source.isValidValue(id(447)));
}

TEST(ModulationSourceDescriptor, ParentChangesReachEveryChildDescriptorOnce)
{
    ScopeNode performance;
    ScopeNode program(nullptr, &performance);
    ScopeNode patch(nullptr, &program);
    // Declared after the contexts so that the counters are destroyed first and unregister from
    // descriptors that still exist.
    ContextCounters programCounters(program);
    ContextCounters patchCounters(patch);

    performance.getSourceDescriptor().notifyChanged();
    // Six entries: the source descriptor and five filtered ones. A count of 1 and not 2 shows that
    // a filtered descriptor hears of a parent's change by one route only.
    EXPECT_EQ(programCounters.take(), (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(patchCounters.take(), (std::vector<int>{1, 1, 1, 1, 1, 1})) << "passed on by the program's";

    program.refreshSourceDescriptors();
    EXPECT_EQ(programCounters.take(), (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(patchCounters.take(), (std::vector<int>{1, 1, 1, 1, 1, 1}));

    patch.refreshSourceDescriptors();
    EXPECT_EQ(programCounters.take(), (std::vector<int>{0, 0, 0, 0, 0, 0})) << "nothing goes upwards";
    EXPECT_EQ(patchCounters.take(), (std::vector<int>{1, 1, 1, 1, 1, 1}));

    // A filtered descriptor's own change stays with it.
    program.getFilteredSourceDescriptor(2).notifyChanged();
    EXPECT_EQ(programCounters.take(), (std::vector<int>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(patchCounters.take(), (std::vector<int>{0, 0, 0, 0, 0, 0}));

    // Moved to another performance, the program follows that one only.
    ScopeNode other;
    program.setParentContext(&other);
    EXPECT_EQ(program.getParentContext(), &other);
    performance.getSourceDescriptor().notifyChanged();
    // These counts also cover the call to setParentContext, so changing the parent sends no notice
    // by itself.
    EXPECT_EQ(programCounters.take(), (std::vector<int>{0, 0, 0, 0, 0, 0}));
    other.getSourceDescriptor().notifyChanged();
    EXPECT_EQ(programCounters.take(), (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(patchCounters.take(), (std::vector<int>{1, 1, 1, 1, 1, 1}));
    // The other performance is declared last and destroyed first, so the program is moved back
    // before that parent goes.
    program.setParentContext(&performance);
}

TEST(ModulationSourceDescriptor, EitherDescriptorMayBeDestroyedFirst)
{
    {
        auto performance = std::make_unique<ScopeNode>();
        ScopeNode program(nullptr, performance.get());
        EXPECT_EQ(program.getSourceDescriptor().getParentSourceDescriptor(), &performance->getSourceDescriptor());
        EXPECT_EQ(program.getFilteredSourceDescriptor(4).getParentSourceDescriptor(),
                  &performance->getSourceDescriptor());
        performance.reset();
        EXPECT_EQ(program.getSourceDescriptor().getParentSourceDescriptor(), nullptr);
        for (int32_t category = 0; category < ModulationContext::numFilteredDescriptors; ++category)
            EXPECT_EQ(program.getFilteredSourceDescriptor(category).getParentSourceDescriptor(), nullptr);
        // The program goes without reaching the freed descriptor (AddressSanitizer checks).
    }
    {
        ScopeNode performance;
        auto program = std::make_unique<ScopeNode>(nullptr, &performance);
        ContextCounters counters(*program);
        // The counters must unregister before the program is deleted, since their destructors use
        // its descriptors.
        counters.all.clear();
        program.reset();
        performance.getSourceDescriptor().notifyChanged(); // reaches no freed listener
        performance.refreshSourceDescriptors();
    }
}

TEST(ModulationTargetDescriptor, AcceptsModulatableObjectsOfItsScope)
{
    ScopeNode performance;
    ScopeNode first(nullptr, &performance);
    ScopeNode second(nullptr, &performance);
    first.setName("Program 1");
    second.setName("Program 2");
    // The programs are linked twice: as contexts through the parent pointer, and as objects in the
    // tree, which decides whose scope holds a target.
    performance.appendChild(&first);
    performance.appendChild(&second);
    ServerObject filter("Filter");
    IntParameter cutoff("Cutoff");
    IntParameter fixed("Fixed");
    filter.addParameter(&cutoff, "Cutoff", &modulatable127(), ParameterValue(int32_t(0)), 1);
    filter.addParameter(&fixed, "Fixed", &plain127(), ParameterValue(int32_t(0)), 1);
    first.appendChild(&filter);
    const ParameterValue cutoffId(cutoff.getId());

    const ModulationTargetParameterDescriptor& own = first.getTargetDescriptor();
    EXPECT_STREQ(own.getName(), "Modulation Target Test");
    EXPECT_EQ(own.getType(), ParameterDescriptor::TypeObjectSelector);
    EXPECT_EQ(own.getMaxTextLength(), 256);
    EXPECT_TRUE(own.isValidValue(cutoffId));
    EXPECT_TRUE(performance.getTargetDescriptor().isValidValue(cutoffId)) << "a parent context's scope holds it";
    EXPECT_FALSE(second.getTargetDescriptor().isValidValue(cutoffId)) << "a sibling context's does not";
    EXPECT_FALSE(own.isValidValue(ParameterValue(fixed.getId()))) << "cannot be modulated";
    EXPECT_FALSE(own.isValidValue(ParameterValue(int64_t(0))));
    EXPECT_FALSE(own.isValidValue(ParameterValue(static_cast<int32_t>(cutoff.getId())))) << "not a 64-bit id";

    EXPECT_EQ(own.convertValueToText(cutoffId), "Filter: Cutoff");
    EXPECT_EQ(performance.getTargetDescriptor().convertValueToText(cutoffId), "Filter: Cutoff")
        << "shown below the root of the object's own context";
    EXPECT_EQ(own.convertValueToText(ParameterValue(int64_t(0))), "");
    // Text is for display only here: the conversion back does not find the object again and yields
    // the id 0, which is not a valid target.
    EXPECT_EQ(own.convertTextToValue("Filter: Cutoff"), ParameterValue(int64_t(0)));
    EXPECT_EQ(own.getAssociatedRootObject(), &first);
    EXPECT_TRUE(own.isAssociatedLeafObject(&cutoff));
    EXPECT_FALSE(own.isAssociatedLeafObject(&filter));

    // All these objects live on the stack, so they are detached with false, which leaves deletion
    // out, before their destructors run in reverse order of declaration.
    first.removeChildren(0, 1, false);
    filter.removeChildren(0, 2, false);
    performance.removeChildren(0, 2, false);
}
