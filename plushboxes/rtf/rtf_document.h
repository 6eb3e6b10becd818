// Puts a message into a QTextDocument: rich text through the reader of
// rtf_reader.h, anything else as plain text.
#pragma once

#include <QFont>
#include <QString>
#include <QTextDocument>

#include "plushboxes/rtf/rtf_reader.h"

namespace quill::plushboxes::rtf {

// Replaces the document's content. baseFont is used where the rich text
// names no face, and for plain text.
void BuildDocument(QTextDocument& target, const Document& source, const QFont& baseFont);
void LoadMessage(QTextDocument& target, const QString& message, const QFont& baseFont);

}  // namespace quill::plushboxes::rtf
