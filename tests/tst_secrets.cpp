// Nothing the client writes gives a secret away. The program runs a whole scenario against the local
// exchange (log in, choose the session, bid) with all of Qt's logging on; what it printed and every
// file it made or left, read while it ran and after, is searched for the password, its digest, the
// session keys, the key's password and the private keys' bytes. Its temporary files are the user's
// alone.
#include "ExchangeHost.h"
#include "Market.h"
#include "ProgramRun.h"
#include "SigningKeys.h"
#include "SigningStandIns.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

namespace {

const QString Password = QStringLiteral("Ql7-zhuk-Parol");

// What a file held at some moment of the run, and its mode.
struct SeenFile
{
    QList<QByteArray> contents;
    mode_t mode = 0;
};

// Runs the program to its end and reads the files under the folders meanwhile, so that what it
// removes again is read too.
struct WatchedRun
{
    int code = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
    QMap<QString, SeenFile> files;
    QMap<QString, mode_t> folders;

    void scan(const QStringList &roots)
    {
        for (const QString &root : roots) {
            QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                struct stat st = {};
                if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                    continue;
                if (S_ISDIR(st.st_mode)) {
                    folders.insert(path, st.st_mode & 07777);
                    continue;
                }
                QFile f(path);
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                SeenFile &seen = files[path];
                seen.mode = st.st_mode & 07777;
                const QByteArray now = f.readAll();
                if (!seen.contents.contains(now))
                    seen.contents << now;
            }
        }
    }
};

WatchedRun runWatched(const QString &program, const QStringList &args, const QStringList &env,
                      const QStringList &roots, int timeoutMs)
{
    WatchedRun run;
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &pair : env)
        e.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(e);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return run;
    QElapsedTimer clock;
    clock.start();
    while (!p.waitForFinished(50) && clock.elapsed() < timeoutMs) {
        run.scan(roots);
        run.out += p.readAllStandardOutput();
        run.err += p.readAllStandardError();
    }
    run.finished = p.state() == QProcess::NotRunning;
    if (!run.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    run.scan(roots);
    run.out += p.readAllStandardOutput();
    run.err += p.readAllStandardError();
    run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

// The key of a PEM file, encrypted with the stand-ins' key password or not, as DER.
QByteArray plainKey(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = f.readAll();
    BIO *in = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY *key =
        PEM_read_bio_PrivateKey(in, nullptr, nullptr, const_cast<char *>(SigningKeys::KeyPassword));
    BIO_free(in);
    if (!key)
        return {};
    unsigned char *der = nullptr;
    const int size = i2d_PrivateKey(key, &der);
    QByteArray bytes(reinterpret_cast<const char *>(der), std::max(size, 0));
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return bytes;
}

QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

} // namespace

class TestSecrets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wholeRunKeepsSecrets_data();
    void wholeRunKeepsSecrets();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SigningStandIns> m_standIns;
};

void TestSecrets::initTestCase()
{
    QVERIFY(m_dir.isValid());
    SigningStandInOptions signing;
    signing.keyFolder = m_dir.filePath(QStringLiteral("keys"));
    signing.cryptoPort = 0;
    signing.idCardPort = 0;
    m_standIns = std::make_unique<SigningStandIns>(signing);
    QVERIFY2(m_standIns->started(), qPrintable(m_standIns->error()));
}

void TestSecrets::cleanupTestCase()
{
    m_standIns.reset();
}

void TestSecrets::wholeRunKeepsSecrets_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("said");
    QTest::newRow("password, then a bid") << "password" << Password << "demo tour: done (buyer leg)";
    QTest::newRow("certificate of the crypto service")
        << "certificate" << QString::fromLatin1(SigningKeys::KeyPassword) << "demo tour: done (buyer leg)";
}

void TestSecrets::wholeRunKeepsSecrets()
{
    QFETCH(QString, mode);
    QFETCH(QString, password);
    QFETCH(QString, said);

    // A fresh exchange, where buyer1's password is one to search for.
    ExchangeOptions options;
    options.trustedCertificates = m_standIns->keys().caFile();
    const auto exchange = std::make_unique<ExchangeHost>(options);
    QVERIFY2(exchange->started(), qPrintable(exchange->error()));
    bool changed = false;
    exchange->run([&changed](ExchangeServer &s) {
        for (Trader &t : s.market().accounts.traders) {
            if (t.login == QLatin1String("buyer1")) {
                t.password = Password;
                changed = true;
            }
        }
    });
    QVERIFY(changed);

    QTemporaryDir run(m_dir.filePath(QStringLiteral("run-XXXXXX")));
    QVERIFY(run.isValid());
    const QDir dir(run.path());
    for (const char *sub : {"home", "tmp", "program"})
        QVERIFY(dir.mkpath(QLatin1String(sub)));
    const QString program = dir.filePath(QStringLiteral("program/timberdesk"));
    QVERIFY(QFile::copy(QStringLiteral(TIMBERDESK_PROGRAM), program));
    QFile ini(dir.filePath(QStringLiteral("program/timberdesk.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[PathLoader]\nPathLoaderURLType=2\nPathLoaderURL=" + exchange->baseUrl().toUtf8() +
              "/PathLoader.dll\nAllowSetProxy=1\n[Signing]\nCryptoServicePort=" +
              QByteArray::number(m_standIns->cryptoPort()) +
              "\nIdCardReaderPort=" + QByteArray::number(m_standIns->idCardPort()) + "\n");
    ini.close();
    const QSet<QString> ours{program, ini.fileName()};

    const QString home = dir.filePath(QStringLiteral("home"));
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    const QStringList env{
        QStringLiteral("QT_QPA_PLATFORM=offscreen"),
        QStringLiteral("QT_LOGGING_RULES=*=true"),
        QStringLiteral("HOME=") + home,
        QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/.config"),
        QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/.local/share"),
        QStringLiteral("XDG_CACHE_HOME=") + home + QStringLiteral("/.cache"),
        QStringLiteral("XDG_DOCUMENTS_DIR=") + home + QStringLiteral("/Documents"),
        QStringLiteral("TMPDIR=") + tmp,
    };
    const WatchedRun r =
        runWatched(program,
                   {QStringLiteral("--demo-tour"), dir.filePath(QStringLiteral("shots")),
                    QStringLiteral("--demo-login"), QStringLiteral("buyer1"),
                    QStringLiteral("--demo-password"), password, QStringLiteral("--demo-login-mode"), mode},
                   env, {run.path()}, 120000);
    const QString all = QStringLiteral("exit %1\n%2\n%3")
                            .arg(r.code)
                            .arg(QString::fromUtf8(r.out.right(3000)), QString::fromUtf8(r.err.right(3000)));
    QVERIFY2(r.finished && r.code == 0, qPrintable(all));
    QVERIFY2(r.out.contains(said.toUtf8()), qPrintable(all));
    // Logging was on: Qt's own categories spoke, and the calls' log has every status text shown,
    // the bid's answer among them.
    QVERIFY2(r.err.contains("qt."), qPrintable(all));
    QVERIFY2(r.err.contains("timberdesk.calls: AddEngRootDemand true"), qPrintable(all));
    QVERIFY2(r.err.contains(QStringLiteral("timberdesk.calls: status: Заявка на покупку лота").toUtf8()),
             qPrintable(all));

    // The secrets of this run, in the forms they travel in.
    QMap<QString, QByteArray> secrets;
    secrets.insert(QStringLiteral("password"), password.toUtf8());
    const QString digest = md5(password.toUtf8());
    secrets.insert(QStringLiteral("password digest"), digest.toLatin1());
    secrets.insert(QStringLiteral("password digest, upper case"), digest.toUpper().toLatin1());
    int traderId = 0;
    QStringList keys;
    exchange->run([&](ExchangeServer &s) {
        traderId = s.market().accounts.byLogin(QStringLiteral("buyer1"))->id;
        for (auto it = s.market().sessionKeys.cbegin(); it != s.market().sessionKeys.cend(); ++it)
            if (it.value() == traderId)
                keys << it.key();
    });
    QVERIFY(!keys.isEmpty());
    for (const QString &key : keys)
        secrets.insert(QStringLiteral("session key ") + key, key.toUtf8());
    // The private keys of the signing stand-ins, as their files hold them and as plain DER.
    QDirIterator keyFiles(m_dir.filePath(QStringLiteral("keys")), {QStringLiteral("*.key")}, QDir::Files,
                          QDirIterator::Subdirectories);
    int privateKeys = 0;
    while (keyFiles.hasNext()) {
        const QString file = keyFiles.next();
        const QByteArray der = plainKey(file);
        QVERIFY2(der.size() >= 96, qPrintable(file));
        ++privateKeys;
        secrets.insert(QStringLiteral("private key of ") + file, der.mid((der.size() - 32) / 2, 32));
        const QByteArray base64 = der.toBase64();
        secrets.insert(QStringLiteral("private key text of ") + file,
                       base64.mid((base64.size() - 40) / 2, 40));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        secrets.insert(QStringLiteral("private key file of ") + file, lines.value(lines.size() / 2));
    }
    QVERIFY(privateKeys >= 3);

    // A short secret counts as found where it stands alone: the demo key password also occurs inside
    // the addresses that Qt's own logging prints. Longer ones count anywhere.
    const auto holds = [](const QByteArray &text, const QByteArray &secret) {
        if (secret.size() >= 8)
            return text.contains(secret);
        const auto alnum = [](char c) { return QChar::isLetterOrNumber(uchar(c)); };
        for (int at = text.indexOf(secret); at >= 0; at = text.indexOf(secret, at + 1)) {
            const bool before = at > 0 && alnum(text.at(at - 1));
            const bool after = at + secret.size() < text.size() && alnum(text.at(at + secret.size()));
            if (!before && !after)
                return true;
        }
        return false;
    };
    QByteArray printed = r.out + r.err;
    for (auto s = secrets.cbegin(); s != secrets.cend(); ++s)
        QVERIFY2(!holds(printed, s.value()), qPrintable(s.key() + QStringLiteral(" printed")));
    int searched = 0;
    for (auto f = r.files.cbegin(); f != r.files.cend(); ++f) {
        if (ours.contains(f.key()))
            continue;
        ++searched;
        for (const QByteArray &content : f.value().contents)
            for (auto s = secrets.cbegin(); s != secrets.cend(); ++s)
                QVERIFY2(!holds(content, s.value()), qPrintable(s.key() + QStringLiteral(" in ") + f.key()));
    }
    QVERIFY2(searched > 0, "the run wrote no file to search");
    // The bid's own record was among what was searched, though the tour removes its folder at the end.
    const bool activitySeen = std::any_of(r.files.cbegin(), r.files.cend(), [](const SeenFile &f) {
        return std::any_of(f.contents.cbegin(), f.contents.cend(),
                           [](const QByteArray &c) { return c.contains("AddEngRootDemand"); });
    });
    QVERIFY(activitySeen);

    // Temporary files: folders 0700, files 0600, or inside such a folder.
    for (auto f = r.folders.cbegin(); f != r.folders.cend(); ++f)
        if (QFileInfo(f.key()).path() == tmp)
            QVERIFY2((f.value() & 077) == 0, qPrintable(f.key() + QString::number(f.value(), 8)));
    for (auto f = r.files.cbegin(); f != r.files.cend(); ++f)
        if (QFileInfo(f.key()).path() == tmp)
            QVERIFY2((f.value().mode & 077) == 0, qPrintable(f.key() + QString::number(f.value().mode, 8)));
}

QTEST_MAIN(TestSecrets)
#include "tst_secrets.moc"
