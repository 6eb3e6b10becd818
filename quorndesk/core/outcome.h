// The result of a database operation: success, or the text that the windows
// show to the user. Errors are values here; nothing in the core throws.
#pragma once

#include <QString>
#include <utility>

namespace quill::quorndesk {

class [[nodiscard]] Outcome final {
  public:
    static Outcome success() { return Outcome(); }
    // An empty text still means failure; it is replaced by a generic one so
    // that a window never shows a blank error.
    static Outcome failure(QString text) {
        Outcome o;
        o.failed_ = true;
        o.error_ = text.trimmed().isEmpty() ? QStringLiteral("Unknown database error.")
                                            : std::move(text).trimmed();
        return o;
    }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return error_; }

  private:
    Outcome() = default;
    bool failed_ = false;
    QString error_;
};

}  // namespace quill::quorndesk
