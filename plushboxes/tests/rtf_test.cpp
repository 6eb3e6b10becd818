// The message reader: golden cases from vectors/rtf_golden.vec, the document
// it feeds, and the work bounds that keep hostile input harmless.
#include <gtest/gtest.h>

#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <cstdlib>
#include <string>
#include <vector>

#include "plushboxes/rtf/rtf_document.h"
#include "plushboxes/rtf/rtf_reader.h"

namespace quill::plushboxes::rtf {
namespace {

QString Escaped(const QString& text) {
    QString out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\t') {
            out += QStringLiteral("\\t");
        } else if (u == '"') {
            out += QStringLiteral("\\\"");
        } else if (u == '\\') {
            out += QStringLiteral("\\\\");
        } else if (u < 0x20 || (u >= 0x7F && u <= 0xA0) || u == 0x2028 ||
                   (u >= 0xE000 && u <= 0xF8FF) || u == 0xFFFD) {
            out += QStringLiteral("\\u{") +
                   QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0')) +
                   QLatin1Char('}');
        } else {
            out += c;
        }
    }
    return out;
}

QString ColorText(QRgb rgb) {
    return QColor::fromRgb(rgb).name(QColor::HexRgb);
}

QStringList Dump(const Document& doc) {
    static const char* const kAlign[] = {"left", "center", "right", "justify"};
    QStringList lines;
    for (const Paragraph& p : doc.paragraphs) {
        QString line =
            QStringLiteral("P ") + QLatin1String(kAlign[static_cast<int>(p.format.align)]);
        const std::pair<const char*, int> indents[] = {{"li", p.format.leftIndentTwips},
                                                       {"ri", p.format.rightIndentTwips},
                                                       {"fi", p.format.firstIndentTwips},
                                                       {"sb", p.format.spaceBeforeTwips},
                                                       {"sa", p.format.spaceAfterTwips}};
        for (const auto& [name, value] : indents) {
            if (value != 0) {
                line += QStringLiteral(" %1=%2").arg(QLatin1String(name)).arg(value);
            }
        }
        if (!p.format.tabs.empty()) {
            static const char* const kKind[] = {"", "c", "r", "d"};
            QStringList stops;
            for (const TabStop& stop : p.format.tabs) {
                stops << QLatin1String(kKind[static_cast<int>(stop.kind)]) +
                             QString::number(stop.positionTwips);
            }
            line += QStringLiteral(" tabs=") + stops.join(QLatin1Char(','));
        }
        lines << line;
        for (const Run& r : p.runs) {
            QString flags;
            const CharFormat& f = r.format;
            flags += f.bold ? "b" : "";
            flags += f.italic ? "i" : "";
            flags += f.underline ? "u" : "";
            flags += f.strike ? "s" : "";
            flags += f.vertical == VerticalAlign::Super ? "^" : "";
            flags += f.vertical == VerticalAlign::Sub ? "_" : "";
            QStringList parts{QStringLiteral("R")};
            if (!flags.isEmpty()) {
                parts << flags;
            }
            if (f.halfPoints != 24) {
                parts << QStringLiteral("fs=%1").arg(f.halfPoints);
            }
            if (!f.face.isEmpty()) {
                parts << QStringLiteral("f=") + f.face;
            }
            if (f.color) {
                parts << QStringLiteral("c=") + ColorText(*f.color);
            }
            if (f.background) {
                parts << QStringLiteral("bg=") + ColorText(*f.background);
            }
            parts << QLatin1Char('"') + Escaped(r.text) + QLatin1Char('"');
            lines << parts.join(QLatin1Char(' '));
        }
    }
    if (doc.truncated) {
        lines << QStringLiteral("T");
    }
    return lines;
}

struct GoldenCase {
    QString name;
    QString rtf;
    QStringList expected;
    int line = 0;
};

std::vector<GoldenCase> LoadCases() {
    const char* dir = std::getenv("PLUSHBOXES_VECTORS");
    QFile file(QString::fromLocal8Bit(dir != nullptr ? dir : "") + "/rtf_golden.vec");
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << file.fileName().toStdString();
        return {};
    }
    std::vector<GoldenCase> cases;
    GoldenCase current;
    bool open = false;
    int number = 0;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        ++number;
        const QString line = raw;
        if (line.startsWith(QLatin1Char('#')) || (!open && line.trimmed().isEmpty())) {
            continue;
        }
        if (line.startsWith(QLatin1String("case: "))) {
            current = GoldenCase{line.mid(6), {}, {}, number};
            open = true;
        } else if (open && line.startsWith(QLatin1String("rtf: "))) {
            current.rtf = line.mid(5);
        } else if (open && line == QLatin1String("end")) {
            cases.push_back(current);
            open = false;
        } else if (open) {
            current.expected << line;
        } else {
            ADD_FAILURE() << "stray line " << number << ": " << line.toStdString();
        }
    }
    EXPECT_FALSE(open) << "unterminated case " << current.name.toStdString();
    return cases;
}

TEST(PlushboxesRtf, GoldenCases) {
    const std::vector<GoldenCase> cases = LoadCases();
    ASSERT_GE(cases.size(), 30u);
    for (const GoldenCase& c : cases) {
        const QStringList got = Dump(Parse(c.rtf));
        EXPECT_EQ(got.join(QLatin1Char('\n')).toStdString(),
                  c.expected.join(QLatin1Char('\n')).toStdString())
            << "case \"" << c.name.toStdString() << "\" (line " << c.line << ")";
    }
}

TEST(PlushboxesRtf, SourceLineEndsAreNotText) {
    EXPECT_EQ(Parse(u"{\\rtf1 one\ntwo\r\nthree}").PlainText(), QStringLiteral("onetwothree"));
    // A backslash before a line end is a paragraph mark.
    EXPECT_EQ(Parse(u"{\\rtf1 one\\\ntwo}").PlainText(), QStringLiteral("one\ntwo"));
}

TEST(PlushboxesRtf, RecognisesRichText) {
    EXPECT_TRUE(LooksLikeRtf(u"{\\rtf1 x}"));
    EXPECT_TRUE(LooksLikeRtf(u"  \r\n{\\rtf"));
    EXPECT_FALSE(LooksLikeRtf(u"Plain {\\rtf1 later}"));
    EXPECT_FALSE(LooksLikeRtf(u"{\\rt"));
    EXPECT_FALSE(LooksLikeRtf(u""));
}

TEST(PlushboxesRtf, NestingDepthIsBounded) {
    // Far deeper than any limit: reading stops at the limit, keeping the text before it.
    QString deep = QStringLiteral("{\\rtf1 start");
    deep += QString(200000, QLatin1Char('{'));
    deep += QStringLiteral("lost");
    const Document doc = Parse(deep);
    EXPECT_TRUE(doc.truncated);
    EXPECT_EQ(doc.PlainText(), QStringLiteral("start"));

    Limits limits;
    limits.maxDepth = 3;
    EXPECT_FALSE(Parse(u"{\\rtf1{{a}}}", limits).truncated);
    EXPECT_TRUE(Parse(u"{\\rtf1{{{a}}}}", limits).truncated);
}

TEST(PlushboxesRtf, InputAndTextAreBounded) {
    Limits limits;
    limits.maxInputChars = 12;
    Document doc = Parse(u"{\\rtf1 abcdefghijkl}", limits);
    EXPECT_TRUE(doc.truncated);
    EXPECT_EQ(doc.PlainText(), QStringLiteral("abcde"));

    limits = Limits{};
    limits.maxTextChars = 3;
    doc = Parse(u"{\\rtf1 abcdef}", limits);
    EXPECT_TRUE(doc.truncated);
    EXPECT_EQ(doc.PlainText(), QStringLiteral("abc"));
}

TEST(PlushboxesRtf, OversizedTokensAreHarmless) {
    // A control word far longer than any known one, a parameter of many
    // digits, and \bin counts beyond the input all end cleanly.
    const QString longWord =
        QStringLiteral("{\\rtf1 a\\") + QString(5000, QLatin1Char('b')) + QStringLiteral(" c}");
    EXPECT_EQ(Parse(longWord).PlainText(), QStringLiteral("ac"));
    const QString digits =
        QStringLiteral("{\\rtf1 a\\li") + QString(5000, QLatin1Char('9')) + QStringLiteral(" c}");
    EXPECT_EQ(Parse(digits).PlainText(), QStringLiteral("ac"));
    EXPECT_EQ(Parse(u"{\\rtf1 a\\bin2147483647 bcd}").PlainText(), QStringLiteral("a"));
    EXPECT_EQ(Parse(u"{\\rtf1 a\\bin-5 b}").PlainText(), QStringLiteral("ab"));
}

TEST(PlushboxesRtf, LargeTablesCostLittle) {
    // A font table of many thousands of entries and a default font it lacks:
    // looking the font up for every character must not grow with the table.
    QString many = QStringLiteral("{\\rtf1\\deff0{\\fonttbl");
    for (int i = 1; i <= 100000; ++i) {
        many += QStringLiteral("{\\f%1 F%1;}").arg(i);
    }
    many += QStringLiteral("}") + QString(400000, QLatin1Char('x')) + QStringLiteral("}");
    QElapsedTimer clock;
    clock.start();
    const Document doc = Parse(many);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(doc.PlainText().size(), 400000);

    // Stops and cell edges are capped per paragraph.
    QString stops = QStringLiteral("{\\rtf1\\trowd");
    for (int i = 1; i <= 1000; ++i) {
        stops += QStringLiteral("\\tx%1\\cellx%1").arg(i * 10);
    }
    stops += QStringLiteral(" a\\par b\\cell c\\row}");
    const Document capped = Parse(stops);
    ASSERT_EQ(capped.paragraphs.size(), 2u);
    EXPECT_EQ(capped.paragraphs[0].format.tabs.size(), 64u);
    EXPECT_EQ(capped.paragraphs[1].format.tabs.size(), 63u);
}

TEST(PlushboxesRtf, DocumentCarriesFormats) {
    QTextDocument doc;
    const QFont base(QStringLiteral("DejaVu Sans"), 9);
    LoadMessage(doc,
                QStringLiteral("{\\rtf1{\\fonttbl{\\f0 DejaVu Serif;}}{\\colortbl;\\red255\\green0"
                               "\\blue0;}\\qc{\\b\\cf1\\fs32 Big}\\par\\pard\\i small\\line next}"),
                base);
    ASSERT_EQ(doc.blockCount(), 2);
    const QTextBlock first = doc.firstBlock();
    EXPECT_EQ(first.text(), QStringLiteral("Big"));
    EXPECT_TRUE(first.blockFormat().alignment() & Qt::AlignHCenter);
    const QTextCharFormat big = first.begin().fragment().charFormat();
    EXPECT_EQ(big.fontWeight(), QFont::Bold);
    EXPECT_DOUBLE_EQ(big.fontPointSize(), 16.0);
    EXPECT_EQ(big.foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(big.fontFamilies().toStringList(), QStringList{QStringLiteral("DejaVu Serif")});

    const QTextBlock second = first.next();
    EXPECT_TRUE(second.blockFormat().alignment() & Qt::AlignLeft);
    EXPECT_EQ(second.text(), QStringLiteral("small") + QChar(0x2028) + QStringLiteral("next"));
    const QTextCharFormat small = second.begin().fragment().charFormat();
    EXPECT_TRUE(small.fontItalic());
    EXPECT_NE(small.fontWeight(), QFont::Bold);
    EXPECT_DOUBLE_EQ(small.fontPointSize(), 12.0);
}

TEST(PlushboxesRtf, TabStopsFollowDeftab) {
    QTextDocument doc;
    LoadMessage(doc, QStringLiteral("{\\rtf1\\deftab360 a\\tab b}"), QFont());
    EXPECT_DOUBLE_EQ(doc.defaultTextOption().tabStopDistance(), 24.0);
    LoadMessage(doc, QStringLiteral("{\\rtf1 a\\tab b}"), QFont());
    EXPECT_DOUBLE_EQ(doc.defaultTextOption().tabStopDistance(), 48.0);  // 720 twips
    LoadMessage(doc, QStringLiteral("plain\tb"), QFont());
    EXPECT_DOUBLE_EQ(doc.defaultTextOption().tabStopDistance(), 48.0);

    // Paragraph stops and the columns of a table row reach the block.
    LoadMessage(doc,
                QStringLiteral("{\\rtf1\\tqr\\tx1500 a\\tab b\\par\\pard"
                               "\\trowd\\cellx3000\\cellx6000 c\\cell d\\cell\\row}"),
                QFont());
    ASSERT_EQ(doc.blockCount(), 2);
    const QList<QTextOption::Tab> right = doc.firstBlock().blockFormat().tabPositions();
    ASSERT_EQ(right.size(), 1);
    EXPECT_DOUBLE_EQ(right[0].position, 100.0);
    EXPECT_EQ(right[0].type, QTextOption::RightTab);
    const QList<QTextOption::Tab> row = doc.lastBlock().blockFormat().tabPositions();
    ASSERT_EQ(row.size(), 1);
    EXPECT_DOUBLE_EQ(row[0].position, 200.0);
    EXPECT_EQ(row[0].type, QTextOption::LeftTab);
}

TEST(PlushboxesRtf, PlainTextMessages) {
    QTextDocument doc;
    const QFont base(QStringLiteral("DejaVu Sans"), 9);
    LoadMessage(doc, QStringLiteral("line one\r\nline two\rline three {\\b not rich}"), base);
    EXPECT_EQ(doc.blockCount(), 3);
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("line one\nline two\nline three {\\b not rich}"));
}

TEST(PlushboxesRtf, LoneSurrogatesAreReplaced) {
    QTextDocument doc;
    LoadMessage(doc, QStringLiteral("{\\rtf1 a\\u-10179?b}"), QFont());
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("a") + QChar(QChar::ReplacementCharacter) + "b");
}

}  // namespace
}  // namespace quill::plushboxes::rtf

int main(int argc, char** argv) {
    // The document side needs fonts, which need a GUI application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
