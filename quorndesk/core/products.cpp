#include "quorndesk/core/products.h"

#include <cmath>

#include "quorndesk/core/text.h"

namespace quill::quorndesk {
namespace {

QString field(const QSqlRecord& r, int i) {
    const QVariant v = r.value(i);
    return v.isNull() ? QStringLiteral("") : v.toString();
}

std::optional<qint64> row_id(const QString& id) {
    return parse_whole_number(id);
}

Outcome no_row(const QString& id) {
    return Outcome::failure(id.trimmed().isEmpty()
                                ? QStringLiteral("No entry is selected.")
                                : QStringLiteral("\"%1\" is not a row identifier.").arg(id));
}

}  // namespace

std::optional<qint64> parse_store_number(const QString& text) {
    const auto n = parse_whole_number(text);
    if (!n || *n < INT32_MIN || *n > INT32_MAX) {
        return std::nullopt;
    }
    return n;
}

QString store_number_error(const QString& text) {
    return QStringLiteral("The Store Number \"%1\" is not a whole number.").arg(text);
}

Outcome ProductTable::list(qint64 store, std::vector<ProductRow>* rows) {
    std::vector<ProductRow> found;
    Outcome o = connection_.select(
        QStringLiteral("SELECT ID, ProductID, Version, ReturnCode, FallBackCode, Picture, "
                       "VersionControl FROM tblProducts WHERE StoreNo = ? AND Deleted = 0 "
                       "ORDER BY ID"),
        {store}, [&found](const QSqlRecord& r) {
            ProductRow row;
            row.ID = field(r, 0);
            row.fields = ProductFields{field(r, 1), field(r, 2), field(r, 3),
                                       field(r, 4), field(r, 5), field(r, 6)};
            found.push_back(std::move(row));
        });
    if (o) {
        *rows = std::move(found);
    }
    return o;
}

Outcome ProductTable::add(const QString& store_text, const ProductFields& f, const QDateTime& now) {
    const double store = std::trunc(leading_number(store_text));
    if (std::fabs(store) > INT32_MAX) {
        return Outcome::failure(store_number_error(store_text));
    }
    return connection_.execute(
        QStringLiteral("INSERT INTO tblProducts (StoreNo, ProductID, Version, ReturnCode, "
                       "FallBackCode, Picture, VersionControl, Ammended) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {static_cast<qint64>(store), non_null(f.ProductID), non_null(f.Version),
         trim_blanks(f.ReturnCode), trim_blanks(f.FallBackCode), non_null(f.Picture),
         non_null(f.VersionControl), now});
}

Outcome ProductTable::update(const QString& id, const ProductFields& f) {
    const auto n = row_id(id);
    if (!n) {
        return no_row(id);
    }
    return connection_.execute(
        QStringLiteral("UPDATE tblProducts SET ProductID = ?, Version = ?, ReturnCode = ?, "
                       "FallBackCode = ?, Picture = ?, VersionControl = ? WHERE ID = ?"),
        {non_null(f.ProductID), non_null(f.Version), trim_blanks(f.ReturnCode),
         trim_blanks(f.FallBackCode), non_null(f.Picture), non_null(f.VersionControl), *n});
}

Outcome ProductTable::remove(const QString& id) {
    const auto n = row_id(id);
    if (!n) {
        return no_row(id);
    }
    return connection_.execute(QStringLiteral("DELETE FROM tblProducts WHERE ID = ?"), {*n});
}

}  // namespace quill::quorndesk
