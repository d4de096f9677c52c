#pragma once

// A small pull scanner for the UTF-8 XML of a worksheet part: start and end
// tags with their attributes, and text. It checks what a reader of sheet data
// relies on (tags nest and close, one root element, attribute quoting, known
// entities, nothing but blanks outside the root) and refuses document type
// declarations. Bytes come from a device in chunks; the scanner keeps only the
// unread rest of the current chunk, so a part is never held whole.
//
// Element names are given without their namespace prefix ("x:c" → "c").
// Views handed out stay valid until the next call of next().

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;

namespace tulvex::sheets {

class XmlScan {
public:
    enum Kind { Start, End, Text, Done, Failed };

    // `chunkBytes`: how much is read from the device at a time.
    explicit XmlScan(QIODevice* device, std::size_t chunkBytes = 256 * 1024);

    // Steps to the next tag or text. An empty element (<a/>) gives Start then End.
    Kind next();

    // Start and End: the element's name without its prefix.
    std::string_view name() const { return name_; }
    // Start: the raw value of the attribute `local` (any prefix), empty when absent;
    // `found` tells an empty value from a missing attribute.
    std::string_view attribute(std::string_view local, bool* found = nullptr) const;
    // Start: the attribute's value with entities and line ends resolved.
    QString attributeText(std::string_view local) const;
    // Text: appends the text (entities resolved, line ends normalised as XML
    // requires) to `out`; false for an unknown or malformed reference.
    bool appendText(QString& out) const;
    bool appendText(std::string& utf8) const;
    // Between tokens, inside the root: when the next element is `local` in a
    // plain form held whole in the current chunk, steps past all of it and
    // returns true; name() and attribute() then describe it, `hasChild` tells
    // whether it held the child, and `text` is the child's text (valid until
    // the next call of next()). The plain form: unprefixed names, attribute
    // values in double quotes, and either "<local .../>", "<local ...></local>"
    // or "<local ...><child>TEXT</child></local>" with TEXT free of references
    // and carriage returns. Anything else gives false with nothing consumed,
    // to be read with next(), which gives the same. The fast way through the
    // cells of a worksheet and the items of the shared strings.
    bool takePlainElement(std::string_view local, std::string_view child, std::string_view& text, bool& hasChild);
    // Skips to the end of the element whose Start was just returned.
    Kind skipElement();
    // Failed: why, with the line.
    const QString& error() const { return error_; }
    // Failed because the part is not UTF-8 (a UTF-16 byte order mark or another
    // declared encoding): the caller reads it with a general XML reader.
    bool foreignEncoding() const { return foreign_; }

private:
    struct Attr {
        std::string_view name;
        std::string_view value;
    };
    bool fill();
    Kind fail(const QString& why);
    Kind scanTag();
    Kind scanText();
    bool skipPast(std::string_view end);
    void countLines(const char* from, const char* to);

    QIODevice* device_;
    std::size_t chunk_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool pendingEnd_ = false;
    bool sawRoot_ = false;
    bool rawText_ = false;   // the text is a CDATA section
    bool started_ = false;
    bool foreign_ = false;
    std::vector<std::string> open_;
    std::string_view name_;
    std::string_view text_;
    std::vector<Attr> attrs_;
    std::vector<Attr> plainAttrs_;   // takePlainElement's attributes until it succeeds
    std::string endName_;
    qint64 line_ = 1;
    QString error_;
};

// Decodes the five predefined entities and character references of `raw` and
// turns "\r\n" and lone "\r" into "\n"; false for an unknown or malformed reference.
bool DecodeXmlText(std::string_view raw, bool attributeValue, QString& out);
bool DecodeXmlText(std::string_view raw, bool attributeValue, std::string& utf8);

} // namespace tulvex::sheets
