// Any input shows something or nothing: the reader and the document it feeds
// never crash, never hang, and stay within their bounds.
#include <QGuiApplication>
#include <QString>
#include <QTextDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plushboxes/rtf/rtf_document.h"
#include "plushboxes/rtf/rtf_reader.h"

namespace {

using namespace quill::plushboxes::rtf;

// Laying out text is the document's cost, not the reader's; keep it to inputs
// a message box could plausibly get.
constexpr std::size_t kMaxLayoutBytes = 16 * 1024;

}  // namespace

// Laying out a face the font library has not matched before makes it keep
// the match for the rest of the process; that cache is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* chars = reinterpret_cast<const char*>(data);
    const qsizetype length = static_cast<qsizetype>(size);
    // Messages arrive as text; read the bytes both as Latin-1 (every byte a
    // character) and as UTF-8 (with its replacement characters).
    const QString latin = QString::fromLatin1(chars, length);
    const QString utf8 = QString::fromUtf8(chars, length);

    const Document doc = Parse(latin);
    if (doc.PlainText().size() > latin.size()) {
        std::abort();  // the reader never makes more text than it read
    }
    Limits tight;
    tight.maxDepth = 4;
    tight.maxTextChars = 64;
    const Document small = Parse(utf8, tight);
    if (small.PlainText().size() > 64 + static_cast<qsizetype>(small.paragraphs.size())) {
        std::abort();
    }

    if (size <= kMaxLayoutBytes) {
        QTextDocument target;
        LoadMessage(target, utf8, QFont());
        target.setTextWidth(300);
        (void)target.size();
    }
    return 0;
}
