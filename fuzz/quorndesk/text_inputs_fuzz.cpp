// Every parser of text the program reads from outside: the data source
// setting, the shipped lookup files and structure script, script files and
// typed statements. The first byte chooses the parser.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "quorndesk/core/datasource.h"
#include "quorndesk/core/initial_data.h"
#include "quorndesk/core/script_sender.h"

using namespace quill::quorndesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                           static_cast<qsizetype>(size - 1));
    switch (data[0] % 4) {
        case 0: {
            const ParsedDataSource p = parse_data_source(text, QStringLiteral("/tmp/x"));
            if (p.address) {
                ConnectRequest r{*p.address, text.left(8), text.mid(8), QStringLiteral("Vantor")};
                const OdbcString o = odbc_connection_string(r);
                if (o.ok() && (!o.connect.endsWith(u';') || o.display.contains(u"PWD="))) {
                    __builtin_trap();
                }
                (void)display_connection_string(r, QString());
            }
            break;
        }
        case 1:
            for (const QString& line : text.split(u'\n')) {
                const auto values = parse_delimited_line(line);
                for (const LookupFile& f : lookup_files()) {
                    const BoundStatement st = lookup_insert(f, values);
                    if (st.ok() && st.values.size() != st.sql.count(u'?')) {
                        __builtin_trap();
                    }
                }
            }
            break;
        case 2:
            (void)split_go_batches(text.split(u'\n'));
            (void)split_script_file(text.split(u'\n'));
            break;
        case 3: {
            TypedSender sender;
            sender.begin(text);
            // Fail every third statement and carry on, as a user pressing
            // Continue would; the run must always come to its end.
            int executed = 0;
            for (int tick = 0; tick < 100000; ++tick) {
                if (sender.stage() == SendStage::Idle) {
                    sender.resume();
                }
                const TypedSender::Step step = sender.tick();
                if (step.kind == TypedSender::Step::Kind::Execute) {
                    sender.executed(++executed % 3 != 0);
                } else if (step.kind == TypedSender::Step::Kind::Finished) {
                    return 0;
                }
            }
            __builtin_trap();
        }
    }
    return 0;
}
