/*
 * Tests how the start-up settings are read: ReadSettings fills the path loader, proxy, HTTP,
 * signing and crypto-provider values. The other subjects are the settings file path, the
 * quoted-list splitter, the INI reading rules and where an installed client keeps its files. Each
 * test gets a temporary folder, and two environment variables place the user's and the system's
 * files inside it. Fakes stand in for the path loader and the updater, so only their settings
 * fields matter. The fake updater returns a chosen INI path and records which program path it was
 * asked about.
 */
#include "CertificateStore.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Pkcs11Tokens.h"
#include "Settings.h"
#include "TradingState.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Execute() is never meant to run here; only the fields that ReadSettings fills are inspected.
class FakePathLoader : public startup::PathLoader
{
public:
    bool Execute() override { return false; }
};

class FakeUpdater : public startup::Updater
{
public:
    // The path GetIniPath hands back; an empty string plays an updater that has no file.
    QString iniPath;
    // Each program path passed to GetIniPath, so a test can tell whether and how the updater's
    // file was looked up.
    QStringList asked;
    int PrepareFiles(const QString &) override { return 0; }
    QString GetIniPath(const QString &appPath) override
    {
        asked << appPath;
        return iniPath;
    }
    int Execute() override { return 0; }
};

// Preset into PathLoaderURL before reading. A row that still expects this list proves that the URL
// list was left untouched.
const QStringList BuiltIn = {QStringLiteral("http://builtin-1/scripts/PathLoaderSrv.dll"),
                             QStringLiteral("http://builtin-2/scripts/PathLoaderSrv.dll")};

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void settingsFilePath_data();
    void settingsFilePath();
    void readSettings_data();
    void readSettings();
    void updaterAskedForProgramFile();
    void httpSection_data();
    void httpSection();
    void revocationCheck_data();
    void revocationCheck();
    void splitQuotedList_data();
    void splitQuotedList();
    void iniValues_data();
    void iniValues();
    void installedSettings_data();
    void installedSettings();
    void installedSettingsLocations();

private:
    void write(const QString &path, const QByteArray &text);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_program;
    QString m_updaterIni;
};

// The program path has no extension, so its own file is the program path plus ".ini". The
// updater's file sits in a subfolder, which write() creates.
void TestSettings::init()
{
    TradingState::resetForTests();
    ui::MessageBox::setTestMode(true);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_program = m_dir->filePath(QStringLiteral("timberdesk"));
    m_updaterIni = m_dir->filePath(QStringLiteral("updater/timberdesk.ini"));
    // The user's and the system's files of an installed client lie in this test's folder.
    qputenv("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("TIMBERDESK_SYSTEM_SETTINGS",
            m_dir->filePath(QStringLiteral("etc/timberdesk.ini")).toLocal8Bit());
}

// Resets the state and the message boxes after the files are gone, so no test sees values left by
// another.
void TestSettings::cleanup()
{
    m_dir.reset();
    ui::MessageBox::reset();
    TradingState::resetForTests();
}

void TestSettings::write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Only the last extension of the file name is replaced, dots in folder names are ignored, and a
// name without an extension gets ".ini" appended.
void TestSettings::settingsFilePath_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no extension") << "/opt/td/timberdesk"
                                  << "/opt/td/timberdesk.ini";
    QTest::newRow("extension replaced") << "/opt/td/TimberDesk.exe"
                                        << "/opt/td/TimberDesk.ini";
    QTest::newRow("only the last extension") << "/opt/td/client.v2.exe"
                                             << "/opt/td/client.v2.ini";
    QTest::newRow("dots in the folder") << "/opt/td.1/timberdesk"
                                        << "/opt/td.1/timberdesk.ini";
}

void TestSettings::settingsFilePath()
{
    QFETCH(QString, program);
    QFETCH(QString, expected);
    QCOMPARE(SettingsFilePath(program), expected);
}

// Rules covered: without an own file, defaults apply and the proxy comes from the updater's file.
// Type 2 reads a quoted or plain URL list and empties it when the list is absent. Type 1 keeps the
// preset list. Any other or unreadable type means default. AllowSetProxy 0 or "False" takes the
// own proxy; 1 or an unreadable value takes the updater's. Section and key names match in any
// letter case.
void TestSettings::readSettings_data()
{
    QTest::addColumn<QByteArray>("ownFile"); // empty: no file at all
    QTest::addColumn<QByteArray>("updaterFile");
    QTest::addColumn<bool>("updaterHasPath");
    QTest::addColumn<QString>("menuId");
    QTest::addColumn<bool>("allowSetProxy");
    QTest::addColumn<int>("urlType");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("proxy"); // server, user, password

    const QByteArray updaterProxy = "[Proxy]\nProxyServer=upd:3128\nProxyUser=uu\nProxyPassword=up\n";
    const QByteArray ownProxy = "[Proxy]\nProxyServer=own:8080\nProxyUser=ou\nProxyPassword=op\n";

    QTest::newRow("no file: defaults, proxy from the updater's file")
        << QByteArray() << updaterProxy << true << QString() << true << int(startup::plDefault) << BuiltIn
        << QStringList{"upd:3128", "uu", "up"};
    QTest::newRow("type 2, two quoted urls")
        << QByteArray("[PathLoader]\nMenuID=TD-MENU\nPathLoaderURLType=2\n"
                      "PathLoaderURL=\"http://a/x\";\"http://b/y\"\n")
        << QByteArray() << true << "TD-MENU" << true << int(startup::plCustom)
        << QStringList{"http://a/x", "http://b/y"} << QStringList{"", "", ""};
    QTest::newRow("type 2, two plain urls")
        << QByteArray("[PathLoader]\nPathLoaderURLType=2\nPathLoaderURL=http://a;http://b\n") << QByteArray()
        << true << QString() << true << int(startup::plCustom) << QStringList{"http://a", "http://b"}
        << QStringList{"", "", ""};
    QTest::newRow("type 2 without a list empties it")
        << QByteArray("[PathLoader]\nPathLoaderURLType=2\n") << QByteArray() << true << QString() << true
        << int(startup::plCustom) << QStringList() << QStringList{"", "", ""};
    QTest::newRow("type 1 is local, list kept")
        << QByteArray("[PathLoader]\nPathLoaderURLType=1\nPathLoaderURL=http://ignored\n") << QByteArray()
        << true << QString() << true << int(startup::plLocal) << BuiltIn << QStringList{"", "", ""};
    QTest::newRow("type 7 counts as default")
        << QByteArray("[PathLoader]\nPathLoaderURLType=7\nPathLoaderURL=http://ignored\n") << QByteArray()
        << true << QString() << true << int(startup::plDefault) << BuiltIn << QStringList{"", "", ""};
    QTest::newRow("unreadable type counts as default")
        << QByteArray("[PathLoader]\nPathLoaderURLType=two\nPathLoaderURL=http://ignored\n") << QByteArray()
        << true << QString() << true << int(startup::plDefault) << BuiltIn << QStringList{"", "", ""};
    QTest::newRow("proxy not allowed: only the own file counts")
        << QByteArray("[PathLoader]\nAllowSetProxy=0\n" + ownProxy) << updaterProxy << true << QString()
        << false << int(startup::plDefault) << BuiltIn << QStringList{"own:8080", "ou", "op"};
    QTest::newRow("proxy allowed: the own file's proxy is ignored")
        << QByteArray("[PathLoader]\nAllowSetProxy=1\n" + ownProxy) << updaterProxy << true << QString()
        << true << int(startup::plDefault) << BuiltIn << QStringList{"upd:3128", "uu", "up"};
    QTest::newRow("updater path empty: proxy empty")
        << QByteArray(ownProxy) << updaterProxy << false << QString() << true << int(startup::plDefault)
        << BuiltIn << QStringList{"", "", ""};
    QTest::newRow("AllowSetProxy=false as a word")
        << QByteArray("[pathloader]\nallowsetproxy=False\n" + ownProxy) << updaterProxy << true << QString()
        << false << int(startup::plDefault) << BuiltIn << QStringList{"own:8080", "ou", "op"};
    QTest::newRow("unreadable AllowSetProxy keeps true")
        << QByteArray("[PathLoader]\nAllowSetProxy=no\n" + ownProxy) << updaterProxy << true << QString()
        << true << int(startup::plDefault) << BuiltIn << QStringList{"upd:3128", "uu", "up"};
}

// Files are written only for non-empty columns, so "no file" really means a missing file. The
// stale MenuID and Proxy prove that ReadSettings overwrites them even when the file has no value.
void TestSettings::readSettings()
{
    QFETCH(QByteArray, ownFile);
    QFETCH(QByteArray, updaterFile);
    QFETCH(bool, updaterHasPath);

    if (!ownFile.isEmpty())
        write(m_program + ".ini", ownFile);
    if (!updaterFile.isEmpty())
        write(m_updaterIni, updaterFile);

    FakePathLoader pathLoader;
    pathLoader.PathLoaderURL = BuiltIn;
    // Values left from an earlier read must not survive.
    pathLoader.MenuID = QStringLiteral("stale");
    pathLoader.Proxy = QStringLiteral("stale:1");
    FakeUpdater updater;
    updater.iniPath = updaterHasPath ? m_updaterIni : QString();
    HttpSettings http;

    ReadSettings(m_program, pathLoader, updater, http);

    QTEST(pathLoader.MenuID, "menuId");
    QTEST(pathLoader.AllowSetProxy, "allowSetProxy");
    QTEST(int(pathLoader.PathLoaderURLType), "urlType");
    QTEST(pathLoader.PathLoaderURL, "urls");
    // The three proxy fields are compared as one list in the column order: server, user, password.
    QTEST(QStringList({pathLoader.Proxy, pathLoader.ProxyUserName, pathLoader.ProxyPassword}), "proxy");
}

// By default the updater is asked once, with the program path itself. Once the own file forbids
// proxy setting, GetIniPath is not called at all.
void TestSettings::updaterAskedForProgramFile()
{
    FakePathLoader pathLoader;
    FakeUpdater updater;
    HttpSettings http;
    ReadSettings(m_program, pathLoader, updater, http);
    QCOMPARE(updater.asked, QStringList{m_program});

    // Without proxy permission the updater's file is not even looked for.
    write(m_program + ".ini", "[PathLoader]\nAllowSetProxy=0\n");
    updater.asked.clear();
    ReadSettings(m_program, pathLoader, updater, http);
    QVERIFY(updater.asked.isEmpty());
}

// The timeout falls back to 60 when the key is missing, unreadable ("15s") or zero.
// AcceptAnyCertificate takes 1 or "true". Keys count only inside [Http].
void TestSettings::httpSection_data()
{
    QTest::addColumn<QByteArray>("ownFile");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("acceptAny");

    QTest::newRow("no section") << QByteArray("[PathLoader]\n") << 60 << QString() << false;
    QTest::newRow("all set") << QByteArray("[Http]\nTimeout=15\nTrustedCertificate=/etc/td/server.pem\n"
                                           "AcceptAnyCertificate=1\n")
                             << 15 << "/etc/td/server.pem" << true;
    QTest::newRow("unreadable timeout")
        << QByteArray("[Http]\nTimeout=15s\nAcceptAnyCertificate=true\n") << 60 << QString() << true;
    QTest::newRow("zero timeout") << QByteArray("[Http]\nTimeout=0\n") << 60 << QString() << false;
    QTest::newRow("keys of another section")
        << QByteArray("[Proxy]\nTimeout=5\nAcceptAnyCertificate=1\n") << 60 << QString() << false;
}

void TestSettings::httpSection()
{
    QFETCH(QByteArray, ownFile);
    write(m_program + ".ini", ownFile);
    FakePathLoader pathLoader;
    FakeUpdater updater;
    HttpSettings http;
    // A preset of 1 proves that the 60 fallback is written, not just left in place.
    http.TimeoutSeconds = 1; // stale
    ReadSettings(m_program, pathLoader, updater, http);
    QTEST(http.TimeoutSeconds, "timeout");
    QTEST(http.TrustedCertificate, "certificate");
    QTEST(http.AcceptAnyCertificate, "acceptAny");
}

// Only SkipRevocationCheck inside [Signing] turns skipping on, as 1 or "true". A missing key or 0
// turns it off.
void TestSettings::revocationCheck_data()
{
    QTest::addColumn<QByteArray>("ownFile");
    QTest::addColumn<bool>("skipped");
    QTest::newRow("no key") << QByteArray("[Signing]\nCryptoServicePort=1\n") << false;
    QTest::newRow("skipped") << QByteArray("[Signing]\nSkipRevocationCheck=1\n") << true;
    QTest::newRow("as a word") << QByteArray("[Signing]\nSkipRevocationCheck=true\n") << true;
    QTest::newRow("checked") << QByteArray("[Signing]\nSkipRevocationCheck=0\n") << false;
    QTest::newRow("another section") << QByteArray("[Http]\nSkipRevocationCheck=1\n") << false;
}

void TestSettings::revocationCheck()
{
    QFETCH(QByteArray, ownFile);
    QFETCH(bool, skipped);
    write(m_program + ".ini", ownFile);
    // The opposite value is set first, so the check proves that ReadSettings writes the flag every
    // time, including back to false.
    platform::SetRevocationCheckSkipped(!skipped); // stale
    FakePathLoader pathLoader;
    FakeUpdater updater;
    HttpSettings http;
    ReadSettings(m_program, pathLoader, updater, http);
    QCOMPARE(platform::RevocationCheckSkipped(), skipped);
}

// Items are split on ';' with blanks trimmed and empty items dropped. A quoted item keeps its ';',
// and a doubled quote inside quotes stands for one quote. Empty text gives an empty list.
void TestSettings::splitQuotedList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("plain") << "http://a;http://b" << QStringList{"http://a", "http://b"};
    QTest::newRow("quoted") << "\"http://a/x\";\"http://b/y\"" << QStringList{"http://a/x", "http://b/y"};
    QTest::newRow("delimiter inside quotes")
        << "\"http://a/?q=1;2\";http://b" << QStringList{"http://a/?q=1;2", "http://b"};
    QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\";x" << QStringList{"say \"hi\"", "x"};
    QTest::newRow("blanks and empty items")
        << " http://a ; ;http://b;" << QStringList{"http://a", "http://b"};
    QTest::newRow("one item") << "http://a" << QStringList{"http://a"};
    QTest::newRow("empty") << "" << QStringList();
}

void TestSettings::splitQuotedList()
{
    QFETCH(QString, text);
    QTEST(platform::splitQuotedList(text), "items");
}

// Numbers are decimal or hex with a '$' or '0x' prefix, so $1F gives 31 and 0x10 gives 16. Text or
// an empty value falls back to the integer default. A boolean is false only for 0. Blanks around
// names and values are trimmed, CRLF and a UTF-8 BOM are handled, and the first occurrence of a
// key wins. Lines starting with ';' are comments, and quotes and commas stay in the value.
void TestSettings::iniValues_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("string");
    QTest::addColumn<int>("integer");
    QTest::addColumn<bool>("boolean");

    // Defaults used below: string "def", integer -5, boolean true.
    QTest::newRow("missing key") << QByteArray("[S]\nOther=1\n") << "def" << -5 << true;
    QTest::newRow("decimal") << QByteArray("[S]\nK=42\n") << "42" << 42 << true;
    QTest::newRow("zero is false") << QByteArray("[S]\nK=0\n") << "0" << 0 << false;
    QTest::newRow("hex with $") << QByteArray("[S]\nK=$1F\n") << "$1F" << 31 << true;
    QTest::newRow("hex with 0x") << QByteArray("[S]\nK=0x10\n") << "0x10" << 16 << true;
    QTest::newRow("negative") << QByteArray("[S]\nK=-3\n") << "-3" << -3 << true;
    QTest::newRow("text") << QByteArray("[S]\nK=abc\n") << "abc" << -5 << true;
    QTest::newRow("empty value") << QByteArray("[S]\nK=\n") << "" << -5 << true;
    QTest::newRow("blanks and CRLF") << QByteArray("[ S ]\r\n  k  =  7 \r\n") << "7" << 7 << true;
    QTest::newRow("first occurrence wins") << QByteArray("[S]\nK=1\nK=2\n") << "1" << 1 << true;
    QTest::newRow("comment line") << QByteArray("[S]\n;K=1\n") << "def" << -5 << true;
    QTest::newRow("comma and quotes kept") << QByteArray("[S]\nK=\"a\", b\n") << "\"a\", b" << -5 << true;
    QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF[S]\nK=Сессия\n") << "Сессия" << -5 << true;
    QTest::newRow("same key in another section") << QByteArray("[T]\nK=9\n") << "def" << -5 << true;
}

void TestSettings::iniValues()
{
    QFETCH(QByteArray, file);
    const QString path = m_dir->filePath(QStringLiteral("values.ini"));
    write(path, file);
    const platform::IniFile ini(path);
    QTEST(ini.readString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("def")), "string");
    // Asks for "s" here and for "k" below, against [S] and K in the files, so section and key
    // names match in any letter case.
    QTEST(ini.readInteger(QStringLiteral("s"), QStringLiteral("K"), -5), "integer");
    QTEST(ini.readBool(QStringLiteral("S"), QStringLiteral("k"), true), "boolean");
}

// The columns hold the file beside the program, the user's file and the system's file. If a file
// beside the program exists, even an empty one, only it is read. Otherwise the user's file
// overrides the system's section by section. In that row, [Http] comes from the system (40) while
// [PathLoader] and [CryptoProviders] come from the user. With no value set, the Avest library is
// AvCryptMail.dll.
void TestSettings::installedSettings_data()
{
    QTest::addColumn<QByteArray>("beside"); // "-": no file beside the program
    QTest::addColumn<QByteArray>("user");   // "-": none
    QTest::addColumn<QByteArray>("system"); // "-": none
    QTest::addColumn<QString>("menuId");
    QTest::addColumn<int>("urlType");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("avestLibrary");

    const QByteArray system = "[PathLoader]\nMenuID=SYS\nPathLoaderURLType=2\nPathLoaderURL=http://sys/p\n"
                              "[Http]\nTimeout=40\n[CryptoProviders]\nAvestLibrary=sys.so\n";
    const QByteArray user = "[pathloader]\nMenuID=USR\n[CryptoProviders]\nAvestLibrary=usr.so\n";
    QTest::newRow("none: defaults") << QByteArray("-") << QByteArray("-") << QByteArray("-") << QString()
                                    << int(startup::plDefault) << 60 << "AvCryptMail.dll";
    QTest::newRow("system only") << QByteArray("-") << QByteArray("-") << system << "SYS"
                                 << int(startup::plCustom) << 40 << "sys.so";
    // The user's [PathLoader] replaces the system's whole: its URL type is not taken from there.
    QTest::newRow("user over system, by section")
        << QByteArray("-") << user << system << "USR" << int(startup::plDefault) << 40 << "usr.so";
    QTest::newRow("user only") << QByteArray("-") << user << QByteArray("-") << "USR"
                               << int(startup::plDefault) << 60 << "usr.so";
    QTest::newRow("the file beside the program wins")
        << QByteArray("[PathLoader]\nMenuID=OWN\n") << user << system << "OWN" << int(startup::plDefault)
        << 60 << "AvCryptMail.dll";
    QTest::newRow("an empty file beside the program still wins")
        << QByteArray("") << user << system << QString() << int(startup::plDefault) << 60
        << "AvCryptMail.dll";
}

void TestSettings::installedSettings()
{
    QFETCH(QByteArray, beside);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, system);
    // "-" marks a missing file, because an empty column must still write an empty file.
    if (beside != "-")
        write(m_program + ".ini", beside);
    // This path follows from XDG_CONFIG_HOME set in init(); the system path matches
    // TIMBERDESK_SYSTEM_SETTINGS.
    if (user != "-")
        write(m_dir->filePath(QStringLiteral("config/TimberDesk/timberdesk.ini")), user);
    if (system != "-")
        write(m_dir->filePath(QStringLiteral("etc/timberdesk.ini")), system);

    FakePathLoader pathLoader;
    pathLoader.PathLoaderURL = BuiltIn;
    FakeUpdater updater;
    HttpSettings http;
    ReadSettings(m_program, pathLoader, updater, http);
    QTEST(pathLoader.MenuID, "menuId");
    QTEST(int(pathLoader.PathLoaderURLType), "urlType");
    // Only the system file sets a custom URL list, so the list is checked just in that case.
    if (pathLoader.PathLoaderURLType == startup::plCustom)
        QCOMPARE(pathLoader.PathLoaderURL, QStringList{"http://sys/p"});
    QTEST(http.TimeoutSeconds, "timeout");
    QTEST(platform::AvestLibraryName(), "avestLibrary");
}

// Without the environment variable, the system file falls back to /etc/timberdesk/timberdesk.ini.
// The user's file still follows XDG_CONFIG_HOME. files() lists the user's file before the system's
// and leaves out the file beside the program.
void TestSettings::installedSettingsLocations()
{
    qunsetenv("TIMBERDESK_SYSTEM_SETTINGS");
    const auto l = platform::SettingsLocations::forProgram(QStringLiteral("/usr/lib/timberdesk/timberdesk"));
    QCOMPARE(l.beside, QStringLiteral("/usr/lib/timberdesk/timberdesk.ini"));
    QCOMPARE(l.system, QStringLiteral("/etc/timberdesk/timberdesk.ini"));
    QCOMPARE(l.user, m_dir->filePath(QStringLiteral("config/TimberDesk/timberdesk.ini")));
    QCOMPARE(l.files(), (QStringList{l.user, l.system}));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
