// Line breaking of the program's texts: Japanese between characters, Latin
// words whole, every line within its width, nothing lost.
#include "AppTestSupport.h"

#include "CommonLookAndFeel.h"
#include "WrappedText.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;

namespace
{

struct Line
{
    juce::String text;
    bool endsWhereTheTextDoes; // at a line break of the text itself, or its end
};

/** The lines of the broken text, each noted whether the text itself ends
    the line there. */
std::vector<Line> linesOf(const juce::String& broken, const juce::String& original)
{
    // Starting with one open line keeps lines.back() valid, so an empty text gives a single empty
    // line and a trailing break an empty last one.
    std::vector<Line> lines(1);
    int j = 0;
    for (int k = 0; k < broken.length(); ++k)
    {
        if (broken[k] != '\n')
        {
            lines.back().text += juce::String::charToString(broken[k]);
            ++j;
            continue;
        }
        // j stands at the next unmatched character of the original. It moves past a break both
        // texts share but not past an inserted one: for "ab" broken into "a\nb", j is 1 at the
        // break, original[1] is 'b', so the break was added and j stays to match the 'b'.
        const bool own = original[j] == '\n';
        if (own)
            ++j;
        lines.back().endsWhereTheTextDoes = own;
        lines.push_back({});
    }
    lines.back().endsWhereTheTextDoes = true;
    return lines;
}

} // namespace

TEST(WrappedTextTest, LinesFitTheirWidthBreakWhereTheyMayAndLoseNothing)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto japanese = CommonLookAndFeel::getNotoSansJPFont().withHeight(19.2f);
    const auto latin = CommonLookAndFeel::getRobotoFont().withHeight(16.0f);
    const auto u8 = [](const char* text) { return juce::String::fromUTF8(text); };
    const struct
    {
        juce::String text;
        juce::Font font;
        float width;
    } cases[] = {
        {u8("インストールの開始中に Zarv morphline 61 との接続が切断されました。アップデートがインストールされていない"
            "可能性があります。"),
         japanese, 300.0f},
        {u8("デバイスの空き容量が不足しています。空き容量を増やす方法はマニュアルを参照してください。"), japanese,
         200.0f},
        {u8("検証に失敗しました: 開けませんでした: boot/system-image-cm3-1.1.0-release.bin"), japanese, 150.0f},
        {"Connection to Zarv morphline 61 was lost while starting the installation. The update may not have been "
         "installed.",
         latin, 250.0f},
        {u8("ファイルの転送に失敗しました\n「開始」を押すとインストールを開始します。"), japanese, 120.0f},
        {"A/very/long/path/without/any/blank/that/is/wider/than/a/line.bin", latin, 100.0f},
    };
    const juce::String noLineStart = u8("、。）」』ー…ぁぃぅぇぉっゃゅょァィゥェォッャュョ.,:;!?)");
    const juce::String noLineEnd = u8("「『（(");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        juce::AttributedString text;
        text.append(c.text, c.font);
        const auto broken = WrappedText::withLineBreaks(text, c.width);
        EXPECT_EQ(broken.getText().removeCharacters("\n"), c.text.removeCharacters("\n")) << "only breaks added";
        const auto lines = linesOf(broken.getText(), c.text);
        // The texts have at most one break of their own, which gives two lines, so a third proves
        // that a break was inserted.
        EXPECT_GE(lines.size(), 3u);
        for (size_t l = 0; l < lines.size(); ++l)
        {
            // Blanks at the end of a line may hang over the width, so they are left out of the
            // measuring.
            const auto line = lines[l].text.trimEnd();
            SCOPED_TRACE(line);
            // A single character has nowhere to break, so it may be wider than the line.
            if (line.length() > 1)
                EXPECT_LE(c.font.getStringWidthFloat(line), c.width + 0.01f);
            if (l > 0)
                EXPECT_FALSE(noLineStart.containsChar(line[0]));
            if (!lines[l].endsWhereTheTextDoes)
            {
                EXPECT_FALSE(noLineEnd.containsChar(line.getLastCharacter()));
                // Nothing of the next line would have fitted: the next
                // place to break comes after the width.
                const auto next = lines[l + 1].text;
                // Finds the length of the first unbreakable piece of the next line. For "ab cd"
                // the loop passes a|b and b|blank, stops between the blank and c, and leaves piece
                // at 3, which trims to "ab". Reading lines[l + 1] is in range because linesOf
                // marks the last line as ending with the text.
                int piece = 1;
                while (piece < next.length() && !WrappedText::canBreakBetween(next[piece - 1], next[piece]))
                    ++piece;
                // A piece wider than a whole line fits nowhere unsplit, so the check for an early
                // break would prove nothing about it.
                const bool wordWiderThanALine =
                    c.font.getStringWidthFloat(next.substring(0, piece).trimEnd()) > c.width;
                if (!wordWiderThanALine)
                    EXPECT_GT(c.font.getStringWidthFloat(lines[l].text + next.substring(0, piece).trimEnd()), c.width)
                        << "broke early before " << next;
            }
        }
    }

    // Where a line may end.
    const struct
    {
        // The first character would end a line and the second start the next, so their order
        // matters: "a " forbids the break that " a" allows.
        const char* pair;
        bool mayBreak;
    } pairs[] = {
        {"ab", false},   {"a ", false},   {" a", true},    {"日本", true},  {"aの", true},   {"のa", true},
        {"し。", false}, {"「開", false}, {"開」", false}, {"ルー", false}, {"ャッ", false}, {"12", false},
    };
    for (const auto& p : pairs)
    {
        const auto pair = u8(p.pair);
        if (pair.length() == 2)
            EXPECT_EQ(WrappedText::canBreakBetween(pair[0], pair[1]), p.mayBreak) << p.pair;
    }
}
