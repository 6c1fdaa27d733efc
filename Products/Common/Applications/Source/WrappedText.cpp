#include "WrappedText.h"

#include <vector>

namespace Calypter::Common::WrappedText
{
namespace
{

bool isLineBreak(juce::juce_wchar c)
{
    return c == '\n' || c == '\r';
}

/** Scripts written without blanks between words, whose lines may break
    between any two characters. */
bool isWide(juce::juce_wchar c)
{
    return (c >= 0x1100 && c <= 0x11ff)    // Hangul Jamo
        || (c >= 0x2e80 && c <= 0x9fff)    // CJK radicals and punctuation, kana, ideographs
        || (c >= 0xac00 && c <= 0xd7af)    // Hangul syllables
        || (c >= 0xf900 && c <= 0xfaff)    // CJK compatibility ideographs
        || (c >= 0xfe30 && c <= 0xfe4f)    // CJK compatibility forms
        || (c >= 0xff00 && c <= 0xffef)    // full-width and half-width forms
        || (c >= 0x20000 && c <= 0x3ffff); // further ideographs
}

bool isOneOf(juce::juce_wchar c, const wchar_t* set)
{
    for (; *set != 0; ++set)
        if (static_cast<juce::juce_wchar>(*set) == c)
            return true;
    return false;
}

/** Characters a line may not begin with. */
bool mayNotStartLine(juce::juce_wchar c)
{
    return isOneOf(c, L"、。，．・：；？！ー―‐〜～…‥）］｝」』】〕〉》〙〗〟’”ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュ"
                      L"ョヮヵヶ々〻゛゜ゝゞヽヾ"
                      L"ｧｨｩｪｫｯｬｭｮｰ｡｣､･)]}.,:;!?%");
}

/** Characters a line may not end with. */
bool mayNotEndLine(juce::juce_wchar c)
{
    return isOneOf(c, L"（［｛「『【〔〈《〘〖〝‘“｢([{");
}

/** The characters of the text's attributes in order, each with the x of its
    left edge when all of them stand on one line. */
struct Characters
{
    explicit Characters(const juce::AttributedString& text)
    {
        const auto& all = text.getText();
        float x = 0.0f;
        for (int a = 0; a < text.getNumAttributes(); ++a)
        {
            const auto& attribute = text.getAttribute(a);
            const auto range = attribute.range.getIntersectionWith({ 0, all.length() });
            const auto part = all.substring(range.getStart(), range.getEnd());
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            attribute.font.getGlyphPositions(part, glyphs, offsets);
            const bool oneGlyphEach = glyphs.size() == part.length() && offsets.size() == part.length() + 1;
            int i = 0;
            float advance = 0.0f;
            for (auto p = part.getCharPointer(); ! p.isEmpty(); ++i)
            {
                const auto c = p.getAndAdvance();
                chars.push_back(c);
                attributes.push_back(a);
                left.push_back(x + (oneGlyphEach ? offsets.getUnchecked(i) : advance));
                if (! oneGlyphEach)
                    advance += attribute.font.getStringWidthFloat(juce::String::charToString(c));
            }
            x += oneGlyphEach ? offsets.getLast() : advance;
        }
        left.push_back(x);
    }

    int size() const { return static_cast<int>(chars.size()); }

    /** The width of the characters from start to end, blanks at the end not
        counted. */
    float width(int start, int end) const
    {
        while (end > start && juce::CharacterFunctions::isWhitespace(chars[static_cast<size_t>(end - 1)]))
            --end;
        return left[static_cast<size_t>(end)] - left[static_cast<size_t>(start)];
    }

    std::vector<juce::juce_wchar> chars;
    std::vector<int> attributes;
    std::vector<float> left;
};

} // namespace

bool canBreakBetween(juce::juce_wchar previous, juce::juce_wchar next)
{
    if (juce::CharacterFunctions::isWhitespace(next) || isLineBreak(previous) || isLineBreak(next))
        return false;
    if (juce::CharacterFunctions::isWhitespace(previous))
        return true;
    if (! isWide(previous) && ! isWide(next))
        return false;
    return ! mayNotStartLine(next) && ! mayNotEndLine(previous);
}

juce::AttributedString withLineBreaks(const juce::AttributedString& text, float maxWidth)
{
    const Characters characters(text);
    const int n = characters.size();
    const auto& chars = characters.chars;
    std::vector<bool> breakBefore(static_cast<size_t>(n), false);

    int lineStart = 0;
    int i = 0;
    while (i < n)
    {
        if (isLineBreak(chars[static_cast<size_t>(i)]))
        {
            lineStart = ++i;
            continue;
        }
        // The piece up to the next place where the line may end.
        int end = i + 1;
        while (end < n && ! isLineBreak(chars[static_cast<size_t>(end)])
               && ! canBreakBetween(chars[static_cast<size_t>(end - 1)], chars[static_cast<size_t>(end)]))
            ++end;

        if (i > lineStart && characters.width(lineStart, end) > maxWidth)
        {
            breakBefore[static_cast<size_t>(i)] = true;
            lineStart = i;
            continue;
        }
        if (i == lineStart && characters.width(i, end) > maxWidth)
        {
            // Too wide for a line of its own: as much as fits, one
            // character at least.
            int fits = i + 1;
            while (fits < end && characters.width(i, fits + 1) <= maxWidth)
                ++fits;
            int visibleEnd = end;
            while (visibleEnd > fits
                   && juce::CharacterFunctions::isWhitespace(chars[static_cast<size_t>(visibleEnd - 1)]))
                --visibleEnd;
            if (fits < visibleEnd)
            {
                breakBefore[static_cast<size_t>(fits)] = true;
                lineStart = i = fits;
                continue;
            }
        }
        i = end;
    }

    juce::AttributedString broken;
    broken.setJustification(text.getJustification());
    broken.setReadingDirection(text.getReadingDirection());
    broken.setLineSpacing(text.getLineSpacing());
    // Every line ends where a break was put: the layout adds none.
    broken.setWordWrap(juce::AttributedString::none);
    int from = 0;
    while (from < n)
    {
        const int attribute = characters.attributes[static_cast<size_t>(from)];
        juce::String part;
        int to = from;
        for (; to < n && characters.attributes[static_cast<size_t>(to)] == attribute; ++to)
        {
            if (breakBefore[static_cast<size_t>(to)])
                part << '\n';
            part << juce::String::charToString(chars[static_cast<size_t>(to)]);
        }
        const auto& source = text.getAttribute(attribute);
        broken.append(part, source.font, source.colour);
        from = to;
    }
    return broken;
}

void createLayout(juce::TextLayout& layout, const juce::AttributedString& text, float maxWidth)
{
    layout.createLayout(withLineBreaks(text, maxWidth), maxWidth);
}

void createBalancedLayout(juce::TextLayout& layout, const juce::AttributedString& text, float maxWidth)
{
    createLayout(layout, text, maxWidth);
    const int lines = layout.getNumLines();
    if (lines < 2)
        return;
    // The fewest lines shrink no further than half the width.
    float narrower = maxWidth / 2.0f;
    float wider = maxWidth;
    for (int step = 0; step < 12 && wider - narrower > 0.5f; ++step)
    {
        const float width = (narrower + wider) / 2.0f;
        juce::TextLayout trial;
        createLayout(trial, text, width);
        if (trial.getNumLines() <= lines)
            wider = width;
        else
            narrower = width;
    }
    createLayout(layout, text, wider);
}

} // namespace Calypter::Common::WrappedText
