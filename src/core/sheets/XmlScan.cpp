/*
 * Cuts XML read from a device in chunks into start tags, end tags and texts, checking the nesting
 * as it goes. next() loops over scanTag() and scanText(), which look at the unread bytes from pos_
 * to end_. When a token is cut off they return Done with pos_ unmoved; fill() then shifts the rest
 * to the front and reads more, and the token is scanned again from its start. Names, texts and
 * attributes are views into that buffer. takePlainElement() is a shortcut over the same state,
 * tried between tokens, with next() to fall back on.
 */
#include "sheets/XmlScan.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace tulvex::sheets {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsNameEnd(char c)
{
    return IsBlank(c) || c == '/' || c == '>' || c == '=';
}

// Whether `what` stands at `p`, with at least `left` bytes there. Plain loops
// here and below: the texts are a few bytes long, shorter than a call of
// memcmp or memchr costs.
bool At(const char* p, std::size_t left, std::string_view what)
{
    // Checked first, so that the loop cannot read past the bytes there are.
    if (left < what.size())
        return false;
    for (std::size_t i = 0; i < what.size(); ++i)
        if (p[i] != what[i])
            return false;
    return true;
}

bool Same(std::string_view a, std::string_view b)
{
    // At() alone would accept a longer `a` that begins with `b`, such as "ref" for "r".
    return At(a.data(), a.size(), b) && a.size() == b.size();
}

// Line feeds in [from, to): memchr leaps over the long lines of sheet XML
// (often a single one), where a byte-by-byte count would cost a pass of its own.
qint64 LineFeeds(const char* from, const char* to)
{
    qint64 n = 0;
    while (from < to) {
        const void* lf = std::memchr(from, '\n', std::size_t(to - from));
        if (!lf)
            break;
        ++n;
        from = static_cast<const char*>(lf) + 1;
    }
    return n;
}

std::string_view LocalPart(std::string_view qualified)
{
    // The last colon counts, and a name without one comes back whole.
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

void AppendUtf8(std::string& out, char32_t cp)
{
    // The range is the caller's business: Reference() has already turned away surrogates and
    // values past 0x10FFFF. The lead byte tells the length and each further byte carries six bits,
    // so 0x20AC takes the third branch and becomes E2 82 AC.
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// "lt", "#65", "#x41" → the character; false for anything else.
bool Reference(std::string_view ref, std::string& out)
{
    if (ref == "lt")
        out += '<';
    else if (ref == "gt")
        out += '>';
    else if (ref == "amp")
        out += '&';
    else if (ref == "quot")
        out += '"';
    else if (ref == "apos")
        out += '\'';
    else if (ref.size() >= 2 && ref[0] == '#') {
        const bool hex = ref[1] == 'x';
        std::string_view digits = ref.substr(hex ? 2 : 1);
        // Eight digits at most keep the sum within 32 bits (FFFFFFFF just fits), so a long row of
        // digits cannot wrap round to an allowed character.
        if (digits.empty() || digits.size() > 8)
            return false;
        char32_t cp = 0;
        for (const char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0)
                return false;
            // For "#x41" this goes 4, then 4 * 16 + 1 = 65.
            cp = cp * (hex ? 16 : 10) + char32_t(d);
        }
        const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                             (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (!allowed)
            return false;
        AppendUtf8(out, cp);
    } else {
        return false;
    }
    return true;
}

} // namespace

bool DecodeXmlText(std::string_view raw, bool attributeValue, QString& out)
{
    const auto special = [attributeValue](char c) {
        return c == '&' || c == '\r' || (attributeValue && (c == '\n' || c == '\t'));
    };
    // Text with nothing to resolve goes straight to QString. Otherwise decoding runs in a string
    // of its own, so on failure `out` keeps what it had.
    if (std::none_of(raw.begin(), raw.end(), special)) {
        out += QString::fromUtf8(raw.data(), qsizetype(raw.size()));
        return true;
    }
    std::string plain;
    if (!DecodeXmlText(raw, attributeValue, plain))
        return false;
    out += QString::fromUtf8(plain.data(), qsizetype(plain.size()));
    return true;
}

bool DecodeXmlText(std::string_view raw, bool attributeValue, std::string& plain)
{
    // Enough for the whole result, as a reference is longer than the UTF-8 it stands for: "&lt;"
    // is four bytes for one. Decoding appends as it goes, so on failure `plain` may hold the part
    // before the bad reference.
    plain.reserve(plain.size() + raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '&') {
            // The longest reference accepted, "#x" with eight digits, has its semicolon 11 bytes
            // after the '&', so one further off than 12 cannot belong to it.
            const std::size_t semi = raw.find(';', i + 1);
            if (semi == std::string_view::npos || semi - i > 12 || !Reference(raw.substr(i + 1, semi - i - 1), plain))
                return false;
            i = semi;
        } else if (c == '\r') {
            // A pair is one line end: "a\r\nb" gives one line feed, or one blank in an attribute
            // value. A line feed written as "&#10;" goes through Reference() instead and stays one
            // even in an attribute.
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
            plain += attributeValue ? ' ' : '\n';
        } else if (attributeValue && (c == '\n' || c == '\t')) {
            plain += ' ';
        } else {
            plain += c;
        }
    }
    return true;
}

// A chunk of 0 would make a read return nothing, which fill() takes for the end of the part; hence
// at least 1. The device is not deleted here and has to outlive the scanner.
XmlScan::XmlScan(QIODevice* device, std::size_t chunkBytes) : device_(device), chunk_(std::max<std::size_t>(chunkBytes, 1))
{
    buf_.resize(chunk_);
}

// Moves the bytes the views point into, so next() alone calls it.
bool XmlScan::fill()
{
    if (eof_)
        return false;
    // The bytes about to be overwritten are counted now, so line_ stands for the line at the start
    // of the buffer.
    if (pos_ > 0) {
        line_ += LineFeeds(buf_.data(), buf_.data() + pos_);
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    // Room for a whole chunk behind the rest. A long token makes the buffer grow: with chunks of
    // 10 and 8 unread bytes it becomes 18.
    if (buf_.size() - end_ < chunk_)
        buf_.resize(end_ + chunk_);
    const qint64 n = device_->read(buf_.data() + end_, qint64(chunk_));
    // A failed read ends the input as the real end does; next() then judges by the open elements
    // and the bytes left over whether the document is complete.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    end_ += std::size_t(n);
    // A short first read may bring too few bytes to tell a byte order mark, so the test waits for
    // three and then runs once. The UTF-8 mark is stepped over; a UTF-16 one sets foreign_, which
    // next() turns into an error.
    if (!started_ && end_ >= 3) {
        started_ = true;
        const auto* u = reinterpret_cast<const unsigned char*>(buf_.data());
        if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
            pos_ = 3;
        else if ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE))
            foreign_ = true;
    }
    return true;
}

XmlScan::Kind XmlScan::fail(const QString& why)
{
    // The first error stays. The scanners move pos_ only after their checks, so it is still at the
    // start of the token that failed, and the line given is that token's first.
    if (error_.isEmpty()) {
        const qint64 line = line_ + LineFeeds(buf_.data(), buf_.data() + std::min(pos_, end_));
        error_ = QStringLiteral("第 %1 行: %2").arg(line).arg(why);
    }
    pos_ = end_;
    eof_ = true;
    return Failed;
}

XmlScan::Kind XmlScan::next()
{
    if (!error_.isEmpty())
        return Failed;
    // The End owed for an empty element; name_ is still the one its Start set.
    if (pendingEnd_) {
        pendingEnd_ = false;
        return End;
    }
    for (;;) {
        // With nothing unread, no token is half scanned here, so the end of input is judged by the
        // open elements and the root alone.
        if (pos_ == end_ && !fill()) {
            if (!open_.empty())
                return fail(QStringLiteral("元素 %1 没有结束").arg(QString::fromUtf8(open_.back().data(), qsizetype(open_.back().size()))));
            if (!sawRoot_)
                return fail(QStringLiteral("没有根元素"));
            return Done;
        }
        // Tells the two meanings of Done apart: a comment moves pos_, a token cut off by the
        // chunk's end does not.
        const std::size_t before = pos_;
        if (foreign_)
            return fail(QStringLiteral("不是 UTF-8 编码"));
        const Kind k = buf_[pos_] == '<' ? scanTag() : scanText();
        if (k != Done)
            return k;
        // Done here means "consumed something that is not reported" or "needs more bytes".
        if (pos_ == before && !fill()) {
            if (!error_.isEmpty())
                return Failed;
            // eof_ is set by now, so scanText() will take the rest as a text instead of waiting
            // for more. A '<' here begins markup that nothing can complete any more.
            if (buf_[pos_] != '<')
                continue;   // a text running to the end of the part
            return fail(QStringLiteral("文档被截断"));
        }
    }
}

XmlScan::Kind XmlScan::scanText()
{
    const char* start = buf_.data() + pos_;
    const char* lt = static_cast<const char*>(std::memchr(start, '<', end_ - pos_));
    if (!lt && !eof_)
        return Done;   // the text may go on in the next chunk
    const char* stop = lt ? lt : buf_.data() + end_;
    if (open_.empty()) {
        if (!std::all_of(start, stop, IsBlank))
            return fail(QStringLiteral("根元素外有文本"));
        pos_ = std::size_t(stop - buf_.data());
        return Done;
    }
    // One token need not be all the text of an element: "a<!--x-->b" comes as "a" and "b", and a
    // CDATA section is a token of its own, so a caller has to append the pieces.
    text_ = std::string_view(start, std::size_t(stop - start));
    rawText_ = false;
    pos_ = std::size_t(stop - buf_.data());
    return Text;
}

XmlScan::Kind XmlScan::scanTag()
{
    // The scan may give up with Done at many points below, so pos_, open_ and name_ change only
    // once the tag is known to be whole and valid.
    const char* b = buf_.data();
    const std::size_t avail = end_ - pos_;
    const std::string_view rest(b + pos_, avail);
    if (avail < 2)
        return Done;   // needs more
    const char c = rest[1];
    if (c == '?') {
        const std::size_t close = rest.find("?>", 2);
        if (close == std::string_view::npos)
            return Done;
        const std::string_view pi = rest.substr(2, close - 2);
        if (pi.substr(0, 3) == "xml") {
            // Without a declared encoding UTF-8 is assumed. For encoding="UTF-8" the value is cut
            // from ="UTF-8" to UTF-8" to UTF-8, then compared in lower case.
            const std::size_t enc = pi.find("encoding");
            if (enc != std::string_view::npos) {
                std::string_view value = pi.substr(enc + 8);
                const std::size_t q = value.find_first_of("\"'");
                if (q != std::string_view::npos) {
                    value = value.substr(q + 1);
                    value = value.substr(0, value.find_first_of("\"'"));
                    std::string lower(value);
                    std::transform(lower.begin(), lower.end(), lower.begin(), [](char ch) { return char(std::tolower(ch)); });
                    foreign_ = lower != "utf-8" && lower != "utf8";
                    if (foreign_)
                        return fail(QStringLiteral("不支持的编码 %1").arg(QString::fromLatin1(value.data(), qsizetype(value.size()))));
                }
            }
        }
        pos_ += close + 2;
        return Done;
    }
    if (c == '!') {
        // Nine bytes is the length of "<![CDATA[": with fewer, a comment, a CDATA section and a
        // document type may not be told apart yet.
        if (avail < 9 && !eof_)
            return Done;
        if (rest.substr(0, 4) == "<!--") {
            const std::size_t close = rest.find("-->", 4);
            if (close == std::string_view::npos)
                return Done;
            pos_ += close + 3;
            return Done;
        }
        if (rest.substr(0, 9) == "<![CDATA[") {
            const std::size_t close = rest.find("]]>", 9);
            if (close == std::string_view::npos)
                return Done;
            if (open_.empty())
                return fail(QStringLiteral("根元素外有文本"));
            text_ = rest.substr(9, close - 9);
            // Makes appendText() take '&' in this text as an ordinary character.
            rawText_ = true;
            pos_ += close + 3;
            return Text;
        }
        return fail(QStringLiteral("不支持文档类型声明"));
    }
    if (c == '/') {
        const std::size_t gt = rest.find('>', 2);
        if (gt == std::string_view::npos)
            return Done;
        std::string_view qualified = rest.substr(2, gt - 2);
        while (!qualified.empty() && IsBlank(qualified.back()))
            qualified.remove_suffix(1);
        // Compared with the prefix still on: "</c>" does not close "<x:c>", although both have the
        // local name c. open_ holds copies, as the start tag's bytes may have left the buffer long
        // ago.
        if (open_.empty() || qualified != open_.back())
            return fail(QStringLiteral("结束标签 %1 不匹配").arg(QString::fromUtf8(qualified.data(), qsizetype(std::min<std::size_t>(qualified.size(), 40)))));
        open_.pop_back();
        pos_ += gt + 1;
        // The name stays readable in the buffer until the next call.
        name_ = LocalPart(qualified);
        return End;
    }
    // a start tag
    std::size_t i = 1;
    while (i < avail && !IsNameEnd(rest[i]))
        ++i;
    if (i == avail)
        return Done;
    const std::string_view qualified = rest.substr(1, i - 1);
    if (qualified.empty())
        return fail(QStringLiteral("标签无名称"));
    // Views gathered before a refill point at moved bytes, so a tag scanned again collects its
    // attributes anew.
    attrs_.clear();
    bool empty = false;
    for (;;) {
        while (i < avail && IsBlank(rest[i]))
            ++i;
        if (i == avail)
            return Done;
        if (rest[i] == '>') {
            ++i;
            break;
        }
        if (rest[i] == '/') {
            if (i + 1 == avail)
                return Done;
            if (rest[i + 1] != '>')
                return fail(QStringLiteral("标签 %1 格式错误").arg(QString::fromUtf8(qualified.data(), qsizetype(qualified.size()))));
            i += 2;
            empty = true;
            break;
        }
        const std::size_t nameStart = i;
        while (i < avail && !IsNameEnd(rest[i]))
            ++i;
        if (i == avail)
            return Done;
        const std::string_view attrName = rest.substr(nameStart, i - nameStart);
        while (i < avail && IsBlank(rest[i]))
            ++i;
        if (i == avail)
            return Done;
        if (attrName.empty() || rest[i] != '=')
            return fail(QStringLiteral("属性格式错误"));
        ++i;
        while (i < avail && IsBlank(rest[i]))
            ++i;
        if (i == avail)
            return Done;
        const char quote = rest[i];
        if (quote != '"' && quote != '\'')
            return fail(QStringLiteral("属性值缺少引号"));
        // Looks for the quote that opened the value, so the other kind and '>' may stand inside.
        const std::size_t close = rest.find(quote, i + 1);
        if (close == std::string_view::npos)
            return Done;
        const std::string_view value = rest.substr(i + 1, close - i - 1);
        if (value.find('<') != std::string_view::npos)
            return fail(QStringLiteral("属性值中有 <"));
        attrs_.push_back({LocalPart(attrName), value});
        i = close + 1;
        // Refuses a="1"b="2". When the value ends the bytes at hand, the loop returns Done and
        // this check is made on the next scan of the tag.
        if (i < avail && !IsBlank(rest[i]) && rest[i] != '>' && rest[i] != '/')
            return fail(QStringLiteral("属性之间缺少空白"));
    }
    if (open_.empty() && sawRoot_)
        return fail(QStringLiteral("多个根元素"));
    sawRoot_ = true;
    name_ = LocalPart(qualified);
    pos_ += i;
    // An empty element is not put on open_, because its End comes from pendingEnd_ and bypasses
    // the code that pops a name.
    if (empty)
        pendingEnd_ = true;
    else
        open_.emplace_back(qualified);
    return Start;
}

std::string_view XmlScan::attribute(std::string_view local, bool* found) const
{
    // In document order: in a tag with both "r:id" and "id", the first of them answers for "id".
    for (const Attr& a : attrs_) {
        if (Same(a.name, local)) {
            if (found)
                *found = true;
            return a.value;
        }
    }
    if (found)
        *found = false;
    return {};
}

QString XmlScan::attributeText(std::string_view local) const
{
    QString out;
    // A missing attribute, an empty one and one with a malformed reference all give an empty text;
    // attribute() with `found` tells the first two apart.
    if (!DecodeXmlText(attribute(local), true, out))
        return {};
    return out;
}

bool XmlScan::appendText(std::string& out) const
{
    if (!rawText_)
        return DecodeXmlText(text_, false, out);
    // In CDATA "&amp;" stays five characters, but line ends are still normalised.
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '\r') {
            if (i + 1 < text_.size() && text_[i + 1] == '\n')
                ++i;
            out += '\n';
        } else {
            out += text_[i];
        }
    }
    return true;
}

bool XmlScan::appendText(QString& out) const
{
    if (!rawText_)
        return DecodeXmlText(text_, false, out);
    std::string plain;
    appendText(plain);
    out += QString::fromUtf8(plain.data(), qsizetype(plain.size()));
    return true;
}

bool XmlScan::takePlainElement(std::string_view local, std::string_view child, std::string_view& text, bool& hasChild)
{
    // With an End still owed, the next element would come before the end of the previous one.
    // Outside the root, next() has to make its own checks.
    if (pendingEnd_ || open_.empty() || !error_.isEmpty() || local.empty() || child.empty())
        return false;
    // Works on the bytes at hand without calling fill(), so an element cut off by the chunk's end
    // gives false and is left to next(), which can read on.
    const char* const start = buf_.data() + pos_;
    const char* const end = buf_.data() + end_;
    const auto at = [end](const char* p, std::string_view what) { return At(p, std::size_t(end - p), what); };
    if (start == end || *start != '<' || !at(start + 1, local))
        return false;
    // Only the beginning of the name is known to match: with `local` "c", "<cols>" gets here too,
    // and the loop turns it down because 'o' is neither a blank nor '>' nor '/'.
    const char* p = start + 1 + local.size();
    plainAttrs_.clear();
    bool empty = false;
    for (;;) {
        if (p == end)
            return false;
        if (*p == '>') {
            ++p;
            break;
        }
        if (*p == '/') {
            if (!at(p, "/>"))
                return false;
            p += 2;
            empty = true;
            break;
        }
        // after the name or a value: blanks, then an attribute or the tag's end
        if (!IsBlank(*p))
            return false;
        while (p != end && IsBlank(*p))
            ++p;
        if (p == end)
            return false;
        if (*p == '>' || *p == '/')
            continue;
        const char* nameStart = p;
        while (p != end && !IsNameEnd(*p) && *p != ':' && *p != '<' && *p != '"' && *p != '\'')
            ++p;
        // Blanks round '=' and single quotes are legal XML but not plain, so they are left to
        // next(). So is a prefixed name, which stops at its ':'.
        if (p == nameStart || !at(p, "=\""))
            return false;
        const char* valueStart = p + 2;
        const char* quote = valueStart;
        while (quote != end && *quote != '"') {
            if (*quote == '<')
                return false;
            ++quote;
        }
        if (quote == end)
            return false;
        plainAttrs_.push_back({std::string_view(nameStart, std::size_t(p - nameStart)),
                               std::string_view(valueStart, std::size_t(quote - valueStart))});
        p = quote + 1;
    }
    std::string_view inside;
    bool withChild = false;
    if (!empty) {
        // Text straight inside, as in "<c>5</c>", does not enter here and fails the end tag test
        // below.
        if (end - p >= 2 && p[0] == '<' && p[1] != '/') {
            // "<child>TEXT</child>"
            if (!at(p + 1, child) || !at(p + 1 + child.size(), ">"))
                return false;
            // In <c r="A1"><v>5</v></c> with `child` "v", p is at "<v>" and the text begins 1 + 2
            // = 3 bytes on. Its end tag is 1 + 3 = 4 bytes long, which brings p to "</c>".
            const char* textStart = p + child.size() + 2;
            const char* lt = textStart;
            while (lt != end && *lt != '<') {
                // The text is handed out as it stands, so one that needs decoding is left to
                // next() and appendText().
                if (*lt == '&' || *lt == '\r')
                    return false;
                ++lt;
            }
            if (lt == end || !at(lt, "</") || !at(lt + 2, child) || !at(lt + 2 + child.size(), ">"))
                return false;
            inside = std::string_view(textStart, std::size_t(lt - textStart));
            withChild = true;
            p = lt + child.size() + 3;
        }
        if (!at(p, "</") || !at(p + 2, local) || !at(p + 2 + local.size(), ">"))
            return false;
        p += local.size() + 3;
    }
    // The last check is passed, and the scanner's visible state changes from here on. open_ stays
    // as it was, the element having opened and closed within this step. Swapping keeps the memory
    // of both lists for the next element.
    attrs_.swap(plainAttrs_);
    name_ = std::string_view(start + 1, local.size());
    text = inside;
    hasChild = withChild;
    pos_ = std::size_t(p - buf_.data());
    return true;
}

XmlScan::Kind XmlScan::skipElement()
{
    // For "<a><b/></a>", with the Start of a just returned, depth goes 1, 2, 1, 0. After
    // takePlainElement() the element is already behind, so a call here would run to the end of its
    // parent.
    int depth = 1;
    for (;;) {
        const Kind k = next();
        if (k == Start)
            ++depth;
        else if (k == End && --depth == 0)
            return End;
        else if (k == Failed || k == Done)
            return k;
    }
}

} // namespace tulvex::sheets
