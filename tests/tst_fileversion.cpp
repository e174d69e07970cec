/*
 * Checks the version-text reader against the built program, a missing file, a folder, and files
 * assembled here byte by byte. Each assembled file holds a block of length-prefixed name and value
 * entries, framed by the reader's signature and an end mark, and may be wrapped in program-like
 * padding. Each data row is written to a file in a temporary folder made fresh for every test, and
 * the text read back is compared with the row's expected value, empty wherever the reader has to
 * give up.
 */
#include "FileVersion.h"
#include "MessageBox.h"
#include "TradingState.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// Two bytes, low byte first: 0x0419 becomes 19 04.
QByteArray u16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Each length is a 16-bit little-endian byte count placed before its part, so entry("ab", "c")
// gives 02 00 61 62 01 00 63.
QByteArray entry(const QByteArray &name, const QByteArray &value)
{
    return u16(quint16(name.size())) + name + u16(quint16(value.size())) + value;
}

// The value is four bytes, language then code page: 0x0419 with 1251 (0x04E3) gives 19 04 E3 04,
// which is why the string tables below are named "041904E3".
QByteArray translation(quint16 language, quint16 codePage)
{
    return entry("\\VarFileInfo\\Translation", u16(language) + u16(codePage));
}

QByteArray stringEntry(const QByteArray &table, const QByteArray &name, const QByteArray &text)
{
    return entry("\\StringFileInfo\\" + table + "\\" + name, text);
}

// Four bytes close the block, two zeros then FE EF; the truncation and "no end mark" rows damage
// exactly these.
QByteArray block(const QByteArray &entries)
{
    return platform::versionBlockSignature() + entries + QByteArray("\0\0\xFE\xEF", 4);
}

// Some bytes of "program" around the block, with zeros that look like lengths.
QByteArray programAround(const QByteArray &middle)
{
    return QByteArray(300, '\x90') + QByteArray(17, '\0') + middle + QByteArray(64, '\0') + "tail";
}

} // namespace

class TestFileVersion : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void builtProgram();
    void fileVersionText_data();
    void fileVersionText();
    void missingFile();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A new folder per test keeps one row's written file from reaching the next.
void TestFileVersion::init()
{
    TradingState::resetForTests();
    ui::MessageBox::setTestMode(true);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFileVersion::cleanup()
{
    m_dir.reset();
    ui::MessageBox::reset();
    TradingState::resetForTests();
}

void TestFileVersion::builtProgram()
{
    QVERIFY(QFile::exists(QStringLiteral(TIMBERDESK_PROGRAM)));
    QCOMPARE(platform::FileVersionText(QStringLiteral(TIMBERDESK_PROGRAM)), QStringLiteral("1.146.0.0"));
    QCOMPARE(platform::fileVersionString(QStringLiteral(TIMBERDESK_PROGRAM), QStringLiteral("InternalName")),
             QStringLiteral("TimberDesk"));
    // This test program links the reader but no block: the reader's own copy of the signature
    // must not be taken for one.
    QCOMPARE(platform::FileVersionText(QCoreApplication::applicationFilePath()), QString());
}

void TestFileVersion::fileVersionText_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    const QByteArray russian = translation(0x0419, 1251);
    const QByteArray good = block(russian + stringEntry("041904E3", "InternalName", "TimberDesk") +
                                  stringEntry("041904E3", "FileVersion", "1.146.0.0"));

    QTest::newRow("block inside a program") << programAround(good) << "1.146.0.0";
    QTest::newRow("block alone") << good << "1.146.0.0";
    QTest::newRow("no block") << programAround("FileVersion 1.146.0.0") << "";
    QTest::newRow("empty file") << QByteArray() << "";
    // Dropping three bytes cuts into the end mark, while halving the block ends it inside an
    // entry.
    QTest::newRow("truncated block") << good.left(good.size() - 3) << "";
    QTest::newRow("truncated inside an entry") << good.left(good.size() / 2) << "";
    QByteArray garbled = good;
    // This byte is the low byte of the translation name's length, which now reads 127 instead of
    // 24 and runs past the entry.
    garbled[platform::versionBlockSignature().size()] = '\x7F'; // first name length too long
    QTest::newRow("garbled length") << programAround(garbled) << "";
    QByteArray noEnd = good;
    noEnd[noEnd.size() - 1] = 'x';
    QTest::newRow("no end mark") << programAround(noEnd) << "";
    // A signature that is followed by junk is passed over, and the reader goes on to the real
    // block after it.
    QTest::newRow("signature without a block, then a block")
        << programAround(platform::versionBlockSignature() + "junk" + good) << "1.146.0.0";
    QTest::newRow("no translation") << programAround(
                                           block(stringEntry("041904E3", "FileVersion", "1.146.0.0")))
                                    << "";
    // Only the two language bytes are given, with no code page.
    QTest::newRow("short translation")
        << programAround(block(entry("\\VarFileInfo\\Translation", "\x19\x04") +
                               stringEntry("041904E3", "FileVersion", "1.146.0.0")))
        << "";
    QTest::newRow("no FileVersion string")
        << programAround(block(russian + stringEntry("041904E3", "ProductVersion", "1.146.0.0"))) << "";
    // The table is named from the translation, so 0x0409 with 1200 (0x04B0) selects "040904B0" and
    // gives 2.5.0.7.
    QTest::newRow("other translation honoured")
        << programAround(block(translation(0x0409, 1200) + stringEntry("041904E3", "FileVersion", "1.0.0.0") +
                               stringEntry("040904B0", "FileVersion", "2.5.0.7")))
        << "2.5.0.7";
    // Only the first translation entry counts: 0409 with 1252 names "040904E4", which is absent,
    // so the Russian table is not used.
    QTest::newRow("only the first translation")
        << programAround(block(translation(0x0409, 1252) + translation(0x0419, 1251) +
                               stringEntry("041904E3", "FileVersion", "1.146.0.0")))
        << "";
    // With two pairs in one value, the first pair (0419, 1251) picks the table.
    QTest::newRow("two translations in one entry, first taken")
        << programAround(
               block(entry("\\VarFileInfo\\Translation", u16(0x0419) + u16(1251) + u16(0x0409) + u16(1252)) +
                     stringEntry("040904E4", "FileVersion", "9.9.9.9") +
                     stringEntry("041904E3", "FileVersion", "1.146.0.0")))
        << "1.146.0.0";
    // Table and string names match regardless of letter case.
    QTest::newRow("lower-case table name matches")
        << programAround(block(russian + stringEntry("041904e3", "fileversion", "1.146.0.0"))) << "1.146.0.0";
    QTest::newRow("empty version text")
        << programAround(block(russian + stringEntry("041904E3", "FileVersion", ""))) << "";
}

void TestFileVersion::fileVersionText()
{
    QFETCH(QByteArray, content);
    const QString path = m_dir->filePath(QStringLiteral("program"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QTEST(platform::FileVersionText(path), "expected");
}

void TestFileVersion::missingFile()
{
    QCOMPARE(platform::FileVersionText(m_dir->filePath(QStringLiteral("absent"))), QString());
    // A folder path gives empty text, just as a missing file does.
    QCOMPARE(platform::FileVersionText(m_dir->path()), QString()); // a folder
}

QTEST_GUILESS_MAIN(TestFileVersion)
#include "tst_fileversion.moc"
