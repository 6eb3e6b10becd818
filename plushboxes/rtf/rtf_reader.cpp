#include "plushboxes/rtf/rtf_reader.h"

#include <QByteArrayView>
#include <QColor>
#include <QStringDecoder>
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "plushboxes/rtf/codepages.h"

namespace quill::plushboxes::rtf {

namespace {

constexpr char16_t kLineSeparator = 0x2028;
constexpr int kMaxUnicodeSkip = 255;
constexpr int kMaxTabTwips = 31680;  // 22 inches

// Every read of the input goes through here; past the end it yields 0.
class CharReader {
  public:
    explicit CharReader(QStringView data) : data_(data) {}

    bool AtEnd() const { return pos_ >= data_.size(); }
    char16_t Peek() const { return AtEnd() ? char16_t{0} : data_[pos_].unicode(); }
    char16_t Get() { return AtEnd() ? char16_t{0} : data_[pos_++].unicode(); }
    void Skip(qsizetype count) {
        pos_ = count >= data_.size() - pos_ ? data_.size() : pos_ + std::max<qsizetype>(count, 0);
    }

  private:
    QStringView data_;
    qsizetype pos_ = 0;
};

bool IsAsciiLetter(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char16_t c) {
    return c >= '0' && c <= '9';
}

int HexValue(char16_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

enum class Dest { Text, FontTable, ColorTable, Skip };

enum class Kw {
    Rtf,
    Ansi,
    AnsiCpg,
    Mac,
    Pc,
    Pca,
    DefaultFont,
    DefaultTab,
    FontTable,
    ColorTable,
    SkipDest,
    Font,
    FontCharset,
    Red,
    Green,
    Blue,
    Bold,
    Italic,
    Underline,
    UnderlineNone,
    Strike,
    Hidden,
    Super,
    Sub,
    NoSuperSub,
    FontSize,
    ForeColor,
    BackColor,
    Plain,
    Par,
    Pard,
    AlignLeft,
    AlignCenter,
    AlignRight,
    AlignJustify,
    LeftIndent,
    RightIndent,
    FirstIndent,
    SpaceBefore,
    SpaceAfter,
    Line,
    Tab,
    TabStopAt,
    TabRight,
    TabCenter,
    TabDecimal,
    Cell,
    Row,
    RowDefaults,
    RowLeft,
    CellEdge,
    Unicode,
    UnicodeSkip,
    Bin,
    EmDash,
    EnDash,
    Bullet,
    LQuote,
    RQuote,
    LDblQuote,
    RDblQuote,
    EnSpace,
    EmSpace,
    QmSpace,
};

struct Keyword {
    std::string_view name;
    Kw kw;
};

// Destinations in this list carry no text a message box shows.
constexpr Keyword kKeywords[] = {
    {"rtf", Kw::Rtf},
    {"ansi", Kw::Ansi},
    {"ansicpg", Kw::AnsiCpg},
    {"mac", Kw::Mac},
    {"pc", Kw::Pc},
    {"pca", Kw::Pca},
    {"deff", Kw::DefaultFont},
    {"deftab", Kw::DefaultTab},
    {"fonttbl", Kw::FontTable},
    {"colortbl", Kw::ColorTable},
    {"info", Kw::SkipDest},
    {"stylesheet", Kw::SkipDest},
    {"pict", Kw::SkipDest},
    {"object", Kw::SkipDest},
    {"header", Kw::SkipDest},
    {"headerl", Kw::SkipDest},
    {"headerr", Kw::SkipDest},
    {"headerf", Kw::SkipDest},
    {"footer", Kw::SkipDest},
    {"footerl", Kw::SkipDest},
    {"footerr", Kw::SkipDest},
    {"footerf", Kw::SkipDest},
    {"footnote", Kw::SkipDest},
    {"fldinst", Kw::SkipDest},
    {"filetbl", Kw::SkipDest},
    {"revtbl", Kw::SkipDest},
    {"listtable", Kw::SkipDest},
    {"listoverridetable", Kw::SkipDest},
    {"rsidtbl", Kw::SkipDest},
    {"pntxta", Kw::SkipDest},
    {"pntxtb", Kw::SkipDest},
    {"xe", Kw::SkipDest},
    {"tc", Kw::SkipDest},
    {"author", Kw::SkipDest},
    {"f", Kw::Font},
    {"fcharset", Kw::FontCharset},
    {"red", Kw::Red},
    {"green", Kw::Green},
    {"blue", Kw::Blue},
    {"b", Kw::Bold},
    {"i", Kw::Italic},
    {"ul", Kw::Underline},
    {"uld", Kw::Underline},
    {"uldb", Kw::Underline},
    {"ulw", Kw::Underline},
    {"ulwave", Kw::Underline},
    {"uldash", Kw::Underline},
    {"ulth", Kw::Underline},
    {"ulnone", Kw::UnderlineNone},
    {"strike", Kw::Strike},
    {"striked", Kw::Strike},
    {"v", Kw::Hidden},
    {"super", Kw::Super},
    {"sub", Kw::Sub},
    {"nosupersub", Kw::NoSuperSub},
    {"fs", Kw::FontSize},
    {"cf", Kw::ForeColor},
    {"cb", Kw::BackColor},
    {"highlight", Kw::BackColor},
    {"chcbpat", Kw::BackColor},
    {"plain", Kw::Plain},
    {"par", Kw::Par},
    {"sect", Kw::Par},
    {"page", Kw::Par},
    {"pard", Kw::Pard},
    {"ql", Kw::AlignLeft},
    {"qc", Kw::AlignCenter},
    {"qr", Kw::AlignRight},
    {"qj", Kw::AlignJustify},
    {"li", Kw::LeftIndent},
    {"ri", Kw::RightIndent},
    {"fi", Kw::FirstIndent},
    {"sb", Kw::SpaceBefore},
    {"sa", Kw::SpaceAfter},
    {"line", Kw::Line},
    {"tab", Kw::Tab},
    {"tx", Kw::TabStopAt},
    {"tqr", Kw::TabRight},
    {"tqc", Kw::TabCenter},
    {"tqdec", Kw::TabDecimal},
    {"cell", Kw::Cell},
    {"nestcell", Kw::Cell},
    {"row", Kw::Row},
    {"nestrow", Kw::Row},
    {"trowd", Kw::RowDefaults},
    {"trleft", Kw::RowLeft},
    {"cellx", Kw::CellEdge},
    {"u", Kw::Unicode},
    {"uc", Kw::UnicodeSkip},
    {"bin", Kw::Bin},
    {"emdash", Kw::EmDash},
    {"endash", Kw::EnDash},
    {"bullet", Kw::Bullet},
    {"lquote", Kw::LQuote},
    {"rquote", Kw::RQuote},
    {"ldblquote", Kw::LDblQuote},
    {"rdblquote", Kw::RDblQuote},
    {"enspace", Kw::EnSpace},
    {"emspace", Kw::EmSpace},
    {"qmspace", Kw::QmSpace},
};

const Keyword* FindKeyword(std::string_view name) {
    static const std::unordered_map<std::string_view, const Keyword*> kIndex = [] {
        std::unordered_map<std::string_view, const Keyword*> index;
        for (const Keyword& keyword : kKeywords) {
            index.emplace(keyword.name, &keyword);
        }
        return index;
    }();
    const auto it = kIndex.find(name);
    return it == kIndex.end() ? nullptr : it->second;
}

struct GroupState {
    CharFormat chr;
    ParaFormat para;
    Dest dest = Dest::Text;
    bool hidden = false;
    int ucSkip = 1;
    int codePage = kDefaultCodePage;
};

struct FontEntry {
    int number = 0;
    int charset = 1;
    QString name;
};

class Parser {
  public:
    Parser(QStringView input, const Limits& limits)
        : reader_(input.left(std::min(input.size(), limits.maxInputChars))), limits_(limits) {
        doc_.truncated = input.size() > limits.maxInputChars;
        stack_.push_back(GroupState{});
    }

    Document Run() {
        while (!stop_ && !reader_.AtEnd()) {
            const char16_t c = reader_.Get();
            switch (c) {
                case '{':
                    FlushLeadByte();
                    OpenGroup();
                    break;
                case '}':
                    FlushLeadByte();
                    CloseGroup();
                    break;
                case '\\':
                    Control();
                    break;
                case '\r':
                case '\n':
                    break;
                default:
                    LiteralCharacter(c);
                    break;
            }
        }
        FlushLeadByte();
        if (!current_.runs.empty()) {
            current_.format = Top().para;
            doc_.paragraphs.push_back(std::move(current_));
        }
        return std::move(doc_);
    }

  private:
    GroupState& Top() { return stack_.back(); }

    void OpenGroup() {
        if (static_cast<int>(stack_.size()) > limits_.maxDepth) {
            doc_.truncated = true;
            stop_ = true;
            return;
        }
        pendingSkip_ = 0;
        stack_.push_back(Top());
    }

    void CloseGroup() {
        pendingSkip_ = 0;
        if (Top().dest == Dest::FontTable) {
            CommitFont();
        }
        if (stack_.size() <= 2) {
            // The outermost group closed: whatever follows is not part of the text.
            stop_ = true;
            return;
        }
        stack_.pop_back();
    }

    void Control() {
        const char16_t c = reader_.Peek();
        if (c != '\'') {
            FlushLeadByte();
        }
        if (IsAsciiLetter(c)) {
            ControlWord();
            return;
        }
        reader_.Get();
        switch (c) {
            case '\\':
            case '{':
            case '}':
                Character(c);
                break;
            case '\'':
                HexByte();
                break;
            case '~':
                Character(0x00A0);
                break;
            case '_':
                Character(0x2011);
                break;
            case '-':
                Character(0);  // optional hyphen: shows nothing, but counts for \uc
                break;
            case '*':
                Top().dest = Dest::Skip;
                break;
            case '\r':
            case '\n':
                Paragraph();
                break;
            default:
                break;
        }
    }

    void HexByte() {
        const int high = HexValue(reader_.Peek());
        if (high < 0) {
            return;
        }
        reader_.Get();
        int value = high;
        const int low = HexValue(reader_.Peek());
        if (low >= 0) {
            reader_.Get();
            value = high * 16 + low;
        }
        const auto byte = static_cast<unsigned char>(value);
        if (pendingSkip_ > 0) {
            --pendingSkip_;  // \uc counts the bytes of the fallback
            return;
        }
        const int codePage = Top().codePage;
        if (!IsDoubleByteCodePage(codePage)) {
            FlushLeadByte();
            Character(DecodeByte(codePage, byte));
            return;
        }
        if (leadByte_ >= 0) {
            const char pair[2] = {static_cast<char>(leadByte_), static_cast<char>(byte)};
            leadByte_ = -1;
            DecodeDoubleByte(leadCodePage_, QByteArrayView(pair, 2));
        } else if (IsLeadByte(codePage, byte)) {
            leadByte_ = byte;
            leadCodePage_ = codePage;
        } else {
            const char single = static_cast<char>(byte);
            DecodeDoubleByte(codePage, QByteArrayView(&single, 1));
        }
    }

    // Writers put a trail byte that is printable ASCII as the character itself.
    void LiteralCharacter(char16_t c) {
        if (leadByte_ >= 0 && c >= 0x40 && c < 0x7F) {
            const char pair[2] = {static_cast<char>(leadByte_), static_cast<char>(c)};
            leadByte_ = -1;
            DecodeDoubleByte(leadCodePage_, QByteArrayView(pair, 2));
            return;
        }
        FlushLeadByte();
        Character(c);
    }

    // A lead byte without its trail shows as a replacement character.
    void FlushLeadByte() {
        if (leadByte_ < 0) {
            return;
        }
        leadByte_ = -1;
        Character(QChar::ReplacementCharacter);
    }

    void DecodeDoubleByte(int codePage, QByteArrayView bytes) {
        if (!decoder_ || decoderCodePage_ != codePage) {
            decoder_ = std::make_unique<QStringDecoder>(DoubleByteConverterName(codePage),
                                                        QStringDecoder::Flag::Stateless);
            decoderCodePage_ = codePage;
        }
        if (!decoder_->isValid()) {
            Character(QChar::ReplacementCharacter);
            return;
        }
        const QString text = decoder_->decode(bytes);
        for (const QChar ch : text) {
            Character(ch.unicode());
        }
    }

    void ControlWord() {
        std::string name;
        while (IsAsciiLetter(reader_.Peek())) {
            const char16_t letter = reader_.Get();
            if (static_cast<int>(name.size()) <= limits_.maxControlWordLetters) {
                name.push_back(static_cast<char>(letter));
            }
        }
        bool negative = false;
        bool hasParam = false;
        std::int64_t param = 0;
        if (reader_.Peek() == '-') {
            reader_.Get();
            negative = true;
        }
        int digits = 0;
        while (IsDigit(reader_.Peek())) {
            const char16_t digit = reader_.Get();
            hasParam = true;
            if (digits++ < limits_.maxParameterDigits) {
                param = param * 10 + (digit - '0');
            }
        }
        if (reader_.Peek() == ' ') {
            reader_.Get();
        }
        param = std::clamp<std::int64_t>(negative ? -param : param,
                                         std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max());
        if (static_cast<int>(name.size()) > limits_.maxControlWordLetters) {
            return;  // no known word is that long
        }
        const Keyword* keyword = FindKeyword(name);
        if (keyword != nullptr) {
            Word(keyword->kw, hasParam, static_cast<int>(param));
        }
    }

    void Word(Kw kw, bool hasParam, int param) {
        GroupState& state = Top();
        // \bin carries raw data that must be passed over in every destination.
        if (kw == Kw::Bin) {
            reader_.Skip(hasParam ? param : 0);
            return;
        }
        if (state.dest == Dest::Skip) {
            return;
        }
        if (state.dest == Dest::FontTable) {
            FontTableWord(kw, param);
            return;
        }
        if (state.dest == Dest::ColorTable) {
            ColorTableWord(kw, param);
            return;
        }
        const bool on = !hasParam || param != 0;
        switch (kw) {
            case Kw::Rtf:
            case Kw::Ansi:
                break;
            case Kw::AnsiCpg:
                docCodePage_ = param;
                state.codePage = param;
                break;
            case Kw::Mac:
                docCodePage_ = 10000;
                state.codePage = docCodePage_;
                break;
            case Kw::Pc:
                docCodePage_ = 437;
                state.codePage = docCodePage_;
                break;
            case Kw::Pca:
                docCodePage_ = 850;
                state.codePage = docCodePage_;
                break;
            case Kw::DefaultFont:
                defaultFont_ = param;
                break;
            case Kw::DefaultTab:
                if (param > 0) {
                    doc_.defaultTabTwips = std::min(param, kMaxTabTwips);
                }
                break;
            case Kw::FontTable:
                state.dest = Dest::FontTable;
                font_ = FontEntry{};
                break;
            case Kw::ColorTable:
                state.dest = Dest::ColorTable;
                break;
            case Kw::SkipDest:
                state.dest = Dest::Skip;
                break;
            case Kw::Font:
                SelectFont(state, param);
                break;
            case Kw::Bold:
                state.chr.bold = on;
                break;
            case Kw::Italic:
                state.chr.italic = on;
                break;
            case Kw::Underline:
                state.chr.underline = on;
                break;
            case Kw::UnderlineNone:
                state.chr.underline = false;
                break;
            case Kw::Strike:
                state.chr.strike = on;
                break;
            case Kw::Hidden:
                state.hidden = on;
                break;
            case Kw::Super:
                state.chr.vertical = VerticalAlign::Super;
                break;
            case Kw::Sub:
                state.chr.vertical = VerticalAlign::Sub;
                break;
            case Kw::NoSuperSub:
                state.chr.vertical = VerticalAlign::Normal;
                break;
            case Kw::FontSize:
                state.chr.halfPoints = hasParam && param > 0 ? std::min(param, 3276) : 24;
                break;
            case Kw::ForeColor:
                state.chr.color = TableColor(param);
                break;
            case Kw::BackColor:
                state.chr.background = TableColor(param);
                break;
            case Kw::Plain:
                state.chr = CharFormat{};
                state.hidden = false;
                SelectFont(state, defaultFont_);
                break;
            case Kw::Par:
                Paragraph();
                break;
            case Kw::Pard:
                state.para = ParaFormat{};
                break;
            case Kw::AlignLeft:
                state.para.align = Align::Left;
                break;
            case Kw::AlignCenter:
                state.para.align = Align::Center;
                break;
            case Kw::AlignRight:
                state.para.align = Align::Right;
                break;
            case Kw::AlignJustify:
                state.para.align = Align::Justify;
                break;
            case Kw::LeftIndent:
                state.para.leftIndentTwips = param;
                break;
            case Kw::RightIndent:
                state.para.rightIndentTwips = param;
                break;
            case Kw::FirstIndent:
                state.para.firstIndentTwips = param;
                break;
            case Kw::SpaceBefore:
                state.para.spaceBeforeTwips = param;
                break;
            case Kw::SpaceAfter:
                state.para.spaceAfterTwips = param;
                break;
            case Kw::Line:
                Character(kLineSeparator);
                break;
            case Kw::Tab:
                Character('\t');
                break;
            case Kw::TabStopAt:
                if (static_cast<int>(state.para.tabs.size()) < limits_.maxTabStops && hasParam &&
                    param >= 0) {
                    state.para.tabs.push_back(TabStop{std::min(param, kMaxTabTwips), tabKind_});
                }
                tabKind_ = TabKind::Left;
                break;
            case Kw::TabRight:
                tabKind_ = TabKind::Right;
                break;
            case Kw::TabCenter:
                tabKind_ = TabKind::Center;
                break;
            case Kw::TabDecimal:
                tabKind_ = TabKind::Decimal;
                break;
            case Kw::Cell:
                // The separator goes in only once the next cell has text, so
                // a row does not end in one.
                if (!state.hidden && pendingCellTabs_ < limits_.maxTabStops) {
                    ++pendingCellTabs_;
                }
                break;
            case Kw::Row:
                RowEnd();
                break;
            case Kw::RowDefaults:
                cellEdges_.clear();
                rowLeft_ = 0;
                break;
            case Kw::RowLeft:
                rowLeft_ = param;
                break;
            case Kw::CellEdge:
                if (static_cast<int>(cellEdges_.size()) < limits_.maxTabStops) {
                    cellEdges_.push_back(param);
                }
                break;
            case Kw::Unicode:
                pendingSkip_ = 0;
                Character(static_cast<char16_t>(static_cast<std::uint32_t>(param) & 0xFFFFu));
                pendingSkip_ = state.ucSkip;
                break;
            case Kw::UnicodeSkip:
                state.ucSkip = std::clamp(param, 0, kMaxUnicodeSkip);
                break;
            case Kw::EmDash:
                Character(0x2014);
                break;
            case Kw::EnDash:
                Character(0x2013);
                break;
            case Kw::Bullet:
                Character(0x2022);
                break;
            case Kw::LQuote:
                Character(0x2018);
                break;
            case Kw::RQuote:
                Character(0x2019);
                break;
            case Kw::LDblQuote:
                Character(0x201C);
                break;
            case Kw::RDblQuote:
                Character(0x201D);
                break;
            case Kw::EnSpace:
                Character(0x2002);
                break;
            case Kw::EmSpace:
                Character(0x2003);
                break;
            case Kw::QmSpace:
                Character(0x2005);
                break;
            case Kw::FontCharset:
            case Kw::Red:
            case Kw::Green:
            case Kw::Blue:
            case Kw::Bin:
                break;
        }
    }

    void FontTableWord(Kw kw, int param) {
        switch (kw) {
            case Kw::Font:
                CommitFont();
                font_.number = param;
                break;
            case Kw::FontCharset:
                font_.charset = param;
                // The font's own name is written in its charset.
                Top().codePage = CodePageForCharset(param, docCodePage_);
                break;
            case Kw::SkipDest:
                Top().dest = Dest::Skip;
                break;
            default:
                break;
        }
    }

    void ColorTableWord(Kw kw, int param) {
        const int value = std::clamp(param, 0, 255);
        switch (kw) {
            case Kw::Red:
                color_.setRed(value);
                colorSet_ = true;
                break;
            case Kw::Green:
                color_.setGreen(value);
                colorSet_ = true;
                break;
            case Kw::Blue:
                color_.setBlue(value);
                colorSet_ = true;
                break;
            default:
                break;
        }
    }

    void CommitFont() {
        const QString name = font_.name.trimmed();
        if (!name.isEmpty()) {
            fonts_.emplace(font_.number, FontEntry{font_.number, font_.charset, name});
        }
        font_.name.clear();
    }

    const FontEntry* FindFont(int number) const {
        const auto it = fonts_.find(number);
        return it == fonts_.end() ? nullptr : &it->second;
    }

    void SelectFont(GroupState& state, int number) {
        const FontEntry* font = FindFont(number);
        if (font == nullptr) {
            return;
        }
        state.chr.face = font->name;
        state.codePage = CodePageForCharset(font->charset, docCodePage_);
    }

    std::optional<QRgb> TableColor(int index) const {
        if (index <= 0 || index >= static_cast<int>(colors_.size())) {
            return std::nullopt;
        }
        return colors_[static_cast<std::size_t>(index)];
    }

    void Character(char16_t c) {
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        GroupState& state = Top();
        switch (state.dest) {
            case Dest::Text:
                if (c != 0 && !state.hidden) {
                    if (pendingCellTabs_ > 0) {
                        // The gap between cells carries no line or marking.
                        CharFormat gap = state.chr;
                        gap.underline = false;
                        gap.strike = false;
                        gap.background.reset();
                        for (; pendingCellTabs_ > 0; --pendingCellTabs_) {
                            AppendText('\t', gap);
                        }
                    }
                    AppendText(c, state.chr);
                }
                break;
            case Dest::FontTable:
                if (c == ';') {
                    CommitFont();
                } else if (c != 0 && font_.name.size() < kMaxFontName) {
                    font_.name.append(QChar(c));
                }
                break;
            case Dest::ColorTable:
                if (c == ';') {
                    colors_.push_back(colorSet_ ? std::optional<QRgb>(color_.rgb()) : std::nullopt);
                    color_ = QColor(0, 0, 0);
                    colorSet_ = false;
                }
                break;
            case Dest::Skip:
                break;
        }
    }

    void AppendText(char16_t c, CharFormat format) {
        if (textChars_ >= limits_.maxTextChars) {
            doc_.truncated = true;
            stop_ = true;
            return;
        }
        ++textChars_;
        if (format.face.isEmpty()) {
            if (const FontEntry* font = FindFont(defaultFont_)) {
                format.face = font->name;
            }
        }
        if (current_.runs.empty() || !(current_.runs.back().format == format)) {
            current_.runs.push_back(rtf::Run{QString(), std::move(format)});
        }
        current_.runs.back().text.append(QChar(c));
    }

    void Paragraph() {
        if (Top().dest != Dest::Text) {
            return;
        }
        pendingCellTabs_ = 0;
        current_.format = Top().para;
        doc_.paragraphs.push_back(std::move(current_));
        current_ = rtf::Paragraph{};
    }

    // A table row is one paragraph whose cells are separated by tabs; its
    // stops are where the cells after the first begin, measured from where
    // the first cell's text begins, so the columns line up from row to row.
    void RowEnd() {
        if (Top().dest != Dest::Text) {
            return;
        }
        Paragraph();
        ParaFormat& format = doc_.paragraphs.back().format;
        format.tabs.clear();
        for (std::size_t i = 0; i + 1 < cellEdges_.size(); ++i) {
            const int start = cellEdges_[i] - rowLeft_;
            if (start > 0 && (format.tabs.empty() || start > format.tabs.back().positionTwips)) {
                format.tabs.push_back(TabStop{std::min(start, kMaxTabTwips), TabKind::Left});
            }
        }
    }

    static constexpr qsizetype kMaxFontName = 256;

    CharReader reader_;
    Limits limits_;
    Document doc_;
    std::vector<GroupState> stack_;
    rtf::Paragraph current_;
    // By number; the first definition of a number counts.
    std::unordered_map<int, FontEntry> fonts_;
    FontEntry font_;
    std::vector<std::optional<QRgb>> colors_;
    QColor color_{0, 0, 0};
    bool colorSet_ = false;
    int docCodePage_ = kDefaultCodePage;
    int defaultFont_ = 0;
    int pendingSkip_ = 0;
    int pendingCellTabs_ = 0;
    TabKind tabKind_ = TabKind::Left;  // for the next \tx
    std::vector<int> cellEdges_;       // \cellx of the current row definition
    int rowLeft_ = 0;
    int leadByte_ = -1;  // first byte of a double-byte character, waiting for its trail
    int leadCodePage_ = 0;
    std::unique_ptr<QStringDecoder> decoder_;
    int decoderCodePage_ = 0;
    qsizetype textChars_ = 0;
    bool stop_ = false;
};

}  // namespace

QString Document::PlainText() const {
    QString out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0) {
            out.append(QLatin1Char('\n'));
        }
        for (const Run& run : paragraphs[i].runs) {
            out.append(run.text);
        }
    }
    return out;
}

bool LooksLikeRtf(QStringView text) {
    return text.trimmed().startsWith(QLatin1String("{\\rtf"));
}

Document Parse(QStringView input, const Limits& limits) {
    return Parser(input, limits).Run();
}

}  // namespace quill::plushboxes::rtf
