#include "quorndesk/core/text.h"

#include <cmath>

namespace quill::quorndesk {

QString Replace_Text(const QString& text, const QString& search, const QString& replacement) {
    if (search.isEmpty()) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(search, from);
        if (at < 0) {
            break;
        }
        out += QStringView(text).mid(from, at - from);
        out += replacement;
        from = at + search.size();
    }
    out += QStringView(text).mid(from);
    return out;
}

QString trim_blanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ') {
        ++begin;
    }
    while (end > begin && text.at(end - 1) == u' ') {
        --end;
    }
    return non_null(text.mid(begin, end - begin));
}

double leading_number(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == u' ') {
        ++i;
    }
    double sign = 1.0;
    if (i < n && (text.at(i) == u'-' || text.at(i) == u'+')) {
        sign = text.at(i) == u'-' ? -1.0 : 1.0;
        ++i;
    }
    double value = 0.0;
    while (i < n && text.at(i) >= u'0' && text.at(i) <= u'9') {
        value = value * 10.0 + (text.at(i).unicode() - u'0');
        ++i;
    }
    if (i < n && text.at(i) == u'.') {
        ++i;
        double scale = 0.1;
        while (i < n && text.at(i) >= u'0' && text.at(i) <= u'9') {
            value += (text.at(i).unicode() - u'0') * scale;
            scale /= 10.0;
            ++i;
        }
    }
    return std::isfinite(value) ? sign * value : 0.0;
}

std::optional<qint64> parse_whole_number(const QString& text) {
    const QString t = trim_blanks(text);
    if (t.isEmpty()) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        const bool sign = i == 0 && (c == u'-' || c == u'+') && t.size() > 1;
        if (!sign && (c < u'0' || c > u'9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 value = t.toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

QString non_null(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace quill::quorndesk
