// libFuzzer target of the sheet XML scanner on its own, read in small chunks
// so that every token can be cut at a chunk's end: the first input byte picks
// the chunk size (1 to 64 bytes) and whether plain elements are taken whole,
// the rest is the XML. Every step must end in a token, the end of the document
// or a failure; views are used after each step, so a stale one shows up under
// AddressSanitizer.
#include "sheets/XmlScan.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    QByteArray xml(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    QBuffer device(&xml);
    device.open(QIODevice::ReadOnly);
    tulvex::sheets::XmlScan scan(&device, std::size_t(data[0] % 64) + 1);
    QString text;
    std::size_t seen = 0;
    // bit 6 of the first byte: also take plain cells and string items in one step
    const bool plain = (data[0] & 0x40) != 0;
    for (int steps = 0; steps < 100000; ++steps) {
        std::string_view inside;
        bool hasChild = false;
        if (plain && (scan.takePlainElement("c", "v", inside, hasChild) || scan.takePlainElement("si", "t", inside, hasChild))) {
            seen += inside.size() + scan.name().size() + scan.attribute("r").size() + std::size_t(hasChild);
            continue;
        }
        const auto k = scan.next();
        if (k == tulvex::sheets::XmlScan::Done || k == tulvex::sheets::XmlScan::Failed)
            break;
        if (k == tulvex::sheets::XmlScan::Start) {
            seen += scan.name().size() + scan.attribute("r").size();
            text += scan.attributeText("t");
            if (scan.name() == "skip")
                scan.skipElement();
        } else if (k == tulvex::sheets::XmlScan::End) {
            seen += scan.name().size();
        } else {
            scan.appendText(text);
        }
    }
    return int(seen & 0) + int(text.size() & 0);
}
