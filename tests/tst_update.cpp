// The update check against the local exchange and a scripted server, the per-user folder of the
// updater, the argument list the updater gets, and the Refresher program itself.
#include "CallWait.h"
#include "CallWaitLoop.h"
#include "ExchangeHost.h"
#include "FakeSoapServer.h"
#include "FileVersion.h"
#include "MessageBox.h"
#include "ModalDialogs.h"
#include "Refresher.h"
#include "SoapEnvelope.h"
#include "StartupAdapters.h"
#include "UpdateComp.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QtTest>
#include <unistd.h>

using services::TUpdateComp;
using testsupport::FakeReply;
using testsupport::FakeSoapServer;

namespace {

const QString SoftwareId = QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}");
const QString UpdateNs = QStringLiteral("urn:UpdateSrvIntf-IUpdateSrv");

// Writes v as two little-endian bytes, the byte order of both the version block and the ZIP
// headers built below; for example u16(1251), which is 0x04E3, gives the bytes E3 04.
QByteArray u16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Four-byte little-endian counterpart of u16, used for the ZIP signatures, checksums, sizes and
// offsets.
QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Each part carries a 16-bit length before its bytes, so entry("ab", "c") is 02 00 'a' 'b' 01 00
// 'c'; the quint16 casts truncate any length above 65535.
QByteArray entry(const QByteArray &name, const QByteArray &value)
{
    return u16(quint16(name.size())) + name + u16(quint16(value.size())) + value;
}

// A program file with a version block: Russian, code page 1251.
QByteArray programWithVersion(const QByteArray &version, const QByteArray &internalName)
{
    // The Translation value is the language 1049 then the code page 1251; in hex these are 0419
    // and 04E3, the two halves of the StringFileInfo key used by the entries below.
    QByteArray entries = entry("\\VarFileInfo\\Translation", u16(1049) + u16(1251));
    // An empty version or internal name leaves its entry out entirely, which is how
    // missingParameterStops builds a program lacking one of them.
    if (!version.isEmpty())
        entries += entry("\\StringFileInfo\\041904E3\\FileVersion", version);
    if (!internalName.isEmpty())
        entries += entry("\\StringFileInfo\\041904E3\\InternalName", internalName);
    // Layout: 64 filler bytes, the signature from platform::versionBlockSignature(), the entries,
    // then four closing bytes.
    return QByteArray(64, '\x90') + platform::versionBlockSignature() + entries +
           QByteArray("\0\0\xFE\xEF", 4);
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320 and all-ones start and final inversion,
// the checksum ZIP stores per entry; empty data gives ~0xFFFFFFFF, that is 0.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= quint8(ch);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A ZIP archive with stored entries.
QByteArray zip(const QList<QPair<QByteArray, QByteArray>> &files)
{
    // out gathers the local headers with their data; central gathers the directory entries, which
    // go after all the data.
    QByteArray out;
    QByteArray central;
    for (const auto &[name, data] : files) {
        // Offset of this entry's local header, which its central entry must record.
        const quint32 offset = quint32(out.size());
        // Fields shared by both headers: version needed 20, flags 0, method 0 (stored), the time
        // and date fields, the CRC, then compressed and uncompressed sizes, equal because nothing
        // is compressed, and the name length.
        const QByteArray common = u16(20) + u16(0) + u16(0) + u16(0) + u16(0x21) + u32(crc32(data)) +
                                  u32(quint32(data.size())) + u32(quint32(data.size())) +
                                  u16(quint16(name.size()));
        // Local header: signature 0x04034b50, the shared fields, an extra-field length of 0, the
        // name and the raw data.
        out += u32(0x04034b50) + common + u16(0) + name + data;
        // Central entry: signature 0x02014b50, version made by 20, the shared fields, zero extra
        // and comment lengths, disk number and internal attributes, zero external attributes, then
        // the local header offset and the name.
        central += u32(0x02014b50) + u16(20) + common + u16(0) + u16(0) + u16(0) + u16(0) + u32(0) +
                   u32(offset) + name;
    }
    // The directory starts where the last entry's data ends; the end record must point here.
    const quint32 centralAt = quint32(out.size());
    out += central;
    // End-of-directory record: signature 0x06054b50, disk numbers 0, the entry count on this disk
    // and in total, the directory size and offset, and an empty comment.
    out += u32(0x06054b50) + u16(0) + u16(0) + u16(quint16(files.size())) + u16(quint16(files.size())) +
           u32(quint32(central.size())) + u32(centralAt) + u16(0);
    return out;
}

// Builds a CheckVersionNew answer with the code in both return and iErrCode; the tests pass 0 for
// a current version and 2 with the newer version as the message.
FakeReply checkAnswer(int code, const QString &msg)
{
    using protocol::soap::Value;
    return FakeReply::raw(protocol::soap::writeResponse(UpdateNs, QStringLiteral("CheckVersionNew"),
                                                        {Value::integer(QStringLiteral("return"), code),
                                                         Value::string(QStringLiteral("strErrMsg"), msg),
                                                         Value::integer(QStringLiteral("iErrCode"), code)}),
                          "text/xml; charset=utf-8");
}

// Builds a GetDownloadLinkNew answer; a nonzero code with a message is how
// refusedDownloadLinkEndsStartup makes the server refuse.
FakeReply linkAnswer(const QString &link, int code, const QString &msg = {})
{
    using protocol::soap::Value;
    return FakeReply::raw(protocol::soap::writeResponse(UpdateNs, QStringLiteral("GetDownloadLinkNew"),
                                                        {Value::string(QStringLiteral("return"), link),
                                                         Value::string(QStringLiteral("strErrMsg"), msg),
                                                         Value::integer(QStringLiteral("iErrCode"), code)}),
                          "text/xml; charset=utf-8");
}

// What the recording StartUpdater hook saw, so the tests check the launch without running
// anything.
struct Started
{
    int calls = 0;
    QString program;
    QStringList arguments;
    QString folder;
};

} // namespace

class TestUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void preparedFilesAndSettingsPath_data();
    void preparedFilesAndSettingsPath();
    void currentVersionGoesOnQuietly();
    void olderVersion_data();
    void olderVersion();
    void updaterGetsTheProxyThroughWhichItChecked();
    void installedPackageIsLeftToThePackageManager_data();
    void installedPackageIsLeftToThePackageManager();
    void serviceErrorStops();
    void waitingWindowCannotBeClosed();
    void transportFailureStops_data();
    void transportFailureStops();
    void missingParameterStops_data();
    void missingParameterStops();
    void refusedDownloadLinkEndsStartup();
    void downloadLinkWaitCanBeGivenUp();

    void refresherRefusesBadArguments_data();
    void refresherRefusesBadArguments();
    void refresherProgramReportsBadArguments();
    void unpackRefusesPathsOutsideTheFolder_data();
    void unpackRefusesPathsOutsideTheFolder();
    void unpackDoesNotFollowLinksOutOfTheFolder();
    void refresherUpdatesAndRestarts();

private:
    // Builds a component for m_program whose updater start is recorded into m_started instead of
    // run.
    TUpdateComp component(const QString &serverPath);
    QString writeProgram(const QByteArray &content);
    QStringList refresherArgs() const;

    // Replaced in init, so each test gets a fresh folder and the previous QTemporaryDir, being
    // destroyed, removes its own.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Path of the program file inside m_dir; missingParameterStops rewrites it before building the
    // component.
    QString m_program;
    Started m_started;
};

void TestUpdate::initTestCase()
{
    // Standard locations point to test folders, and message boxes are recorded for shownBoxes and
    // answered with setNextAnswer instead of waiting for a user.
    QStandardPaths::setTestModeEnabled(true);
    ui::MessageBox::setTestMode(true);
}

void TestUpdate::init()
{
    // Removes any updater copy a previous test left in the user folder, so rows such as "agreed,
    // updater missing" really start without one.
    QDir(TUpdateComp::GetUserAppDir() + QStringLiteral("/XELVO")).removeRecursively();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_program = writeProgram(programWithVersion("1.146.0.0", "TimberDesk"));
    m_started = {};
    ui::MessageBox::reset();
}

void TestUpdate::cleanup()
{
    ui::MessageBox::reset();
    QDir(TUpdateComp::GetUserAppDir() + QStringLiteral("/XELVO")).removeRecursively();
}

QString TestUpdate::writeProgram(const QByteArray &content)
{
    // The file name is fixed, so a second call overwrites the first; the timberdesk.loc,
    // timberdesk.ini and XELVO/timberdesk names are all derived from it. An empty path is returned
    // when the file cannot be opened.
    const QString path = m_dir->filePath(QStringLiteral("timberdesk"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(content);
    return path;
}

TUpdateComp TestUpdate::component(const QString &serverPath)
{
    TUpdateComp u;
    u.ProgramFile = m_program;
    u.SoftwareID = SoftwareId;
    u.ServerPath = serverPath;
    // The hook returns true, so Execute goes on as if the updater had started.
    u.StartUpdater = [this](const QString &program, const QStringList &arguments, const QString &folder) {
        ++m_started.calls;
        m_started.program = program;
        m_started.arguments = arguments;
        m_started.folder = folder;
        return true;
    };
    return u;
}

void TestUpdate::preparedFilesAndSettingsPath_data()
{
    QTest::addColumn<bool>("marker");
    QTest::newRow("per-user installation") << false;
    QTest::newRow("local installation (marker)") << true;
}

void TestUpdate::preparedFilesAndSettingsPath()
{
    QFETCH(bool, marker);
    // An empty timberdesk.loc next to the program marks a local installation, which IsXELVOTrader
    // reports at the check below.
    if (marker) {
        QFile loc(m_dir->filePath(QStringLiteral("timberdesk.loc")));
        QVERIFY(loc.open(QIODevice::WriteOnly));
    }
    // The updater shipped next to the program under a leading underscore; its contents tell the
    // copy apart from the old one.
    QFile shipped(m_dir->filePath(QStringLiteral("_Refresher")));
    QVERIFY(shipped.open(QIODevice::WriteOnly));
    shipped.write("updater v2");
    shipped.close();

    const QString userFolder = TUpdateComp::GetUserAppDir() + QStringLiteral("/XELVO/timberdesk");
    // An old copy is replaced by the shipped one.
    if (!marker) {
        QVERIFY(QDir().mkpath(userFolder));
        QFile old(userFolder + QStringLiteral("/Refresher"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("updater v1");
    }

    TUpdateComp u;
    QCOMPARE(TUpdateComp::IsXELVOTrader(m_program), marker);
    // PrepareFiles succeeds with 0 in both rows.
    QCOMPARE(u.PrepareFiles(m_program), 0);
    // A local installation creates no XELVO folder at all and keeps its settings next to the
    // program.
    if (marker) {
        QVERIFY(!QFileInfo::exists(TUpdateComp::GetUserAppDir() + QStringLiteral("/XELVO")));
        QCOMPARE(u.GetIniPath(m_program), m_dir->filePath(QStringLiteral("timberdesk.ini")));
        return;
    }
    // A per-user installation gets the shipped updater copied as Refresher, overwriting the old
    // copy's contents.
    QFile copy(userFolder + QStringLiteral("/Refresher"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("updater v2"));
    QCOMPARE(u.GetIniPath(m_program), userFolder + QStringLiteral("/timberdesk.ini"));
    // The adapter answers the start-up chain the same.
    services::UpdaterAdapter adapter;
    QCOMPARE(adapter.GetIniPath(m_program), userFolder + QStringLiteral("/timberdesk.ini"));
}

void TestUpdate::currentVersionGoesOnQuietly()
{
    ExchangeHost host;
    QVERIFY2(host.started(), qPrintable(host.error()));
    TUpdateComp u = component(host.baseUrl() + QStringLiteral("/Update.dll"));
    QCOMPARE(u.Execute(), 0);
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
    QCOMPARE(m_started.calls, 0);
}

void TestUpdate::olderVersion_data()
{
    // result 1 means the updater was started; 2 means start-up stops.
    QTest::addColumn<bool>("agree");
    QTest::addColumn<bool>("updaterThere");
    QTest::addColumn<int>("result");
    QTest::newRow("declined") << false << true << 2;
    QTest::newRow("agreed") << true << true << 1;
    QTest::newRow("agreed, updater missing") << true << false << 2;
}

void TestUpdate::olderVersion()
{
    QFETCH(bool, agree);
    QFETCH(bool, updaterThere);
    QFETCH(int, result);
    ExchangeOptions o;
    o.currentVersion = QStringLiteral("1.146.0.1");
    ExchangeHost host(o);
    QVERIFY2(host.started(), qPrintable(host.error()));
    TUpdateComp u = component(host.baseUrl() + QStringLiteral("/Update.dll"));
    if (updaterThere) {
        // The updater file is left empty; only its existence is checked before starting it.
        QVERIFY(QDir().mkpath(TUpdateComp::UserFolder(m_program)));
        QFile updater(u.UpdaterPath());
        QVERIFY(updater.open(QIODevice::WriteOnly));
    }

    // Answers the first box, the update question.
    ui::MessageBox::setNextAnswer(agree ? ui::Button::Yes : ui::Button::No);
    QCOMPARE(u.Execute(), result);
    const auto boxes = ui::MessageBox::shownBoxes();
    QVERIFY(!boxes.isEmpty());
    QCOMPARE(boxes.first().text, QStringLiteral("Версия программы устарела. Обновить программу?"));
    QCOMPARE(boxes.first().title, QStringLiteral("TimberDesk"));
    QCOMPARE(boxes.first().icon, ui::Icon::Question);
    QCOMPARE(boxes.first().buttons, (ui::Buttons{ui::Button::Yes, ui::Button::No}));
    // ActVersion holds the version the server reported.
    QCOMPARE(u.ActVersion(), QStringLiteral("1.146.0.1"));

    if (!agree || !updaterThere) {
        QCOMPARE(m_started.calls, 0);
        // Declining shows the question alone; agreeing without an updater adds an error box naming
        // UpdaterPath.
        QCOMPARE(boxes.size(), agree ? 2 : 1);
        if (agree) {
            QCOMPARE(boxes.last().text, QStringLiteral("Невозможно найти файл: ") + u.UpdaterPath());
            QCOMPARE(boxes.last().icon, ui::Icon::Error);
        }
        return;
    }
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(m_started.calls, 1);
    QCOMPARE(m_started.program, TUpdateComp::GetUserAppDir() + QStringLiteral("/XELVO/timberdesk/Refresher"));
    // The program's folder with a trailing slash, passed both as an argument and as the updater's
    // working folder.
    const QString folder = m_dir->path() + QLatin1Char('/');
    // Order: module name, current version, new version, proxy host, port, user, password, folder,
    // package link, language. Without a proxy the host, user and password are single blanks and
    // the port is "0"; the link is the server path plus /download/TimberDesk-1.146.0.1.zip.
    QCOMPARE(m_started.arguments,
             (QStringList{"TimberDesk", "1.146.0.0", "1.146.0.1", " ", "0", " ", " ", folder,
                          host.baseUrl() + QStringLiteral("/Update.dll/download/TimberDesk-1.146.0.1.zip"),
                          "ru"}));
    QCOMPARE(m_started.folder, folder);
}

void TestUpdate::updaterGetsTheProxyThroughWhichItChecked()
{
    // The scripted server stands in for the proxy: both calls must pass through it.
    FakeSoapServer proxy;
    // Enqueued answers are used in call order: the check says a newer version exists, then the
    // link is given.
    proxy.enqueue(QStringLiteral("CheckVersionNew"), checkAnswer(2, QStringLiteral("1.200.0.0")));
    proxy.enqueue(QStringLiteral("GetDownloadLinkNew"),
                  linkAnswer(QStringLiteral("http://dl.example/p.zip"), 0));
    // The port is the text after the last colon of the scripted server's address.
    const QString port = proxy.baseUrl().section(QLatin1Char(':'), -1);

    // The server path names a host this test does not serve, so the check can only get through by
    // way of the proxy.
    TUpdateComp u = component(QStringLiteral("http://update.example/Update.dll"));
    u.ProxyServer = QStringLiteral("127.0.0.1:") + port;
    u.ProxyUser = QStringLiteral("ivanov");
    u.ProxyPass = QStringLiteral("secret");
    // English shows up as the last updater argument.
    u.Language = services::TLanguage::en;
    QVERIFY(QDir().mkpath(TUpdateComp::UserFolder(m_program)));
    QFile updater(u.UpdaterPath());
    QVERIFY(updater.open(QIODevice::WriteOnly));

    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    QCOMPARE(u.Execute(), 1);
    const auto requests = proxy.requests();
    // Both calls pass through the proxy, each asking for the full address of the update service as
    // its path, the form a request sent to a proxy carries.
    QCOMPARE(requests.size(), 2);
    for (const auto &r : requests)
        QCOMPARE(r.path, QByteArray("http://update.example/Update.dll/soap/IUpdateSrv"));
    // The SOAPAction header is the namespace, '#' and the operation, in quotes.
    QCOMPARE(requests.at(0).soapAction, QStringLiteral("\"urn:UpdateSrvIntf-IUpdateSrv#CheckVersionNew\""));
    QCOMPARE(requests.at(0).message.partText(QStringLiteral("strSoftwareID")), SoftwareId);
    QCOMPARE(requests.at(0).message.partText(QStringLiteral("strVersion")), QStringLiteral("1.146.0.0"));
    QCOMPARE(requests.at(1).operation, QStringLiteral("GetDownloadLinkNew"));
    // The proxy settings fill arguments 3 to 6, with the port taken from the proxy address.
    QCOMPARE(m_started.arguments,
             (QStringList{"TimberDesk", "1.146.0.0", "1.200.0.0", "127.0.0.1", port, "ivanov", "secret",
                          m_dir->path() + QLatin1Char('/'), "http://dl.example/p.zip", "en"}));
}

void TestUpdate::installedPackageIsLeftToThePackageManager_data()
{
    // false: a hook says the folder is not writable; true: the folder really is made read-only.
    QTest::addColumn<bool>("realFolder");
    QTest::newRow("folder not writable (as the component sees it)") << false;
    QTest::newRow("folder made read-only") << true;
}

void TestUpdate::installedPackageIsLeftToThePackageManager()
{
    QFETCH(bool, realFolder);
    // root is not stopped by folder permissions, so the real-folder row cannot show anything
    // there.
    if (realFolder && ::geteuid() == 0)
        QSKIP("root may write into a read-only folder");
    FakeSoapServer fake;
    fake.enqueue(QStringLiteral("CheckVersionNew"), checkAnswer(2, QStringLiteral("1.200.0.0")));
    fake.enqueue(QStringLiteral("GetDownloadLinkNew"),
                 linkAnswer(QStringLiteral("http://dl.example/p.zip"), 0));
    TUpdateComp u = component(fake.baseUrl());
    QStringList asked;
    if (realFolder) {
        // Owner may read and enter but not write.
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    } else {
        // Records which folder was asked about and always answers not writable.
        u.ProgramFolderWritable = [&asked](const QString &folder) {
            asked << folder;
            return false;
        };
    }
    // The updater is there: it is still not the way to update a package.
    QVERIFY(QDir().mkpath(TUpdateComp::UserFolder(m_program)));
    QFile updater(u.UpdaterPath());
    QVERIFY(updater.open(QIODevice::WriteOnly));

    const int result = u.Execute();
    // Write permission comes back before any comparison, since a failing QCOMPARE returns from the
    // test and the temporary folder must still be removable.
    if (realFolder)
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(result, 2);
    if (!realFolder)
        QCOMPARE(asked, QStringList{m_dir->path() + QLatin1Char('/')});
    const auto boxes = ui::MessageBox::shownBoxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text,
             QStringLiteral("Версия программы устарела, вышла новая версия 1.200.0.0. Программа "
                            "установлена из пакета: обновите её через менеджер пакетов "
                            "системы."));
    QCOMPARE(boxes.first().icon, ui::Icon::Information);
    QCOMPARE(boxes.first().title, QStringLiteral("TimberDesk"));
    QCOMPARE(m_started.calls, 0);
    // No download link is asked for.
    QCOMPARE(fake.requests().size(), 1);
}

void TestUpdate::serviceErrorStops()
{
    ExchangeOptions o;
    // Not a version number, so the service answers with an error, and Execute shows its text in a
    // single error box and returns 2.
    o.currentVersion = QStringLiteral("latest");
    ExchangeHost host(o);
    QVERIFY2(host.started(), qPrintable(host.error()));
    TUpdateComp u = component(host.baseUrl() + QStringLiteral("/Update.dll"));
    QCOMPARE(u.Execute(), 2);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    const auto box = ui::MessageBox::lastBox();
    QCOMPARE(box.text, QStringLiteral("На сервере обновлений неверно задана текущая версия программы"));
    QCOMPARE(box.icon, ui::Icon::Error);
    QCOMPARE(box.title, QStringLiteral("TimberDesk"));
}

void TestUpdate::waitingWindowCannotBeClosed()
{
    FakeSoapServer fake;
    // A standing answer serves every call; the one-second delay keeps the splash up while the
    // callback tries to close it.
    fake.setStanding(QStringLiteral("CheckVersionNew"), checkAnswer(0, QString()).delayed(1000));
    TUpdateComp u = component(fake.baseUrl());
    bool stayed = false;
    testsupport::whenModal<services::TFormSplashRefresher>([&stayed](services::TFormSplashRefresher &splash) {
        // Escape and close() are both tried; stayed records whether the splash is still visible
        // after them.
        QTest::keyClick(&splash, Qt::Key_Escape);
        splash.close();
        stayed = splash.isVisible();
    });
    // The check goes on to its answer: this version may be used.
    QCOMPARE(u.Execute(), 0);
    QVERIFY(stayed);
    QVERIFY(ui::MessageBox::shownBoxes().isEmpty());
}

void TestUpdate::transportFailureStops_data()
{
    // Status 0 stands for no server at all.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("400") << 400 << "Некорректный запрос";
    QTest::newRow("502") << 502 << "Некорректный шлюз";
    QTest::newRow("503") << 503 << "Сервис недоступен";
    QTest::newRow("no server") << 0 << "Невозможно установить соединение с сервером";
}

void TestUpdate::transportFailureStops()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    FakeSoapServer fake;
    // The scripted server answers with the row's HTTP status.
    fake.setStanding(QString(), FakeReply::http(status, "Failed"));
    // The no-server row uses loopback port 1, where the test expects nothing to listen, so the
    // connection itself fails.
    TUpdateComp u = component(status == 0 ? QStringLiteral("http://127.0.0.1:1/Update.dll") : fake.baseUrl());
    QCOMPARE(u.Execute(), 2);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    // The update check keeps no code: the text alone.
    QCOMPARE(ui::MessageBox::lastBox().text, text);
    QCOMPARE(ui::MessageBox::lastBox().icon, ui::Icon::Error);
}

void TestUpdate::missingParameterStops_data()
{
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QString>("softwareId");
    QTest::addColumn<QString>("serverPath");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    const QByteArray good = programWithVersion("1.146.0.0", "TimberDesk");
    // With no internal name the box title is empty; every other row shows TimberDesk as the title.
    QTest::newRow("no internal name") << programWithVersion("1.146.0.0", "") << SoftwareId << "http://x"
                                      << "Не задан параметр \"InternalName\""
                                      << "";
    QTest::newRow("no version") << programWithVersion("", "TimberDesk") << SoftwareId << "http://x"
                                << "Не задан параметр \"CurVersion\""
                                << "TimberDesk";
    QTest::newRow("no application id") << good << ""
                                       << "http://x"
                                       << "Не задан параметр \"SoftwareID\""
                                       << "TimberDesk";
    QTest::newRow("no server path") << good << SoftwareId << ""
                                    << "Не задан параметр \"ServerPath\""
                                    << "TimberDesk";
}

void TestUpdate::missingParameterStops()
{
    QFETCH(QByteArray, program);
    QFETCH(QString, softwareId);
    QFETCH(QString, serverPath);
    QFETCH(QString, text);
    QFETCH(QString, title);
    // Rewritten before component() copies m_program into the component.
    m_program = writeProgram(program);
    TUpdateComp u = component(serverPath);
    // Overrides the id that component() set, for the row with an empty id.
    u.SoftwareID = softwareId;
    QCOMPARE(u.Execute(), 2);
    QCOMPARE(ui::MessageBox::shownBoxes().size(), 1);
    QCOMPARE(ui::MessageBox::lastBox().text, text);
    QCOMPARE(ui::MessageBox::lastBox().title, title);
}

void TestUpdate::refusedDownloadLinkEndsStartup()
{
    FakeSoapServer fake;
    // The check says a newer version exists, then the link is refused with code 3 and a message.
    fake.setStanding(QStringLiteral("CheckVersionNew"), checkAnswer(2, QStringLiteral("1.200.0.0")));
    fake.setStanding(QStringLiteral("GetDownloadLinkNew"),
                     linkAnswer({}, 3, QStringLiteral("Пакет не найден")));

    TUpdateComp u = component(fake.baseUrl());
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    // Called directly, Execute lets the refusal out as an EUpdateError.
    QVERIFY_EXCEPTION_THROWN(u.Execute(), services::EUpdateError);

    // Through the start-up adapter the text is shown and start-up stops.
    ui::MessageBox::reset();
    services::UpdaterAdapter adapter;
    adapter.component().ProgramFile = m_program;
    // Reuses the recording hook, so m_started shows that no updater was started.
    adapter.component().StartUpdater = u.StartUpdater;
    // The adapter holds SoftwareID and ServerPath itself rather than on its component.
    adapter.SoftwareID = SoftwareId;
    adapter.ServerPath = fake.baseUrl();
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    // The adapter turns the exception into a box with the server's message and returns 2.
    QCOMPARE(adapter.Execute(), 2);
    QCOMPARE(ui::MessageBox::lastBox().text, QStringLiteral("Пакет не найден"));
    QCOMPARE(m_started.calls, 0);
}

void TestUpdate::downloadLinkWaitCanBeGivenUp()
{
    // The link is asked on the window's thread, before any window with a status row exists.
    ui::CallWaitLoop::install();
    FakeSoapServer fake;
    fake.setStanding(QStringLiteral("CheckVersionNew"), checkAnswer(2, QStringLiteral("1.200.0.0")));
    // A held answer is not sent until release(); the loopback link inside it is never reached.
    fake.enqueue(QStringLiteral("GetDownloadLinkNew"),
                 linkAnswer(QStringLiteral("http://127.0.0.1:1/TimberDesk.zip"), 0).held());
    TUpdateComp u = component(fake.baseUrl());

    QString shown;
    // Polls every 50 ms while Execute is blocked waiting for the link.
    QTimer watcher;
    watcher.setInterval(50);
    connect(&watcher, &QTimer::timeout, [&] {
        // Acts once, and only while a call is actually waiting.
        if (!protocol::callWaiting() || !shown.isEmpty())
            return;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() != QLatin1String("fmCallWait") || !w->isVisible())
                continue;
            // Reads the waiting text, gives up with Escape, then releases the held answer so the
            // server is not left holding the connection.
            shown = w->findChild<QLabel *>(QStringLiteral("lblCallWait"))->text();
            QTest::keyClick(w, Qt::Key_Escape);
            fake.release();
        }
    });
    watcher.start();
    ui::MessageBox::setNextAnswer(ui::Button::Yes);
    QString failure;
    // Execute must throw; if it returns, failure stays empty and the comparison with AbandonedText
    // fails.
    try {
        u.Execute();
    } catch (const services::EUpdateError &e) {
        failure = QString::fromUtf8(e.what());
    }
    QVERIFY2(shown.startsWith(QStringLiteral("Ожидание ответа биржи: ссылка на новую версию — ")),
             qPrintable(shown));
    // Giving up the wait surfaces as this fixed text.
    QCOMPARE(failure, protocol::AbandonedText);
    QCOMPARE(m_started.calls, 0);
}

QStringList TestUpdate::refresherArgs() const
{
    // A valid list of all ten arguments, the same as olderVersion expects, with no proxy; rows
    // below replace one entry by index.
    return {"TimberDesk",
            "1.146.0.0",
            "1.146.0.1",
            " ",
            "0",
            " ",
            " ",
            m_dir->path() + QLatin1Char('/'),
            "http://127.0.0.1:8080/Update.dll/download/TimberDesk-1.146.0.1.zip",
            "ru"};
}

void TestUpdate::refresherRefusesBadArguments_data()
{
    // Indices match refresherArgs: 0 module name, 2 new version, 3 proxy host, 4 port, 7 folder, 8
    // link, 9 language.
    QTest::addColumn<int>("index"); // -1: drop the last argument
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("reason");
    QTest::newRow("too few") << -1 << ""
                             << "expected 10 arguments";
    QTest::newRow("module name with a path") << 0 << "../TimberDesk"
                                             << "not a plain file name";
    // A single blank counts as empty, as it does for the unused proxy fields.
    QTest::newRow("no new version") << 2 << " "
                                    << "must not be empty";
    QTest::newRow("port not a number") << 4 << "80a"
                                       << "not a number";
    // A proxy host with the list's port "0" is refused for having no port.
    QTest::newRow("proxy without port") << 3 << "proxy.example"
                                        << "has no port";
    QTest::newRow("relative folder") << 7 << "program/"
                                     << "not an absolute path";
    // An absolute folder must also exist.
    QTest::newRow("missing folder") << 7 << "/nonexistent/timberdesk/"
                                    << "does not exist";
    QTest::newRow("not http") << 8 << "file:///etc/passwd"
                              << "not an http or https address";
    // A link ending in a slash names no package file.
    QTest::newRow("no package name") << 8 << "http://127.0.0.1/Update.dll/download/"
                                     << "names no package";
    QTest::newRow("language") << 9 << "de"
                              << "neither ru nor en";
}

void TestUpdate::refresherRefusesBadArguments()
{
    QFETCH(int, index);
    QFETCH(QString, value);
    QFETCH(QString, reason);
    QString error;
    // The valid list parses: the folder comes back canonical without its trailing slash, and blank
    // proxy fields become empty.
    const auto good = refresher::parseArguments(refresherArgs(), &error);
    QVERIFY2(good, qPrintable(error));
    QCOMPARE(good->folder, QFileInfo(m_dir->path()).canonicalFilePath());
    QVERIFY(good->proxyHost.isEmpty() && good->proxyUser.isEmpty() && good->proxyPassword.isEmpty());

    // A fresh copy per row, so only one argument differs from the valid list.
    QStringList args = refresherArgs();
    if (index < 0)
        args.removeLast();
    else
        args[index] = value;
    QVERIFY(!refresher::parseArguments(args, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestUpdate::refresherProgramReportsBadArguments()
{
    QProcess p;
    QStringList args = refresherArgs();
    // The Refresher program at the TIMBERDESK_REFRESHER path is expected to exit with 1 and print
    // both the reason and its usage on standard error.
    args[9] = QStringLiteral("de");
    p.start(QStringLiteral(TIMBERDESK_REFRESHER), args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(QLatin1String("the language \"de\" is neither ru nor en")), qPrintable(err));
    QVERIFY2(err.contains(QLatin1String("usage: Refresher")), qPrintable(err));
}

void TestUpdate::unpackRefusesPathsOutsideTheFolder_data()
{
    // Each name would land outside the folder, through parent steps, an absolute path, Windows
    // separators or a drive prefix.
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("parent") << QByteArray("../evil.txt");
    QTest::newRow("nested parent") << QByteArray("sub/../../evil.txt");
    QTest::newRow("absolute") << QByteArray("/tmp/evil.txt");
    QTest::newRow("backslashes") << QByteArray("..\\evil.txt");
    QTest::newRow("drive") << QByteArray("C:evil.txt");
}

void TestUpdate::unpackRefusesPathsOutsideTheFolder()
{
    QFETCH(QByteArray, name);
    const QString folder = m_dir->filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(folder));
    QString error;
    // A good entry precedes the bad one, so the check below shows the whole package is refused
    // before anything is written.
    QVERIFY(!refresher::unpackPackage(zip({{"good.txt", "fine"}, {name, "evil"}}), folder, &error));
    QVERIFY2(error.contains(QLatin1String("outside the program folder")), qPrintable(error));
    // Nothing at all is written from a refused package.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/good.txt")));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("evil.txt"))));

    // A valid package still unpacks, creating the lib subfolder for its entry.
    QVERIFY2(refresher::unpackPackage(zip({{"good.txt", "fine"}, {"lib/more.txt", "more"}}), folder, &error),
             qPrintable(error));
    QFile more(folder + QStringLiteral("/lib/more.txt"));
    QVERIFY(more.open(QIODevice::ReadOnly));
    QCOMPARE(more.readAll(), QByteArray("more"));
}

void TestUpdate::unpackDoesNotFollowLinksOutOfTheFolder()
{
    const QString folder = m_dir->filePath(QStringLiteral("program"));
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(outside));
    // lib is a symbolic link to a folder outside, so writing lib/new/x.txt through it is refused
    // and the outside folder stays empty.
    QVERIFY(QFile::link(outside, folder + QStringLiteral("/lib")));
    QString error;
    QVERIFY(!refresher::unpackPackage(zip({{"lib/new/x.txt", "x"}}), folder, &error));
    QVERIFY2(error.contains(QLatin1String("outside the program folder")), qPrintable(error));
    QVERIFY(QDir(outside).isEmpty());

    QByteArray damaged = zip({{"a.txt", "abc"}});
    // One data byte changed, so the stored CRC no longer matches.
    damaged[damaged.indexOf("abc")] = 'X';
    QVERIFY(!refresher::unpackPackage(damaged, folder, &error));
    QVERIFY2(error.contains(QLatin1String("checksum")), qPrintable(error));
    // Bytes that are not a ZIP archive at all are refused too.
    QVERIFY(!refresher::unpackPackage("<html>not found</html>", folder, &error));
}

void TestUpdate::refresherUpdatesAndRestarts()
{
    ExchangeOptions o;
    o.currentVersion = QStringLiteral("1.146.0.1");
    ExchangeHost host(o);
    QVERIFY2(host.started(), qPrintable(host.error()));

    // The "client" the updater starts again: writes where it was started.
    const QString folder = m_dir->filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(folder));
    QFile client(folder + QStringLiteral("/timberdesk"));
    QVERIFY(client.open(QIODevice::WriteOnly));
    // The script writes its working folder into started.txt in that same folder, so the file shows
    // both that it ran and where it was started.
    client.write("#!/bin/sh\npwd > started.txt\n");
    client.close();
    QVERIFY(client.setPermissions(client.permissions() | QFileDevice::ExeOwner));

    // The arguments are pointed at this test's folder and host.
    QStringList args = refresherArgs();
    args[7] = folder + QLatin1Char('/');
    args[8] = host.baseUrl() + QStringLiteral("/Update.dll/download/TimberDesk-1.146.0.1.zip");
    QProcess p;
    p.start(QStringLiteral(TIMBERDESK_REFRESHER), args);
    QVERIFY(p.waitForFinished(30000));
    // Standard error becomes the failure message if the exit code is not 0.
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

    QFile readme(folder + QStringLiteral("/readme.txt"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    // The readme from the package shows the new version was unpacked.
    QVERIFY(readme.readAll().startsWith("TimberDesk 1.146.0.1"));
    // QTRY_VERIFY waits, since the restarted client may finish after the updater has exited.
    QTRY_VERIFY(QFileInfo::exists(folder + QStringLiteral("/started.txt")));

    // A link to a package that is not there.
    args[8] = host.baseUrl() + QStringLiteral("/Update.dll/download/TimberDesk-9.zip");
    p.start(QStringLiteral(TIMBERDESK_REFRESHER), args);
    QVERIFY(p.waitForFinished(30000));
    // A failed download ends with exit code 2 and a "cannot download" message.
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(QString::fromLocal8Bit(p.readAllStandardError()).contains(QLatin1String("cannot download")));
}

// QTEST_MAIN supplies the QApplication that the splash and waiting windows need.
QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
