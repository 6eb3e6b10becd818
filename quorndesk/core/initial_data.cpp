#include "quorndesk/core/initial_data.h"

#include "quorndesk/core/text.h"

namespace quill::quorndesk {
namespace {

const std::array<LookupFile, 5> kLookupFiles = {{
    {"ITEMTYPE.TXT", "tblArticle", 1},
    {"COLOURS.TXT", "tblColour", 1},
    {"MOVETYPE.TXT", "tblMoveType", 4},
    {"ORIGIN.TXT", "tblOrigin", 4},
    {"REASON.TXT", "tblReason", 1},
}};

// A number as it may stand unquoted in a statement: an integer stays an
// integer, anything with a fraction or exponent is a double.
std::optional<QVariant> number_value(const DelimitedValue& v) {
    const QString t = v.text.trimmed();
    if (t.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong i = t.toLongLong(&ok);
    if (ok) {
        return QVariant(i);
    }
    const double d = t.toDouble(&ok);
    if (ok) {
        return QVariant(d);
    }
    return std::nullopt;
}

BoundStatement bad(const LookupFile& f, const QString& why) {
    BoundStatement s;
    s.error = QStringLiteral("%1: %2").arg(QLatin1String(f.file), why);
    return s;
}

}  // namespace

std::optional<QString> GoBatcher::add_line(const QString& line) {
    if (trim_blanks(line) == u"GO") {
        return finish();
    }
    batch_ += line;
    batch_ += u'\n';
    return std::nullopt;
}

std::optional<QString> GoBatcher::finish() {
    QString batch;
    batch.swap(batch_);
    if (batch.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return batch;
}

QStringList split_go_batches(const QStringList& lines) {
    QStringList batches;
    GoBatcher batcher;
    for (const QString& line : lines) {
        if (auto b = batcher.add_line(line)) {
            batches.push_back(*b);
        }
    }
    if (auto b = batcher.finish()) {
        batches.push_back(*b);
    }
    return batches;
}

std::vector<DelimitedValue> parse_delimited_line(const QString& line) {
    std::vector<DelimitedValue> out;
    qsizetype i = 0;
    const qsizetype n = line.size();
    const auto blank = [&](qsizetype at) { return line.at(at) == u' ' || line.at(at) == u'\t'; };
    for (;;) {
        while (i < n && blank(i)) {
            ++i;
        }
        DelimitedValue v;
        if (i < n && line.at(i) == u'"') {
            const qsizetype close = line.indexOf(u'"', i + 1);
            const qsizetype end = close < 0 ? n : close;
            v.text = non_null(line.mid(i + 1, end - i - 1));
            i = close < 0 ? n : close + 1;
            // Anything between the closing quote and the comma is dropped.
            while (i < n && line.at(i) != u',') {
                ++i;
            }
        } else {
            const qsizetype comma = line.indexOf(u',', i);
            const qsizetype end = comma < 0 ? n : comma;
            v.text = non_null(line.mid(i, end - i).trimmed());
            v.empty = v.text.isEmpty();
            i = end;
        }
        out.push_back(v);
        if (i >= n) {
            break;
        }
        ++i;  // the comma
    }
    return out;
}

const std::array<LookupFile, 5>& lookup_files() {
    return kLookupFiles;
}

std::optional<LookupFile> lookup_file(const QString& file_name) {
    for (const LookupFile& f : kLookupFiles) {
        if (file_name == QLatin1String(f.file)) {
            return f;
        }
    }
    return std::nullopt;
}

BoundStatement lookup_insert(const LookupFile& f, const std::vector<DelimitedValue>& record) {
    if (record.size() > static_cast<std::size_t>(f.values)) {
        return bad(
            f,
            QStringLiteral("a record has %1 values, %2 expected").arg(record.size()).arg(f.values));
    }
    std::vector<DelimitedValue> v = record;
    while (v.size() < static_cast<std::size_t>(f.values)) {
        v.push_back(DelimitedValue{QStringLiteral(""), true});
    }
    const QString table = QLatin1String(f.table);
    const QString fixed = QLatin1String(kFixedAmmended);
    BoundStatement s;
    if (table == u"tblArticle") {
        s.sql = QStringLiteral("INSERT INTO tblArticle (Article, Ammended) VALUES (?, ?)");
        s.values = {non_null(v[0].text.toLower()), fixed};
    } else if (table == u"tblColour") {
        s.sql = QStringLiteral("INSERT INTO tblColour (ColCode, Ammended) VALUES (?, ?)");
        s.values = {non_null(v[0].text.toUpper()), fixed};
    } else if (table == u"tblMoveType") {
        const auto code = number_value(v[0]);
        if (!code) {
            return bad(f, QStringLiteral("the MoveCode \"%1\" is not a number").arg(v[0].text));
        }
        // A typed NULL: some drivers cannot bind a value of no type.
        QVariant status{QMetaType::fromType<qlonglong>()};
        if (!v[1].text.trimmed().isEmpty()) {
            const auto n = number_value(v[1]);
            if (!n) {
                return bad(f, QStringLiteral("the Status \"%1\" is not a number").arg(v[1].text));
            }
            status = *n;
        }
        s.sql = QStringLiteral(
            "INSERT INTO tblMoveType (MoveCode, Status, Description, Ammended) VALUES (?, ?, ?, "
            "?)");
        s.values = {*code, status, non_null(v[2].text), non_null(v[3].text)};
    } else if (table == u"tblOrigin") {
        const auto rate = number_value(v[3]);
        if (!rate) {
            return bad(f, QStringLiteral("the TaxRate \"%1\" is not a number").arg(v[3].text));
        }
        s.sql = QStringLiteral(
            "INSERT INTO tblOrigin (ProductID, OriginCode, Origin, TaxRate, Ammended) "
            "VALUES (?, ?, ?, ?, ?)");
        s.values = {non_null(v[0].text), non_null(v[1].text), non_null(v[2].text), *rate, fixed};
    } else {
        s.sql = QStringLiteral("INSERT INTO tblReason (Reason) VALUES (?)");
        s.values = {non_null(v[0].text)};
    }
    return s;
}

}  // namespace quill::quorndesk
