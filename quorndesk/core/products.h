// The rows of `tblProducts` that belong to one store.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "quorndesk/core/connection.h"

namespace quill::quorndesk {

inline constexpr int kVersionControlMaxLength = 100;

// The six editable texts of a row.
struct ProductFields {
    QString ProductID;
    QString Version;
    QString ReturnCode;
    QString FallBackCode;
    QString Picture;
    QString VersionControl;
};

struct ProductRow {
    QString ID;
    ProductFields fields;
};

// The store number of the store number box: a whole number, nothing else.
std::optional<qint64> parse_store_number(const QString& text);

// The message shown when the store number box holds no whole number.
QString store_number_error(const QString& text);

class ProductTable final {
  public:
    explicit ProductTable(Connection& connection) : connection_(connection) {}

    // The listed rows of store `store` (not deleted), in the order they were
    // added. `rows` is only replaced on success.
    Outcome list(qint64 store, std::vector<ProductRow>* rows);

    // A new row for the store whose number leads `store_text` (0 when none),
    // stamped with `now`. Return Code and Fallback Code lose their leading
    // and trailing blanks; the other texts are stored as typed.
    Outcome add(const QString& store_text, const ProductFields& fields, const QDateTime& now);

    // The six texts of row `id`, trimmed as by add; `Ammended` stays.
    Outcome update(const QString& id, const ProductFields& fields);

    // Removes row `id` itself.
    Outcome remove(const QString& id);

  private:
    Connection& connection_;
};

}  // namespace quill::quorndesk
