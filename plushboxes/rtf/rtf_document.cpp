#include "plushboxes/rtf/rtf_document.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextOption>

namespace quill::plushboxes::rtf {

namespace {

constexpr double kTwipsPerPixel = 15.0;

// A surrogate without its partner would reach the text layout as garbage.
QString WithoutLoneSurrogates(const QString& text) {
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        if (c.isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            out[i] = QChar::ReplacementCharacter;
        }
    }
    return out;
}

Qt::Alignment ToQt(Align align) {
    switch (align) {
        case Align::Center:
            return Qt::AlignHCenter;
        case Align::Right:
            return Qt::AlignRight;
        case Align::Justify:
            return Qt::AlignJustify;
        case Align::Left:
        default:
            return Qt::AlignLeft;
    }
}

QTextOption::TabType ToQt(TabKind kind) {
    switch (kind) {
        case TabKind::Center:
            return QTextOption::CenterTab;
        case TabKind::Right:
            return QTextOption::RightTab;
        case TabKind::Decimal:
            return QTextOption::DelimiterTab;
        case TabKind::Left:
        default:
            return QTextOption::LeftTab;
    }
}

QTextBlockFormat ToQt(const ParaFormat& para) {
    QTextBlockFormat format;
    format.setAlignment(ToQt(para.align) | Qt::AlignAbsolute);
    format.setLeftMargin(para.leftIndentTwips / kTwipsPerPixel);
    format.setRightMargin(para.rightIndentTwips / kTwipsPerPixel);
    format.setTextIndent(para.firstIndentTwips / kTwipsPerPixel);
    format.setTopMargin(para.spaceBeforeTwips / kTwipsPerPixel);
    format.setBottomMargin(para.spaceAfterTwips / kTwipsPerPixel);
    if (!para.tabs.empty()) {
        QList<QTextOption::Tab> tabs;
        for (const TabStop& stop : para.tabs) {
            tabs.append(QTextOption::Tab(stop.positionTwips / kTwipsPerPixel, ToQt(stop.kind),
                                         stop.kind == TabKind::Decimal ? QChar(u'.') : QChar()));
        }
        format.setTabPositions(tabs);
    }
    return format;
}

QTextCharFormat ToQt(const CharFormat& chr, const QFont& baseFont) {
    QTextCharFormat format;
    format.setFontFamilies({chr.face.isEmpty() ? baseFont.family() : chr.face});
    format.setFontPointSize(chr.halfPoints / 2.0);
    format.setFontWeight(chr.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(chr.italic);
    format.setFontUnderline(chr.underline);
    format.setFontStrikeOut(chr.strike);
    switch (chr.vertical) {
        case VerticalAlign::Super:
            format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
            break;
        case VerticalAlign::Sub:
            format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
            break;
        case VerticalAlign::Normal:
            break;
    }
    if (chr.color) {
        format.setForeground(QColor::fromRgb(*chr.color));
    }
    if (chr.background) {
        format.setBackground(QColor::fromRgb(*chr.background));
    }
    return format;
}

void SetTabStops(QTextDocument& target, int twips) {
    QTextOption option = target.defaultTextOption();
    option.setTabStopDistance(twips / kTwipsPerPixel);
    target.setDefaultTextOption(option);
}

}  // namespace

void BuildDocument(QTextDocument& target, const Document& source, const QFont& baseFont) {
    target.clear();
    target.setDefaultFont(baseFont);
    SetTabStops(target, source.defaultTabTwips);
    QTextCursor cursor(&target);
    bool first = true;
    for (const Paragraph& paragraph : source.paragraphs) {
        if (first) {
            cursor.setBlockFormat(ToQt(paragraph.format));
            first = false;
        } else {
            cursor.insertBlock(ToQt(paragraph.format));
        }
        for (const Run& run : paragraph.runs) {
            cursor.insertText(WithoutLoneSurrogates(run.text), ToQt(run.format, baseFont));
        }
    }
}

void LoadMessage(QTextDocument& target, const QString& message, const QFont& baseFont) {
    if (LooksLikeRtf(message)) {
        BuildDocument(target, Parse(message), baseFont);
        return;
    }
    target.clear();
    target.setDefaultFont(baseFont);
    SetTabStops(target, kDefaultTabTwips);
    // Messages often come with CR LF line ends; a lone CR would show as a box.
    QString text = message;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    target.setPlainText(WithoutLoneSurrogates(text));
}

}  // namespace quill::plushboxes::rtf
