// A reader for the subset of rich text (RTF) that messages use: groups, the
// font and colour tables, character and paragraph formatting, escapes and
// code-page text. Everything it does not know is skipped. It builds no widget;
// rtf_document.h turns its result into a QTextDocument.
#pragma once

#include <QRgb>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <vector>

namespace quill::plushboxes::rtf {

// Work bounds: any input ends in a result, and the cost grows with the input
// only linearly.
struct Limits {
    int maxDepth = 64;                          // deeper groups end the reading
    qsizetype maxInputChars = 4 * 1024 * 1024;  // the rest of a longer input is ignored
    qsizetype maxTextChars = 1024 * 1024;       // text beyond this is dropped
    int maxControlWordLetters = 32;
    int maxParameterDigits = 10;
    int maxTabStops = 64;  // per paragraph, and cells per table row
};

enum class Align { Left, Center, Right, Justify };
enum class VerticalAlign { Normal, Super, Sub };

struct CharFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    VerticalAlign vertical = VerticalAlign::Normal;
    int halfPoints = 24;  // \fs; 12 points unless the text says otherwise
    QString face;         // empty = the reader's default face
    std::optional<QRgb> color;
    std::optional<QRgb> background;

    bool operator==(const CharFormat&) const = default;
};

enum class TabKind { Left, Center, Right, Decimal };

struct TabStop {
    int positionTwips = 0;
    TabKind kind = TabKind::Left;

    bool operator==(const TabStop&) const = default;
};

struct ParaFormat {
    Align align = Align::Left;
    int leftIndentTwips = 0;
    int rightIndentTwips = 0;
    int firstIndentTwips = 0;
    int spaceBeforeTwips = 0;
    int spaceAfterTwips = 0;
    // \tx stops, or for a table row the starts of its cells after the first.
    std::vector<TabStop> tabs;

    bool operator==(const ParaFormat&) const = default;
};

struct Run {
    QString text;
    CharFormat format;
};

struct Paragraph {
    ParaFormat format;
    std::vector<Run> runs;
};

inline constexpr int kDefaultTabTwips = 720;

struct Document {
    std::vector<Paragraph> paragraphs;
    int defaultTabTwips = kDefaultTabTwips;  // \deftab
    bool truncated = false;                  // a limit cut the reading short

    QString PlainText() const;  // paragraphs joined by '\n'
};

// True when the text starts (after white space) with "{\rtf".
bool LooksLikeRtf(QStringView text);

// Reads rich text. Characters above 0x7F in the input are taken as the
// Unicode characters they are; \'hh bytes go through the current code page.
Document Parse(QStringView input, const Limits& limits = {});

}  // namespace quill::plushboxes::rtf
