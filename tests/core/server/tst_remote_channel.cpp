// Frame, MessagePack documents and dataset packets of the command channel, byte for byte.
#include "common/Error.h"
#include "server/remote/Dataset.h"
#include "server/remote/Document.h"
#include "server/remote/Frame.h"

#include <QtTest>

#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstring>

using namespace tulvex;
using namespace tulvex::server;

namespace {

// Serves bytes from memory and records what is asked of it.
class MemoryLink : public ByteLink {
public:
    // A maxSend of 0 means no cap; any other value makes sendSome accept at most that many bytes
    // per call, the way a busy socket does.
    explicit MemoryLink(QByteArray in = {}, std::size_t maxSend = 0) : in_(std::move(in)), maxSend_(maxSend) {}
    std::size_t sendSome(const char* data, std::size_t size) override
    {
        // Returns a short count when the cap applies, so the caller has to call again with the
        // rest. Each accepted size is logged in sendCalls and the bytes are joined in sent.
        const std::size_t n = maxSend_ ? std::min(size, maxSend_) : size;
        sent.append(data, static_cast<qsizetype>(n));
        sendCalls.append(static_cast<int>(n));
        return n;
    }
    void receiveExact(char* data, std::size_t size) override
    {
        // The closed flag is tested before the data, so a read after close() fails even if bytes
        // are left.
        if (closed)
            throw Error(QStringLiteral("closed"));
        // consumed grows only after this check has passed, so it never exceeds the size of in_ and
        // the subtraction cannot wrap. A request that is too long throws before anything is copied
        // and leaves consumed unchanged, which the consumed counts in badFramesAreRejected rely
        // on.
        if (size > static_cast<std::size_t>(in_.size()) - consumed)
            throw Error(QStringLiteral("end of stream"));
        std::memcpy(data, in_.constData() + consumed, size);
        consumed += size;
    }
    void close() override { closed = true; }

    QByteArray sent;
    QList<int> sendCalls;
    std::size_t consumed = 0;
    bool closed = false;

private:
    QByteArray in_;
    std::size_t maxSend_;
};

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

QByteArray str(const QByteArray& s)   // fixstr only, enough for keys
{
    // The length goes into the low five bits of the type byte, so this holds up to 31 bytes: "cmd"
    // becomes A3 63 6D 64.
    return char(0xA0 | s.size()) + s;
}

// {"__result": {...entries}} written by hand, independent of the encoder.
QByteArray answerDoc(const QList<QPair<QByteArray, QByteArray>>& entries)
{
    // The entry count sits in the low four bits of a fixmap byte, so at most 15 entries fit. Each
    // value in the list must already be MessagePack bytes; only the keys are encoded here.
    QByteArray inner(1, char(0x80 | entries.size()));
    for (const auto& e : entries)
        inner += str(e.first) + e.second;
    return hex("81") + str("__result") + inner;
}

// The two numbers use opposite byte orders: the sum goes out lowest byte first, the length highest
// byte first. A sum of 294 (0x126) gives 26 01 00 00 and a length of 3 gives 00 00 00 03. Nothing
// is checked, so callers can build headers that contradict their payload.
QByteArray header(const QByteArray& magic, quint32 sum, quint32 length)
{
    QByteArray h = magic;
    for (int i = 0; i < 4; ++i)
        h.append(char((sum >> (8 * i)) & 0xFF));
    for (int i = 3; i >= 0; --i)
        h.append(char((length >> (8 * i)) & 0xFF));
    return h;
}

// The part of a request document after {"cmd": {"index": 0, "data": ...
QByteArray dataBytes(const QVariant& v)
{
    // Cuts the fixed envelope off an encoded request so that a test can compare the value bytes
    // alone. If the envelope itself differs, the marker text is returned, which matches none of
    // the expected encodings and makes the comparison fail.
    const QByteArray doc = EncodeRequest(0, v);
    const QByteArray prefix = hex("81") + str("cmd") + hex("82") + str("index") + hex("00") + str("data");
    if (!doc.startsWith(prefix))
        return QByteArray("bad prefix");
    return doc.mid(prefix.size());
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot it is named after, which then runs once per row with QFETCH reading the columns by
// name.
class TestRemoteChannel : public QObject {
    Q_OBJECT
private slots:
    void exampleRequestDocument()
    {
        QCOMPARE(EncodeRequest(0, QString(QLatin1String(""))),
                 hex("81") + "\xA3" "cmd" + hex("82") + "\xA5" "index" + hex("00") + "\xA4" "data" + hex("A0"));
    }

    void frameLayout()
    {
        // Bytes of 0xFF show that the sum treats bytes as unsigned: 300 * 255 = 76500, whereas
        // signed bytes would add up to -300.
        const QByteArray payload(300, char(0xFF));   // sum 76500 = 0x00012AD4
        const QByteArray frame = BuildFrame(payload);
        // Ten header bytes: the magic 12 0D, the sum 0x00012AD4 lowest byte first, and the length
        // 300 = 0x12C highest byte first.
        QCOMPARE(frame.left(10), hex("120D" "D42A0100" "0000012C"));
        QCOMPARE(frame.mid(10), payload);
        MemoryLink link(frame);
        QCOMPARE(ReadFrame(link), payload);
        // 10 header bytes plus 300 of payload; reading more would eat into the next frame on a
        // real stream.
        QCOMPARE(link.consumed, std::size_t(310));
    }

    void writeFrameSendsBlocksUntilAllIsOut()
    {
        // 20004 bytes of payload plus the 10-byte header make 20014, which is 8192 + 8192 + 3630.
        // The differing tail would reveal a last block taken from the wrong offset.
        const QByteArray payload = QByteArray(20000, 'a') + "tail";
        MemoryLink link({}, 3000);   // the socket takes at most 3000 bytes per call
        QCOMPARE(WriteFrame(link, payload), std::size_t(20014));
        QCOMPARE(link.sent, BuildFrame(payload));
        // blocks of 8192: 3000+3000+2192, 3000+3000+2192, then the last 3630 bytes
        QCOMPARE(link.sendCalls, (QList<int>{3000, 3000, 2192, 3000, 3000, 2192, 3000, 630}));
        MemoryLink empty;
        // An empty payload puts nothing on the wire, not even a header, and the returned count is
        // 0.
        QCOMPARE(WriteFrame(empty, QByteArray()), std::size_t(0));
        QVERIFY(empty.sent.isEmpty());
    }

    void oversizeRequestIsRefusedBeforeSending()
    {
        MemoryLink link;
        try {
            // One byte above the limit of 104857600 that the message quotes.
            WriteFrame(link, QByteArray(104857601, 'x'));
            QFAIL("no error");
        } catch (const Error& e) {
            QCOMPARE(e.text(), QStringLiteral("数据包太大,请在业务层分拆发送,最大数据包[104857600]!"));
        }
        // No send call at all may have happened: a header already sent would leave the peer
        // waiting for a payload that never comes.
        QVERIFY(link.sendCalls.isEmpty());
    }

    void badFramesAreRejected_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("error");
        // The consumed column pins down at which stage reading stops: 2 is after the magic, 10
        // after the whole header, 13 after header and payload.
        QTest::addColumn<int>("consumed");
        // A wrong magic or length closes the link, since the start of the next frame can no longer
        // be found. After a checksum error the whole frame has been read, so the link stays open.
        QTest::addColumn<bool>("closed");
        const QByteArray payload("abc");   // sum 294
        QTest::newRow("byte-swapped magic") << header(hex("0D12"), 294, 3) + payload
                                            << "错误的包头数据,断开与服务器的连接" << 2 << true;
        QTest::newRow("checksum off by one") << header(hex("120D"), 295, 3) + payload << "错误的数据包，校验失败!" << 13
                                             << false;
        // The stream holds 64 bytes after the header, yet consumed must stay at 10: the length is
        // refused before any payload is read.
        QTest::newRow("length 104857601") << header(hex("120D"), 0, 104857601) + QByteArray(64, 'p')
                                          << "错误的数据,断开与服务器的连接" << 10 << true;
        // As a signed 32-bit number this length would be negative and slip under a plain upper
        // limit check.
        QTest::newRow("length with high bit") << header(hex("120D"), 0, 0x80000003u) + payload
                                              << "错误的数据,断开与服务器的连接" << 10 << true;
        // The header promises 4 bytes and 3 follow. MemoryLink throws without consuming them, so
        // the count stays at 10 and its own error text comes through unchanged.
        QTest::newRow("truncated payload") << header(hex("120D"), 294, 4) + payload << "end of stream" << 10 << false;
    }
    void badFramesAreRejected()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, error);
        QFETCH(int, consumed);
        QFETCH(bool, closed);
        MemoryLink link(stream);
        try {
            ReadFrame(link);
            QFAIL("no error");
        } catch (const Error& e) {
            QCOMPARE(e.text(), error);
        }
        QCOMPARE(link.consumed, std::size_t(consumed));
        QCOMPARE(link.closed, closed);
    }

    void decompressionIsLimitedAndStrict()
    {
        const QByteArray plain(1 << 20, '\0');
        const QByteArray packed = Compress(plain);
        QCOMPARE(packed.left(2), hex("78DA"));   // zlib header of level 9
        // A limit equal to the plain size is enough; one byte less, as in the next check, must
        // fail.
        QCOMPARE(Decompress(packed.constData(), packed.size(), plain.size()), plain);
        QVERIFY_THROWS_EXCEPTION(Error, Decompress(packed.constData(), packed.size(), plain.size() - 1));
        // Each refusal must carry the text for the limit that was passed in. InflatePeakChild
        // depends on this to tell a refusal from other errors.
        for (std::uint64_t limit : {std::uint64_t(0), std::uint64_t(1000), std::uint64_t(plain.size() - 1)}) {
            try {
                Decompress(packed.constData(), packed.size(), limit);
                QFAIL("inflated beyond the limit");
            } catch (const Error& e) {
                QCOMPARE(e.text(), InflatedTooLargeText(limit));
            }
        }
        // The limit is an upper bound and not a size to reserve: 1 TiB is accepted for a 1 MiB
        // answer.
        QCOMPARE(Decompress(packed.constData(), packed.size(), std::uint64_t(1) << 40), plain);
        const QByteArray empty = Compress({});
        // Empty data still compresses to a valid stream, and it fits a limit of 0.
        QCOMPARE(Decompress(empty.constData(), empty.size(), 0), QByteArray());
        // A zlib stream ends with a four-byte Adler-32 sum. Cutting three bytes leaves all the
        // compressed data in place and only the sum incomplete, so the error has to come from
        // noticing the missing end.
        const QByteArray cut = packed.left(packed.size() - 3);
        QVERIFY_THROWS_EXCEPTION(Error, Decompress(cut.constData(), cut.size(), 1 << 21));
        // Bytes after the end of the stream are an error too, although the data before them
        // inflates completely.
        const QByteArray trailing = packed + "x";
        QVERIFY_THROWS_EXCEPTION(Error, Decompress(trailing.constData(), trailing.size(), 1 << 21));
        QVERIFY_THROWS_EXCEPTION(Error, Decompress("garbage", 7, 1 << 21));
    }

    // Answers longer than what is inflated straight into the result (32 MiB) take the
    // counting pass and the second pass: every length around the switch comes back whole,
    // and broken streams are still refused on either pass.
    void longAnswersComeBackWhole_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("1 MiB") << (1 << 20);
        // The lengths 33554431, 33554432 and 33554433, one below, at and one above the switch.
        for (int delta : {-1, 0, 1})
            QTest::addRow("32 MiB %+d", delta) << (32 << 20) + delta;
    }
    void longAnswersComeBackWhole()
    {
        QFETCH(int, size);
        QByteArray plain(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            plain[i] = char((i * 7919) >> 13);   // compressible, but not runs of one byte
        const QByteArray packed = Compress(plain);
        QCOMPARE(Decompress(packed.constData(), packed.size(), std::uint64_t(size)), plain);
        // For the row one byte above 32 MiB this limit is exactly 32 MiB, so a refusal is also
        // tested right at the switch.
        QVERIFY_THROWS_EXCEPTION(Error, Decompress(packed.constData(), packed.size(), std::uint64_t(size) - 1));
        const QByteArray cut = packed.left(packed.size() - 3);
        QVERIFY_THROWS_EXCEPTION(Error, Decompress(cut.constData(), cut.size(), std::uint64_t(size)));
        const QByteArray trailing = packed + "x";
        QVERIFY_THROWS_EXCEPTION(Error, Decompress(trailing.constData(), trailing.size(), std::uint64_t(size)));
        // The compressed data stays intact and the length comes out right, so only comparing the
        // sum can reveal the change.
        QByteArray flipped = packed;
        flipped[flipped.size() - 1] = char(flipped[flipped.size() - 1] ^ 1);   // the Adler-32 sum
        QVERIFY_THROWS_EXCEPTION(Error, Decompress(flipped.constData(), flipped.size(), std::uint64_t(size)));
    }

    // The memory one inflate takes, measured in a fresh process of this test (the peak
    // resident size against the size just before the call; the stream comes on standard
    // input, so nothing large is held before): within the limit plus a small constant, for
    // an answer as long as the limit and for a bomb that would inflate far beyond it.
    void inflatePeakMemoryStaysNearTheLimit_data()
    {
        QTest::addColumn<int>("limitMiB");
        QTest::addColumn<QString>("outcome");
        // 64 MiB is exactly what the stream inflates to. The 40 MiB of the next row is less than
        // that but more than 32 MiB, so the refusal is measured for a limit beyond the straight
        // path.
        QTest::newRow("answer as long as the limit") << 64 << "whole";
        QTest::newRow("bomb refused") << 40 << "refused";
    }
    void inflatePeakMemoryStaysNearTheLimit()
    {
        QFETCH(int, limitMiB);
        QFETCH(QString, outcome);
        // 8 MiB, applied as a tolerance in both directions below.
        constexpr qint64 SlackKiB = 8 << 10;
        // Static, so that both rows share one compression of the 64 MiB.
        static const QByteArray zeros = Compress(QByteArray(64 << 20, '\0'));   // 64 MiB in about 64 KiB
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // main() looks for this variable and runs InflatePeakChild instead of the tests. The rest
        // of the environment is passed on, since the child may need it to start, for instance to
        // find its libraries.
        env.insert(QStringLiteral("TULVEX_INFLATE_PEAK_LIMIT_MIB"), QString::number(limitMiB));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        child.write(zeros);
        // The child reads standard input to its end, so without closing the channel it would wait
        // until the timeout.
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(60000));
        // The child exits with 1 when it cannot read its input or the memory counts, and then
        // there is no report to parse.
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> report = child.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(report.size(), 2);
        QCOMPARE(QString::fromLatin1(report[0]), outcome);
        const qint64 peakKiB = report[1].toLongLong();
        // For 40 MiB the bound is 40960 + 8192 = 49152 KiB, for 64 MiB it is 65536 + 8192 = 73728
        // KiB.
        QVERIFY2(peakKiB <= (qint64(limitMiB) << 10) + SlackKiB,
                 qPrintable(QStringLiteral("inflating took %1 KiB with a limit of %2 KiB").arg(peakKiB).arg(limitMiB << 10)));
        // The lower bound, 57344 KiB for this row, keeps the test from passing on a measurement
        // that misses the output buffer. A refused stream has no such minimum.
        if (outcome == QLatin1String("whole"))   // the measure does see the answer itself (the kernel's counts are close, not exact)
            QVERIFY2(peakKiB >= (qint64(limitMiB) << 10) - SlackKiB, qPrintable(QString::number(peakKiB)));
    }

    void valuesAreWrittenInShortestForms_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("nil") << QVariant() << hex("C0");
        QTest::newRow("true") << QVariant(true) << hex("C3");
        QTest::newRow("false") << QVariant(false) << hex("C2");
        // 127 is the largest value that fits in a single byte; 128 needs the CC prefix.
        QTest::newRow("int 127") << QVariant(127) << hex("7F");
        QTest::newRow("int 128") << QVariant(128) << hex("CC80");
        QTest::newRow("int 65536") << QVariant(65536) << hex("CE00010000");
        QTest::newRow("int -1") << QVariant(-1) << hex("FF");
        // One-byte negative numbers reach down to -32, so -33 is the first to need the D0 prefix.
        QTest::newRow("int -33") << QVariant(-33) << hex("D0DF");
        // A positive number gets the unsigned form CF even though the variant holds a signed type.
        QTest::newRow("int64") << QVariant(qint64(1) << 40) << hex("CF0000010000000000");
        // 31 is the longest text whose length fits in the type byte; with 32 the length moves into
        // a byte of its own.
        QTest::newRow("fixstr 31") << QVariant(QString(31, 'a')) << hex("BF") + QByteArray(31, 'a');
        QTest::newRow("str8 32") << QVariant(QString(32, 'a')) << hex("D920") + QByteArray(32, 'a');
        QTest::newRow("str16 256") << QVariant(QString(256, 'a')) << hex("DA0100") + QByteArray(256, 'a');
        // Lengths count UTF-8 bytes, not characters: one character here, A3 for three bytes.
        QTest::newRow("utf-8") << QVariant(QStringLiteral("中")) << hex("A3E4B8AD");
        QTest::newRow("bin8") << QVariant(QByteArray("\x01\x02", 2)) << hex("C4020102");
        QTest::newRow("float64") << QVariant(1.5) << hex("CB3FF8000000000000");
        // Days count from 1899-12-30 as zero, so 1900-01-01 is 2 and noon adds 0.5.
        QTest::newRow("date-time as day number")
            << QVariant(QDateTime(QDate(1900, 1, 1), QTime(12, 0))) << hex("CB4004000000000000");   // 2.5
        QTest::newRow("array") << QVariant(QVariantList{1, QStringLiteral("a")}) << hex("9201A161");
    }
    void valuesAreWrittenInShortestForms()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, bytes);
        // Spaced hex makes a mismatch readable in the test log.
        QCOMPARE(dataBytes(value).toHex(' '), bytes.toHex(' '));
    }

    void answerFlagsAreRead_data()
    {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QVariant>("data");
        QTest::newRow("true with data") << answerDoc({{"result", hex("C3")}, {"data", hex("C403616263")}}) << true
                                        << QString() << QVariant(QByteArray("abc"));
        QTest::newRow("false with msg") << answerDoc({{"result", hex("C2")}, {"msg", str("x")}}) << false << "x"
                                        << QVariant();
        // The data is delivered even when the result is false.
        QTest::newRow("false without msg") << answerDoc({{"result", hex("C2")}, {"data", hex("07")}}) << false << QString()
                                           << QVariant(qint64(7));
        // A message that comes with a true result is dropped, so a filled message goes with a
        // failure.
        QTest::newRow("msg ignored when true") << answerDoc({{"result", hex("C3")}, {"msg", str("x")}}) << true
                                               << QString() << QVariant();
        QTest::newRow("int 5 is true") << answerDoc({{"result", hex("05")}}) << true << QString() << QVariant();
        QTest::newRow("int 0 is false") << answerDoc({{"result", hex("00")}}) << false << QString() << QVariant();
        // The text TRUE counts as true, while the yes of the next row does not.
        QTest::newRow("text TRUE") << answerDoc({{"result", str("TRUE")}}) << true << QString() << QVariant();
        QTest::newRow("text yes") << answerDoc({{"result", str("yes")}}) << false << QString() << QVariant();
        QTest::newRow("nil is false") << answerDoc({{"result", hex("C0")}}) << false << QString() << QVariant();
        // The keys a and b vanish and the values come back as a list in document order. The CA
        // value is a 32-bit float that is widened to the double 1.5.
        QTest::newRow("map read as its values") << answerDoc({{"result", hex("C3")}, {"data", hex("82") + str("a") + hex("01") + str("b") + hex("CA3FC00000")}})
                                                << true << QString() << QVariant(QVariantList{qint64(1), 1.5});
        // A well-formed document without the expected key is a failed answer with no message, not
        // an exception; malformedDocumentsAreErrors covers the documents that throw.
        QTest::newRow("no __result") << hex("81") + str("other") + hex("C3") << false << QString() << QVariant();
    }
    void answerFlagsAreRead()
    {
        QFETCH(QByteArray, doc);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(QVariant, data);
        const Answer a = DecodeAnswer(doc.constData(), doc.size());
        QCOMPARE(a.ok, ok);
        QCOMPARE(a.message, message);
        QCOMPARE(a.data, data);
    }

    void answerEncoderWritesMsgOnlyWhenGiven()
    {
        // With an empty message the msg key is left out altogether, while data is written as nil.
        // The comparison is on bytes, so the order result, msg, data is fixed as well.
        QCOMPARE(EncodeAnswer(false, QString(), QVariant()),
                 answerDoc({{"result", hex("C2")}, {"data", hex("C0")}}));
        QCOMPARE(EncodeAnswer(false, QStringLiteral("x"), QVariant()),
                 answerDoc({{"result", hex("C2")}, {"msg", str("x")}, {"data", hex("C0")}}));
    }

    void chineseTextRoundTrips()
    {
        const QString text = QStringLiteral("select * from Users where UserName='张三' -- 中文「测试」");
        const QByteArray doc = EncodeRequest(1, text);
        // The UTF-8 bytes must appear unescaped and in one piece in the document. Checking only
        // the round trip would let a matching mistake in encoder and decoder pass.
        QVERIFY(doc.contains(text.toUtf8()));
        const Request r = DecodeRequest(doc.constData(), doc.size());
        QCOMPARE(r.index, std::int64_t(1));
        QCOMPARE(r.data.toString(), text);
        const QByteArray answer = EncodeAnswer(false, QStringLiteral("对象名 '用户' 无效。"), QVariant());
        QCOMPARE(DecodeAnswer(answer.constData(), answer.size()).message, QStringLiteral("对象名 '用户' 无效。"));
    }

    void malformedDocumentsAreErrors_data()
    {
        QTest::addColumn<QByteArray>("doc");
        // A valid answer, from which the truncated and trailing rows differ by just one byte.
        const QByteArray good = EncodeAnswer(true, QString(), QVariant(QByteArray("abc")));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << good.left(good.size() - 1);
        QTest::newRow("trailing byte") << good + hex("C0");
        // Claims 4294967295 elements with no bytes behind them, so the count has to be checked
        // before space is reserved for it.
        QTest::newRow("forged array count") << hex("DDFFFFFFFF");
        // The same for a length: 0xFFFFFFF0 bytes announced, two present.
        QTest::newRow("forged bin length") << hex("C6FFFFFFF0") + "ab";
        // A hundred arrays of one element each, around a nil. The document is well formed, so it
        // is the depth that gets refused, which bounds the recursion.
        QTest::newRow("nested too deep") << QByteArray(100, char(0x91)) + hex("C0");
        // C1 is the one type byte that MessagePack never assigns.
        QTest::newRow("reserved byte") << hex("C1");
    }
    void malformedDocumentsAreErrors()
    {
        QFETCH(QByteArray, doc);
        QVERIFY_THROWS_EXCEPTION(Error, DecodeAnswer(doc.constData(), doc.size()));
    }

    void datasetReadsEveryType()
    {
        // The writer takes values row by row in the order of these fields, so six calls to add()
        // complete a record; the 18 calls below make three.
        DatasetWriter w({{"ID", FieldType::Integer}, {"Amount", FieldType::Float}, {"Enabled", FieldType::Boolean},
                         {"Name", FieldType::Text}, {"When", FieldType::DateTime}, {"Blob", FieldType::Bytes}});
        const QDateTime when(QDate(2024, 2, 29), QTime(23, 59, 58, 500));
        for (const QVariant& v : QVariantList{qint64(-7), 2.25, true, QStringLiteral("张三\t'x'"), when, QByteArray("\0\1", 2)})
            w.add(v);
        // The second record is null in every field.
        for (int i = 0; i < 6; ++i)
            w.add(QVariant());
        // The third record gives values in other types than the fields have, and add() converts
        // them: the text " 42 " to the integer 42, the number 17 to the text "17".
        for (const QVariant& v : QVariantList{QStringLiteral(" 42 "), 3, QStringLiteral("false"), 17, QStringLiteral("1969-12-31 23:00:00"), QByteArray()})
            w.add(v);
        Dataset ds = Dataset::fromPacket(w.take());

        QCOMPARE(ds.recordCount(), 3);
        QCOMPARE(ds.fieldCount(), 6);
        // Field names are matched regardless of case; an unknown name gives -1 here, but throws
        // when used to read a value.
        QCOMPARE(ds.fieldIndex("name"), 3);
        QCOMPARE(ds.fieldIndex("missing"), -1);
        ds.first();
        QCOMPARE(ds.asInteger("id"), qint64(-7));
        QCOMPARE(ds.asFloat(1), 2.25);
        QCOMPARE(ds.asText("Enabled"), QStringLiteral("True"));
        QCOMPARE(ds.asText(3), QStringLiteral("张三\t'x'"));
        QCOMPARE(ds.asDateTime("When"), when);
        // The text form stops at whole seconds, while asDateTime just above still returns the 500
        // ms.
        QCOMPARE(ds.asText("When"), QStringLiteral("2024-02-29 23:59:58"));
        QCOMPARE(ds.asBytes(5), QByteArray("\0\1", 2));
        // Text that is not a number throws instead of reading as 0, which would look like the null
        // case below.
        QVERIFY_THROWS_EXCEPTION(Error, ds.asInteger("Name"));

        ds.next();
        for (int f = 0; f < 6; ++f) {
            QVERIFY(ds.isNull(f));
            QVERIFY(!ds.value(f).isValid() || ds.value(f).isNull());
            QCOMPARE(ds.asText(f), QString());
        }
        // Null reads as 0, as an empty text or as an invalid date-time, so callers who must tell
        // null from a real 0 have to ask isNull().
        QCOMPARE(ds.asInteger(0), qint64(0));
        QVERIFY(!ds.asDateTime(4).isValid());

        ds.next();
        QCOMPARE(ds.asInteger(0), qint64(42));
        // The float 3.0 is shown without a decimal part.
        QCOMPARE(ds.asText(1), QStringLiteral("3"));
        QCOMPARE(ds.asBoolean(2), false);
        QCOMPARE(ds.asText(2), QStringLiteral("False"));
        QCOMPARE(ds.asText(3), QStringLiteral("17"));
        QCOMPARE(ds.asDateTime(4), QDateTime(QDate(1969, 12, 31), QTime(23, 0)));
        // An empty byte array inside a valid variant is a value of length zero, not null.
        QVERIFY(!ds.isNull(5));
        // Record numbers start at 0, so the third record is 2.
        QCOMPARE(ds.recNo(), 2);

        // One step beyond the last record sets eof, and reading a field there throws.
        ds.next();
        QVERIFY(ds.eof());
        QVERIFY_THROWS_EXCEPTION(Error, ds.asText(0));
        // Back to a valid record, so that the next two errors can only come from the field index
        // and the name.
        ds.first();
        QVERIFY_THROWS_EXCEPTION(Error, ds.asText(6));
        QVERIFY_THROWS_EXCEPTION(Error, ds.asText("missing"));
    }

    void datasetFromAnswerData()
    {
        // An invalid variant, as DecodeAnswer yields for an answer without data, becomes a null
        // dataset that behaves like an empty one.
        const Dataset none = Dataset::fromValue(QVariant());
        QVERIFY(none.isNull());
        QCOMPARE(none.recordCount(), 0);
        QVERIFY(none.eof());
        QVERIFY_THROWS_EXCEPTION(Error, Dataset::fromValue(QStringLiteral("text")));
        // A packet with fields but no records is empty without being null, which keeps "no rows"
        // apart from "no dataset".
        const Dataset empty = Dataset::fromValue(DatasetWriter({{"a", FieldType::Text}}).take());
        QVERIFY(!empty.isNull());
        QCOMPARE(empty.recordCount(), 0);
        // A value that cannot be converted is already refused by the writer.
        QVERIFY_THROWS_EXCEPTION(Error, DatasetWriter({{"n", FieldType::Integer}}).add(QStringLiteral("x")));
    }

    void malformedPacketsAreErrors_data()
    {
        QTest::addColumn<QByteArray>("packet");
        // one Text field "a", one record "hi"
        const QByteArray good = DatasetWriter({{"a", FieldType::Text}}).take().left(10) + hex("01000000") + hex("01") + hex("02000000") + "hi";
        QTest::newRow("good is good") << QByteArray();   // checked below
        // Offsets in the good packet: magic at 0, type of the field at 6, record count at 10, null
        // marker at 14, text length at 15, then "hi". Each damaged row below replaces or cuts one
        // of these parts and keeps the rest.
        QTest::newRow("bad magic") << QByteArray("XDP1") + good.mid(4);
        QTest::newRow("cut in header") << good.left(7);
        QTest::newRow("unknown type") << good.left(6) + hex("07") + good.mid(7);
        // Lowest byte first this is 2147483647 records, far more than the remaining bytes could
        // hold.
        QTest::newRow("record count beyond bytes") << good.left(10) + hex("FFFFFF7F") + good.mid(14);
        // The marker is 01 for a present value in the good packet; 02 has no meaning and must not
        // be taken for either state.
        QTest::newRow("bad null marker") << good.left(14) + hex("02") + good.mid(15);
        // Announces three bytes of text where two are left.
        QTest::newRow("text longer than packet") << good.left(15) + hex("03000000") + "hi";
        QTest::newRow("trailing byte") << good + "x";
        // found by the fuzzer: no fields and two billion records kept readers looping
        QTest::newRow("records without fields") << hex("544450310000") + hex("74047400");
        // Marker 01, then a Boolean byte of 2, where the format accepts just 0 and 1.
        QTest::newRow("bit value 2") << DatasetWriter({{"b", FieldType::Boolean}}).take().left(10) + hex("01000000") + hex("0102");
    }
    void malformedPacketsAreErrors()
    {
        QFETCH(QByteArray, packet);
        // The empty packet stands for the intact one. Reading it successfully shows that the other
        // rows fail because of their damage and not because the handmade base is wrong.
        if (packet.isEmpty()) {
            const QByteArray good = DatasetWriter({{"a", FieldType::Text}}).take().left(10) + hex("01000000") + hex("01") + hex("02000000") + "hi";
            Dataset ds = Dataset::fromPacket(good);
            ds.first();
            QCOMPARE(ds.asText("a"), QStringLiteral("hi"));
            return;
        }
        try {
            Dataset::fromPacket(packet);
            QFAIL("no error");
        } catch (const Error& e) {
            // One text for all kinds of damage, so a caller sees the same error wherever parsing
            // stops.
            QCOMPARE(e.text(), QStringLiteral("数据集格式错误,无法读取"));
        }
    }
};

namespace {

// A "Vm...:" line of /proc/self/status in KiB. VmHWM is the peak of this process image
// alone (ru_maxrss would carry the parent's peak across the exec).
qint64 StatusKiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // For "VmHWM:     1234 kB" the key is cut off, the padding trimmed and the first word, 1234,
    // converted. The key has to include the colon. A missing line gives -1, which the caller
    // treats as a failed measurement.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The child of inflatePeakMemoryStaysNearTheLimit: inflates standard input with the limit
// given and prints "whole|refused|other PEAK_KIB".
int InflatePeakChild(std::uint64_t limit)
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 1;
    // Read completely before the first measurement, so that the compressed input counts towards
    // the baseline and not towards the inflate.
    const QByteArray packed = in.readAll();
    const qint64 before = StatusKiB("VmRSS:");
    const char* outcome = "other";
    try {
        const QByteArray plain = Decompress(packed.constData(), std::size_t(packed.size()), limit);
        // The parent sends nothing but zeros, so counting them verifies the content without
        // holding a second copy that would raise the peak.
        if (plain.count('\0') == plain.size())
            outcome = "whole";
    } catch (const Error& e) {
        // Any other error leaves "other", which matches neither outcome the parent expects.
        if (e.text() == InflatedTooLargeText(limit))
            outcome = "refused";
    }
    // The output has been freed by now, but VmHWM keeps the highest value reached, so it is still
    // included.
    const qint64 peak = StatusKiB("VmHWM:");
    if (before < 0 || peak < 0)
        return 1;
    std::printf("%s %lld\n", outcome, static_cast<long long>(peak - before));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Tested before any Qt application or test object exists, which keeps the child small and
    // stops it from running the tests and starting children of its own.
    const QByteArray peakLimit = qgetenv("TULVEX_INFLATE_PEAK_LIMIT_MIB");
    // The variable is in MiB and the limit in bytes: 40 becomes 41943040.
    if (!peakLimit.isEmpty())
        return InflatePeakChild(peakLimit.toULongLong() << 20);
    // Must exist before the tests run, since the peak memory test asks it for the path of this
    // executable and uses QProcess.
    QCoreApplication app(argc, argv);
    TestRemoteChannel test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_remote_channel.moc"
