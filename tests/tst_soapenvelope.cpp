// The envelope reader's quick scanner against QXmlStreamReader: the same message or the same refusal
// for every text, the scanner taking what SOAP stacks write and leaving the rest to the full reader.
#include "ENGL_SERVIntf.h"
#include "SoapEnvelope.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using protocol::soap::Message;
using protocol::soap::Value;

namespace {

// Flattens one value as name{namespace}=text, then its members in brackets, each followed by a
// semicolon, so nesting survives into one comparable line. For example, a value R in urn:x with
// empty text and members a=1 and b=2 (no namespace) gives R{urn:x}=[a{}=1;b{}=2;].
QString render(const Value &v)
{
    QString s = v.name + QLatin1Char('{') + v.ns + QStringLiteral("}=") + v.text;
    if (!v.members.isEmpty()) {
        s += QLatin1Char('[');
        for (const Value &m : v.members)
            s += render(m) + QLatin1Char(';');
        s += QLatin1Char(']');
    }
    return s;
}

// All a reading gives, as one text: a difference shows where it lies.
QString render(const std::optional<Message> &m, const QString &error)
{
    // A refusal renders with its error text, so the two readers must agree on the wording of a
    // refusal as well as on refusing.
    if (!m)
        return QStringLiteral("refused: ") + error;
    // One line for the fault fields and the operation's namespace and name, then one line per
    // header and per part in their order, so a difference in order shows too.
    QString s = QStringLiteral("fault=%1 code=%2 string=%3 op={%4}%5\n")
                    .arg(m->fault)
                    .arg(m->faultCode, m->faultString, m->operationNs, m->operation);
    for (const Value &h : m->headers)
        s += QStringLiteral("header ") + render(h) + QLatin1Char('\n');
    for (const Value &p : m->parts)
        s += QStringLiteral("part ") + render(p) + QLatin1Char('\n');
    return s;
}

// The reading through readMessage, the entry under test, where the scanner may take the text.
QString quickReading(const QByteArray &xml)
{
    QString error;
    const auto m = protocol::soap::readMessage(xml, &error);
    return render(m, error);
}

// Always the QXmlStreamReader path, the reference every quick reading is compared with.
QString fullReading(const QByteArray &xml)
{
    QString error;
    const auto m = protocol::soap::detail::readMessageByQt(xml, &error);
    return render(m, error);
}

// A missing data file stops the run with qFatal. Read as empty bytes, it would be refused alike by
// both readers, and the row would pass without testing anything.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return f.readAll();
}

// A multi-reference answer as the exchange writes one, with a header, Cyrillic text, DEL, references.
QByteArray exchangeAnswer()
{
    protocol::CallArgs a;
    // The Response text carries DEL separators, Cyrillic and guillemets, and the &, < and > the
    // writer has to escape. Escaping and multi-byte UTF-8 both reach the scanner this way.
    a.Response = QStringLiteral("ID_DEMAND=1001\x7fNAME_GOOD=Сосна «на корню» & <ель>\x7fPRICE=3301.13#");
    a.AllCount = 132;
    a.FindCount = 60;
    protocol::soap::WriteOptions multiRef;
    // The writer then produces the multi-reference shape the exchange sends, rather than inline
    // values.
    multiRef.multiRef = true;
    return protocol::soap::writeResponse(protocol::IENGL_SERVNamespace, QStringLiteral("GetSaleDemands"),
                                         protocol::responseParts(protocol::OperationShape::RPCE, true, a),
                                         multiRef);
}

// Declaration, Open and Tail are pieces for building rows by hand; Head + Tail alone is a complete
// envelope whose operation element is empty.
const QByteArray Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const QByteArray Open = "<E:Envelope xmlns:E=\"http://schemas.xmlsoap.org/soap/envelope/\"><E:Body>"
                        "<NS1:GetSessionsResponse xmlns:NS1=\"urn:x\">";
const QByteArray Head = Declaration + Open;
const QByteArray Tail = "</NS1:GetSessionsResponse></E:Body></E:Envelope>";

// An answer with these parts after its result.
QByteArray answer(const QByteArray &parts)
{
    return Head + "<return>true</return>" + parts + Tail;
}

// An answer whose Response part is the given markup.
QByteArray withResponse(const QByteArray &markup)
{
    return answer("<Response>" + markup + "</Response>");
}

} // namespace

class TestSoapEnvelope : public QObject
{
    Q_OBJECT

private slots:
    void quickAndFullReadingsAgree_data();
    void quickAndFullReadingsAgree();
    void fuzzCorporaReadAlike();
    void changedBytesReadAlike();
};

void TestSoapEnvelope::quickAndFullReadingsAgree_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("quick"); // the scanner takes it rather than leave it to QXmlStreamReader

    // A request as the program writes one: DEL-separated fields ended by #, and one authentication
    // header holding an Account string.
    protocol::CallArgs request;
    request.Request = QStringLiteral("ID_SECTION=2\x7fID_SESSION=12\x7f"
                                     "COUNT_DEMANDS=60#");
    const QList<protocol::soap::HeaderEntry> key = {
        {QStringLiteral("TAuthHeader"),
         protocol::ENGL_SERVIntfNamespace,
         QStringLiteral("TAuthHeader"),
         {Value::string(QStringLiteral("Account"), QStringLiteral("E9D57A77"))}}};
    QTest::newRow("our request") << protocol::soap::writeRequest(
                                        protocol::IENGL_SERVNamespace, QStringLiteral("GetSaleDemands"),
                                        protocol::requestParts(protocol::OperationShape::RPCE, request), key)
                                 << true;
    QTest::newRow("the exchange's multi-reference answer") << exchangeAnswer() << true;
    QTest::newRow("a fault") << protocol::soap::writeFault(QStringLiteral("SOAP-ENV:Server"),
                                                           QStringLiteral("Сессия не найдена"))
                             << true;
    // The file comes from TIMBERDESK_TEST_DATA; fileBytes stops the run if it is not there.
    QTest::newRow("foreign prefixes, blanks and line breaks")
        << fileBytes(QStringLiteral(TIMBERDESK_TEST_DATA "/GetSaleDemands.multiref.response.xml")) << true;
    // Each predefined entity; DEL and a two-byte letter by decimal and hex reference; a character
    // beyond the BMP, which becomes a surrogate pair in QString; and tab and LF as references.
    QTest::newRow("named and numeric references")
        << withResponse("a&lt;b&gt;c&amp;d&quot;e&apos;f&#127;g&#x44F;&#1103;&#x1F600;&#9;&#10;") << true;
    // xmlns="" on Response takes it back out of urn:y, so that part must come out with an empty
    // namespace in both readings.
    QTest::newRow("default namespace, undone below")
        << QByteArray("<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><op xmlns=\"urn:"
                      "y\"><Response xmlns=\"\">x</Response></op></Body></Envelope>")
        << true;
    // The declarations on Response end with it, so ErrMsg after it must read with no namespace and
    // no p prefix in scope.
    QTest::newRow("declarations end with their element")
        << answer("<Response xmlns=\"urn:a\" xmlns:p=\"urn:p\"><p:a/></Response><ErrMsg>x</ErrMsg>") << true;
    // Besides quoting variants, s sits after the operation inside the body with id 1, the target
    // of Response's href, and carries root=0.
    QTest::newRow("single quotes, blanks around =, empty elements")
        << QByteArray(
               "<?xml version='1.0' standalone='yes' ?><E:Envelope xmlns:E = 'http://schemas.xmlsoap.org/"
               "soap/envelope/' ><E:Body ><op:R xmlns:op='urn:z' ><Response href = '#1' /><ErrMsg/>"
               "</op:R ><s id='1' E:root='0'>v</s></E:Body></E:Envelope>\n")
        << true;
    // Attributes named nil and id but in urn:i, and an empty href: both readers must give the same
    // parts, whatever they make of them.
    QTest::newRow("nil, root and attributes of other namespaces")
        << answer("<Response>x</Response><ErrMsg xmlns:i=\"urn:i\" i:nil=\"true\" i:id=\"3\" "
                  "href=\"\">y</ErrMsg>")
        << true;
    // C1 controls, U+FFFD, the noncharacter U+FDD0 and U+10FFFF are all XML 1.0 characters, unlike
    // U+FFFE further down. ]]x> is close to ]]> but allowed.
    QTest::newRow("tab, LF, C1 controls, U+FFFD, U+FDD0, U+10FFFF")
        << withResponse("a\tb\nc\xC2\x80\xC2\x9F\xEF\xBF\xBD\xEF\xB7\x90\xF4\x8F\xBF\xBF]]x>") << true;

    // Left to QXmlStreamReader, which reads or refuses them.
    QTest::newRow("comment") << withResponse("a<!-- b -->c") << false;
    QTest::newRow("CDATA") << withResponse("<![CDATA[<a>]]>") << false;
    QTest::newRow("processing instruction") << withResponse("a<?pi x?>b") << false;
    QTest::newRow("DTD") << "<!DOCTYPE E:Envelope>" + Open + Tail << false;
    // XML turns CR LF and a lone CR into LF. A CR in text sends the whole reading to the full
    // reader, as quick is false.
    QTest::newRow("CR LF in text") << withResponse("a\r\nb\rc") << false;
    // A CR written as a reference is kept as CR, not turned to LF, and this too goes to the full
    // reader.
    QTest::newRow("CR as a reference") << withResponse("a&#13;b") << false;
    // The scanner takes only the declaration spelled as in Declaration. Another encoding, or
    // another spelling of the same one, goes to the full reader.
    QTest::newRow("other encoding") << "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + Open +
                                           "<Response>\xD1\xEE\xF1\xED\xE0</Response>" + Tail
                                    << false;
    QTest::newRow("encoding named otherwise")
        << "<?xml version=\"1.0\" encoding=\"UTF8\"?>" + Open + Tail << false;
    QTest::newRow("version 1.1") << "<?xml version=\"1.1\"?>" + Open + Tail << false;
    // A byte order mark before the declaration, and one opening a text further in, are both left
    // to the full reader.
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + Head + Tail << false;
    QTest::newRow("byte order mark opening a text") << withResponse("\xEF\xBB\xBFx") << false;
    QTest::newRow("attribute with a line break") << answer("<ErrMsg href=\"#\n1\"/>") << false;
    QTest::newRow("attribute with a reference") << withResponse("<a href=\"&amp;\"/>") << false;
    QTest::newRow("undefined entity") << withResponse("&nbsp;") << false;
    // XML allows only a lower-case x in hexadecimal character references.
    QTest::newRow("upper-case X") << withResponse("&#X41;") << false;
    // NUL, a lone surrogate and anything above U+10FFFF are not XML characters.
    QTest::newRow("NUL as a reference") << withResponse("&#0;") << false;
    QTest::newRow("surrogate as a reference") << withResponse("&#xD800;") << false;
    QTest::newRow("beyond Unicode") << withResponse("&#x110000;") << false;
    QTest::newRow("reference without end") << withResponse("a&amp b") << false;
    // ]]> is not allowed in character data.
    QTest::newRow("]]> in text") << withResponse("a]]>b") << false;
    QTest::newRow("U+FFFE") << withResponse("\xEF\xBF\xBE") << false;
    // Malformed UTF-8: C0 80 is an overlong NUL, D0 is a lead byte followed by '<', and ED A0 80
    // encodes a surrogate.
    QTest::newRow("overlong UTF-8") << withResponse("\xC0\x80") << false;
    QTest::newRow("UTF-8 cut before a tag") << withResponse("\xD0") << false;
    QTest::newRow("encoded surrogate") << withResponse("\xED\xA0\x80") << false;
    QTest::newRow("control character") << withResponse("a\x01") << false;
    QTest::newRow("NUL") << withResponse(QByteArray("a\0b", 3)) << false;
    // Namespace rules: a prefix must be declared and in scope, and an attribute may appear once
    // even when reached through two prefixes bound to one URI. A prefix may not be declared twice
    // on one element or bound to an empty URI.
    QTest::newRow("undeclared element prefix") << withResponse("<p:a/>") << false;
    QTest::newRow("undeclared attribute prefix") << withResponse("<a p:b=\"1\"/>") << false;
    QTest::newRow("attribute twice") << withResponse("<a b=\"1\" b=\"2\"/>") << false;
    QTest::newRow("one attribute under two prefixes")
        << withResponse("<a xmlns:p=\"urn:p\" xmlns:q=\"urn:p\" p:b=\"1\" q:b=\"2\"/>") << false;
    QTest::newRow("prefix declared twice")
        << withResponse("<a xmlns:p=\"urn:p\" xmlns:p=\"urn:q\"/>") << false;
    QTest::newRow("prefix used after its element")
        << answer("<Response xmlns:p=\"urn:p\"/><p:ErrMsg/>") << false;
    QTest::newRow("prefix undone") << withResponse("<a xmlns:p=\"\"/>") << false;
    QTest::newRow("xml prefix") << withResponse("<a xml:lang=\"ru\"/>") << false;
    QTest::newRow("no blank between attributes") << withResponse("<a b=\"1\"c=\"2\"/>") << false;
    QTest::newRow("< in an attribute") << withResponse("<a b=\"<\"/>") << false;
    QTest::newRow("Cyrillic element name") << withResponse("<\xD0\xB0/>") << false;
    QTest::newRow("end tag of another element") << withResponse("<a></b>") << false;
    QTest::newRow("end tag without start") << withResponse("</a>") << false;
    // Document-level faults: an unclosed root, anything but blanks outside the root, and input
    // that is empty or blank only.
    QTest::newRow("cut short") << Head + "<return>true</return>" << false;
    QTest::newRow("second root") << Head + Tail + "<E:Envelope/>" << false;
    QTest::newRow("text after the root") << Head + Tail + "x" << false;
    QTest::newRow("text before the root") << "x" + Head + Tail << false;
    QTest::newRow("nothing") << QByteArray() << false;
    QTest::newRow("blanks only") << QByteArray(" \n") << false;
    // 300 attributes on one element, and 300 nested elements each declaring its own prefix. closed
    // is built by prepending, so end tags come innermost first; for three this gives
    // </p2:a></p1:a></p0:a>.
    QByteArray attributes, nested, closed;
    for (int i = 0; i < 300; ++i) {
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
        nested += "<p" + QByteArray::number(i) + ":a xmlns:p" + QByteArray::number(i) + "=\"urn:p\">";
        closed.prepend("</p" + QByteArray::number(i) + ":a>");
    }
    QTest::newRow("hundreds of attributes") << withResponse("<a" + attributes + "/>") << false;
    QTest::newRow("hundreds of declarations in scope") << withResponse(nested + closed) << false;
    // Well-formed markup that is no SOAP answer is still taken by the scanner, and whatever the
    // envelope check then says must match the full reader.
    QTest::newRow("not an envelope") << QByteArray("<html><body>502</body></html>") << true;
    QTest::newRow("no body") << QByteArray("<E:Envelope xmlns:E=\"urn:e\"/>") << true;
}

// Each row checks two things. One is whether the scanner takes the bytes, so a row cannot pass
// only because both readings went through QXmlStreamReader. The other is that both readings render
// alike.
void TestSoapEnvelope::quickAndFullReadingsAgree()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, quick);
    QCOMPARE(protocol::soap::detail::quickMarkupTakes(xml), quick);
    QCOMPARE(quickReading(xml), fullReading(xml));
}

// What the fuzzers kept: damaged and odd envelopes of every kind.
void TestSoapEnvelope::fuzzCorporaReadAlike()
{
    // The counts below guard against a wrong TIMBERDESK_FUZZ_DIR. entryList on a missing directory
    // is empty, and the loop would then pass with nothing read.
    int files = 0, taken = 0;
    for (const QString &dir :
         {QStringLiteral("corpus/soap_envelope"), QStringLiteral("regressions/soap_envelope"),
          QStringLiteral("corpus/login_records")}) {
        const QDir d(QStringLiteral(TIMBERDESK_FUZZ_DIR "/") + dir);
        for (const QString &name : d.entryList(QDir::Files)) {
            const QByteArray xml = fileBytes(d.filePath(name));
            // The file path is the failure message, so the failing input can be found.
            QVERIFY2(quickReading(xml) == fullReading(xml), qPrintable(d.filePath(name)));
            ++files;
            taken += protocol::soap::detail::quickMarkupTakes(xml) ? 1 : 0;
        }
    }
    QVERIFY(files > 100);
    QVERIFY(taken > 50); // the scanner is tried, not only its refusals
}

// Every byte of an exchange's answer changed to what breaks markup, dropped, or the text cut there.
void TestSoapEnvelope::changedBytesReadAlike()
{
    // Each position gets 22 variants: the text cut there, the text with that byte removed, and the
    // byte replaced by each of the 20 below. Replacing a byte with itself only repeats the
    // original.
    const QByteArray answer = exchangeAnswer();
    // The explicit length keeps exactly these 20 bytes: markup characters, blanks, CR, a control,
    // a lone UTF-8 lead byte, a byte never valid in UTF-8, and DEL.
    const QByteArray replacements = QByteArray("<>&;\"'=:/# \t\r\n]x\x01\xD0\xFF\x7F", 20);
    int taken = 0;
    for (int i = 0; i < answer.size(); ++i) {
        QList<QByteArray> variants = {answer.left(i), QByteArray(answer).remove(i, 1)};
        for (const char c : replacements) {
            QByteArray changed = answer;
            changed[i] = c;
            variants << changed;
        }
        for (const QByteArray &xml : variants) {
            const QString quick = quickReading(xml);
            const QString full = fullReading(xml);
            // QFAIL carries the input and both readings. A QCOMPARE here would show the readings
            // but not which of the many variants gave them.
            if (quick != full)
                QFAIL(qPrintable(
                    QStringLiteral("%1\nquick: %2\nfull: %3").arg(QString::fromUtf8(xml), quick, full)));
            taken += protocol::soap::detail::quickMarkupTakes(xml) ? 1 : 0;
        }
    }
    // With 22 variants per byte, this asks that more than one in 22 on average is taken by the
    // scanner, not only left to the full reader.
    QVERIFY(taken > answer.size());
}

QTEST_APPLESS_MAIN(TestSoapEnvelope)
#include "tst_soapenvelope.moc"
