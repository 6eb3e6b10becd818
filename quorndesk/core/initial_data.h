// The shipped structure script and the five lookup files of a new database:
// reading them and turning their records into statements with bound values.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <array>
#include <optional>
#include <vector>

namespace quill::quorndesk {

inline constexpr const char* kStructureScript = "sqlinitdb.txt";
// The lookup files, in the order they are loaded.
inline constexpr const char* kDataFiles =
    "ITEMTYPE.TXT,COLOURS.TXT,MOVETYPE.TXT,ORIGIN.TXT,REASON.TXT";
// The fixed `Ammended` value of the tables whose files carry none.
inline constexpr const char* kFixedAmmended = "2003-Jun-06";

// The batches of a structure script: a line that is exactly "GO" once its
// surrounding blanks are gone ends a batch and is not sent. Lines of a batch
// are joined with line breaks. Batches holding only blanks are dropped.
QStringList split_go_batches(const QStringList& lines);

// The same rule a line at a time, for reading a script while it runs.
class GoBatcher final {
  public:
    // The finished batch when `line` ends one.
    std::optional<QString> add_line(const QString& line);
    // The batch left at the end of the script, if any.
    std::optional<QString> finish();

  private:
    QString batch_;
};

// One value of a delimited record. `empty` marks a field with nothing in it
// (not even quotes), which is distinct from an empty quoted text.
struct DelimitedValue {
    QString text;
    bool empty = false;
};

// The values of one line of the delimited format: separated by commas, text
// values optionally enclosed in double quotes (a quoted value keeps its
// commas and blanks; the quotes are not part of it), unquoted values without
// their surrounding blanks.
std::vector<DelimitedValue> parse_delimited_line(const QString& line);

// How one lookup file becomes rows of its table.
struct LookupFile {
    const char* file;
    const char* table;
    int values;  // values per record
};

// The five files in load order; nullopt for a name that is not one of them.
const std::array<LookupFile, 5>& lookup_files();
std::optional<LookupFile> lookup_file(const QString& file_name);

struct BoundStatement {
    QString sql;
    QVariantList values;
    QString error;  // set when the record cannot be stored
    bool ok() const { return error.isEmpty(); }
};

// The INSERT for one record of `file`. Texts are stored as read (the article
// name in lower case, the colour code in upper case); numbers must be
// numbers; an empty MOVETYPE status is stored as NULL.
BoundStatement lookup_insert(const LookupFile& file, const std::vector<DelimitedValue>& record);

}  // namespace quill::quorndesk
