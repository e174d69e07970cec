// The local exchange's login, path discovery, update and notice services over real HTTP.
#include "ENGL_SERVIntf.h"
#include "ExchangeHost.h"
#include "HttpTransport.h"
#include "Market.h"
#include "RequestTexts.h"
#include "SoapClient.h"
#include "services/LoginService.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtEndian>
#include <QtTest>
#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using protocol::SoapClient;
using protocol::SoapError;
using protocol::soap::Value;

using testsupport::Del;

namespace {

// Each namespace is passed to SoapClient for the service whose endpoint path it matches: login,
// path discovery, update and notices.
const QString LoginNs = QStringLiteral("urn:LoginIntf-ILogin");
const QString PathLoaderNs = QStringLiteral("urn:uPathLoaderIntf-IPathLoaderSrv");
const QString UpdateNs = QStringLiteral("urn:UpdateSrvIntf-IUpdateSrv");
const QString InfoNs = QStringLiteral("urn:XELVOInfoIntf-IXELVOInfo");
// The application id sent in every call that asks for one; the discovery, update and notice rows
// that send a blank or empty id expect a refusal.
const QString SoftwareId = QStringLiteral("{A7C2F90B-3E6D-4F18-9B0C-E2D4A6F813C7}");
// The exact fault text every refused password login returns, for an unknown login and for a digest
// that does not match alike; loginByPassword compares it whole.
const QString WrongPassword = QStringLiteral("Неверное имя пользователя или пароль");

// These values come back as decimal text: IDTrader "9001" here, and the firm and role set in
// addTrader as IDFirm "77" and IDRole "6".
constexpr int TraderId = 9001;
const QString TraderLogin = QStringLiteral("tst-access-seller");
// The stored text keeps its trailing blank, while the accepted rows of loginByPassword_data send
// digests of the trimmed text; those rows expect both to match.
const QString TraderPassword = QStringLiteral("Сосна-2024 "); // as typed into the seed, blank included

// A trader of our own, so the tests do not depend on the seed's accounts.
void addTrader(ExchangeHost &host)
{
    // host.run hands the lambda the running ExchangeServer. Every host a test starts needs this
    // call before TraderLogin can log in, because the tests do not use the seed's accounts.
    host.run([](ExchangeServer &s) {
        Trader t;
        t.id = TraderId;
        t.login = TraderLogin;
        t.password = TraderPassword;
        t.role = 6;
        t.firmId = 77;
        t.name = QStringLiteral("Тестовый продавец");
        // The map is keyed by trader id; traderByKey later maps a session key back to this entry,
        // and the tests compare the result with TraderId.
        s.market().accounts.traders.insert(t.id, t);
    });
}

// The client is configured and returned by value, and each call site builds its own, so no client
// state carries over from one test to the next.
SoapClient client(const QString &ns, const QString &endpoint)
{
    SoapClient c(ns);
    c.setEndpoint(endpoint);
    return c;
}

Value record(const QString &name, const QString &typeName, const QList<Value> &members)
{
    // Every record built here is typed in urn:LoginClasses, the same namespace
    // recordsAreMultiReferenceValues expects on the reply's record type.
    return Value::record(name, QStringLiteral("urn:LoginClasses"), typeName, members);
}

// A password login carries only a digest in the Password member. The "password sent in clear" row
// puts the plain text there and gets the same fault as a wrong password.
Value passwordData(const QString &login, const QString &digest)
{
    return record(QStringLiteral("AuthorisationData"), QStringLiteral("TAuthorisationData"),
                  {Value::string(QStringLiteral("Login"), login),
                   Value::string(QStringLiteral("Password"), digest),
                   Value::string(QStringLiteral("IDApplication"), SoftwareId),
                   Value::string(QStringLiteral("ApplicationVersion"), QStringLiteral("1.146.0.0"))});
}

// A certificate login sends the temp key from GetTempKey together with the text Signer::sign made
// over that key.
Value signatureData(const QString &tempKey, const QString &signature)
{
    return record(QStringLiteral("AuthorisationData"), QStringLiteral("TAuthorisationDataEDS"),
                  {Value::string(QStringLiteral("TempKey"), tempKey),
                   Value::string(QStringLiteral("TempKeySignature"), signature),
                   Value::string(QStringLiteral("IDApplication"), SoftwareId),
                   Value::string(QStringLiteral("ApplicationVersion"), QStringLiteral("1.146.0.0"))});
}

// The fault text of a call, or an empty text when the call succeeded.
QString faultOf(const std::function<void()> &call)
{
    // Only SoapError is caught, so any other exception leaves the test. A call that succeeds
    // yields an empty string, which lets callers assert success with QCOMPARE against QString(). A
    // fault with an empty message would look the same as success.
    try {
        call();
    } catch (const SoapError &e) {
        return e.message();
    }
    return {};
}

// A self-signed certificate with its key: the signer of a certificate login.
struct Signer
{
    // Both handles own their OpenSSL objects through deleters, so the key and certificate are
    // freed when the unique_ptr holding the Signer is reset or destroyed.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};

    // With expiredSeconds at zero the certificate is valid from an hour ago for a year. A nonzero
    // value moves notAfter that many seconds into the past.
    explicit Signer(const QString &commonName, long expiredSeconds = 0)
    {
        // One P-256 elliptic-curve key both self-signs the certificate and signs the CMS data in
        // sign().
        key.reset(EVP_EC_gen("P-256"));
        cert.reset(X509_new());
        // The value 2 means X.509 version 3, because the version field counts from zero.
        X509_set_version(cert.get(), 2);
        // Every Signer gets serial 4242, so the serial cannot tell signers apart; signatureLogin
        // only checks that it is echoed back.
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4242);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        // Worked case: m_expired passes 86400, so notAfter is one day ago, and the next step moves
        // notBefore to two days ago.
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), expiredSeconds ? -expiredSeconds : 3600L * 24 * 365);
        if (expiredSeconds)
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -2 * expiredSeconds);
        X509_NAME *name = X509_get_subject_name(cert.get());
        const QByteArray cn = commonName.toUtf8();
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(cn.data()), -1, -1, 0);
        // Issuer equals subject, which makes the certificate self-signed; it is trusted only when
        // it is listed in the PEM file a host is given.
        X509_set_issuer_name(cert.get(), name);
        X509_set_pubkey(cert.get(), key.get());
        // Signing comes last, after every field is set, because fields changed after X509_sign
        // would not match the signature.
        X509_sign(cert.get(), key.get(), EVP_sha256());
    }

    QByteArray pem() const
    {
        // A memory BIO collects the PEM text. BIO_get_mem_data only points into the BIO's buffer,
        // so the bytes are copied into the QByteArray before BIO_free.
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert.get());
        char *data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        const QByteArray out(data, int(n));
        BIO_free(bio);
        return out;
    }

    // "<provider>!!!<base64 CMS>", as the client's signing component writes it: the crypto
    // service's signature is Base64 text already, so it is encoded twice.
    QString sign(const QString &text, int provider = 99999, bool encodeServiceTwice = true) const
    {
        // toLatin1 fits the temp keys here, which are hex text, so the signed bytes are exactly
        // the characters of the key.
        const QByteArray bytes = text.toLatin1();
        BIO *in = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
        // CMS_DETACHED leaves the content out of the structure, so the signature can only be
        // checked against the temp key sent next to it. CMS_BINARY stops any line-ending
        // translation of the input.
        CMS_ContentInfo *cms = CMS_sign(cert.get(), key.get(), nullptr, in, CMS_DETACHED | CMS_BINARY);
        BIO *out = BIO_new(BIO_s_mem());
        // The DER form is written to a second memory BIO and copied out before both BIOs and the
        // CMS structure are freed.
        i2d_CMS_bio(out, cms);
        char *data = nullptr;
        const long n = BIO_get_mem_data(out, &data);
        const QByteArray der(data, int(n));
        BIO_free(out);
        BIO_free(in);
        CMS_ContentInfo_free(cms);
        // Only provider 99999 with encodeServiceTwice set gets Base64 of Base64. Provider 80 (the
        // "token" row) and the "service once" row get single Base64, and only the latter is
        // expected to fail as a format error.
        const QByteArray encoded =
            provider == 99999 && encodeServiceTwice ? der.toBase64().toBase64() : der.toBase64();
        // The result reads "99999!!!" followed by the encoded text. The "no separator" row keeps
        // what follows the separator, and the "bad provider" row replaces the first five
        // characters, the provider number, with letters.
        return QString::number(provider) + QStringLiteral("!!!") + QString::fromLatin1(encoded);
    }
};

} // namespace

// Each private slot is a QtTest case. A *_data slot fills rows that the slot of the same name
// reads with QFETCH. initTestCase runs once before all cases and cleanupTestCase once after them.
class TestExchangeAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void passwordDigest_data();
    void passwordDigest();
    void loginByPassword_data();
    void loginByPassword();
    void sessionKeyOpensTheTradingServer();
    void recordsAreMultiReferenceValues();
    void serverDateTime_data();
    void serverDateTime();
    void signatureLogin_data();
    void signatureLogin();

    void discovery_data();
    void discovery();
    void updateCheck_data();
    void updateCheck();
    void downloadLinkServesThePackage();
    void notices();
    void noticesFromSeedFolder();

private:
    // This is the login endpoint under the host's base URL; discovery reaches the same service
    // through the path the exchange advertises.
    QString loginEndpoint(const ExchangeHost &h) const { return h.baseUrl() + "/Login.dll/soap/ILoginSRV"; }
    QString tempKey(const ExchangeHost &h) const;

    std::unique_ptr<ExchangeHost> m_host;      // default options: no trusted certificates
    std::unique_ptr<ExchangeHost> m_trustHost; // trusts m_signer and m_unregistered
    // The temporary directory holds trusted.pem and the seed folder used by noticesFromSeedFolder.
    QTemporaryDir m_dir;
    std::unique_ptr<Signer> m_signer;       // CN = the trader's login
    std::unique_ptr<Signer> m_unregistered; // trusted, but no trader has its CN
    std::unique_ptr<Signer> m_stranger;     // not trusted
    std::unique_ptr<Signer> m_expired;      // trusted, certificate run out
};

void TestExchangeAccess::initTestCase()
{
    // Without a valid directory there is nowhere to write the trust file that the second host
    // reads.
    QVERIFY(m_dir.isValid());
    m_signer = std::make_unique<Signer>(TraderLogin);
    m_unregistered = std::make_unique<Signer>(QStringLiteral("Иванов Иван"));
    // This certificate shares the trader's login as its CN but has its own key, and it is never
    // written to trusted.pem. Trust alone therefore decides the "untrusted signer" row.
    m_stranger = std::make_unique<Signer>(TraderLogin);
    m_expired = std::make_unique<Signer>(TraderLogin, 3600L * 24);
    QFile trusted(m_dir.filePath(QStringLiteral("trusted.pem")));
    QVERIFY(trusted.open(QIODevice::WriteOnly));
    // Three PEM blocks are joined into one file; m_stranger's certificate is left out.
    trusted.write(m_signer->pem() + m_unregistered->pem() + m_expired->pem());
    trusted.close();

    // Two servers run for the whole test: m_host with default options and m_trustHost with the
    // trust file. Both get the same trader, so the same credentials work on either one.
    m_host = std::make_unique<ExchangeHost>();
    QVERIFY2(m_host->started(), qPrintable(m_host->error()));
    addTrader(*m_host);
    ExchangeOptions o;
    // The file is written and closed above, before the host that reads it is started.
    o.trustedCertificates = trusted.fileName();
    m_trustHost = std::make_unique<ExchangeHost>(o);
    QVERIFY2(m_trustHost->started(), qPrintable(m_trustHost->error()));
    addTrader(*m_trustHost);
}

void TestExchangeAccess::cleanupTestCase()
{
    // Resetting here stops the servers, trust host first, while the test object still exists.
    // Without it m_dir would be destroyed before both hosts, because members are destroyed in
    // reverse order of declaration.
    m_trustHost.reset();
    m_host.reset();
}

QString TestExchangeAccess::tempKey(const ExchangeHost &h) const
{
    // GetTempKey takes no arguments. The "other key" row calls it twice and relies on getting two
    // different keys.
    const auto reply = client(LoginNs, loginEndpoint(h)).call(QStringLiteral("GetTempKey"), {});
    // A missing part gives an empty string; signatureLogin checks for that before signing.
    return reply.partText(QStringLiteral("TempKey"));
}

void TestExchangeAccess::passwordDigest_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("digest");
    // Expected values computed independently (MD5 of the Windows-1251 bytes).
    QTest::newRow("latin") << "password"
                           << "5F4DCC3B5AA765D61D8327DEB882CF99";
    // The password's bytes are hashed in Windows-1251, not UTF-8, as the UTF-8 row in
    // loginByPassword_data shows.
    QTest::newRow("cyrillic in cp1251") << "Сосна-2024"
                                        << "BDA81FACE5A0AB44E552052674F1B444";
    // This digest equals the one in the row above, so a trailing blank is dropped before hashing.
    QTest::newRow("trailing blank ignored") << "Сосна-2024 "
                                            << "BDA81FACE5A0AB44E552052674F1B444";
    // Tabs and blanks on both sides are stripped: the digest equals the "latin" row.
    QTest::newRow("blanks around ignored") << " \tpassword \t"
                                           << "5F4DCC3B5AA765D61D8327DEB882CF99";
    QTest::newRow("empty") << ""
                           << "D41D8CD98F00B204E9800998ECF8427E";
}

void TestExchangeAccess::passwordDigest()
{
    QFETCH(QString, password);
    QFETCH(QString, digest);
    // The digest is compared as 32 uppercase hex characters, the form LoginByPassword receives in
    // its Password member.
    QCOMPARE(LoginService::passwordDigest(password), digest);
}

void TestExchangeAccess::loginByPassword_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<bool>("accepted");
    // Every accepted row hashes a trimmed or blank-padded form of a password whose stored text has
    // a trailing blank. Acceptance therefore shows both sides are compared after trimming.
    const QString good = LoginService::passwordDigest(QStringLiteral("Сосна-2024"));
    QTest::newRow("digest of the trimmed password") << TraderLogin << good << true;
    QTest::newRow("typed with trailing blanks")
        << TraderLogin << LoginService::passwordDigest(QStringLiteral("Сосна-2024   ")) << true;
    // The login is matched without regard to case.
    QTest::newRow("login in other case") << TraderLogin.toUpper() << good << true;
    // Only the first letter's case differs from the good password, and the row is refused, so the
    // password stays case-sensitive.
    QTest::newRow("wrong password") << TraderLogin
                                    << LoginService::passwordDigest(QStringLiteral("сосна-2024")) << false;
    // The same text hashed from its UTF-8 bytes gives a different digest, which the server
    // refuses.
    QTest::newRow("password in UTF-8, not cp1251")
        << TraderLogin
        << QString::fromLatin1(
               QCryptographicHash::hash(QStringLiteral("Сосна-2024").toUtf8(), QCryptographicHash::Md5)
                   .toHex()
                   .toUpper())
        << false;
    QTest::newRow("password sent in clear") << TraderLogin << "Сосна-2024" << false;
    // An unknown login gets the same fault text as a wrong password, as every refused row expects.
    QTest::newRow("unknown login, same text") << "nobody" << good << false;
    QTest::newRow("empty digest") << TraderLogin << "" << false;
}

void TestExchangeAccess::loginByPassword()
{
    QFETCH(QString, login);
    QFETCH(QString, digest);
    QFETCH(bool, accepted);
    // reply is declared outside the lambda so the result is still there after faultOf returns.
    protocol::soap::Message reply;
    const QString fault = faultOf([&] {
        reply = client(LoginNs, loginEndpoint(*m_host))
                    .call(QStringLiteral("LoginByPassword"), {passwordData(login, digest)});
    });
    // Every refused row must give exactly WrongPassword, not just some fault.
    if (!accepted) {
        QCOMPARE(fault, WrongPassword);
        return;
    }
    QCOMPARE(fault, QString());
    const Value *user = reply.part(QStringLiteral("AuthorizedUserData"));
    QVERIFY(user);
    // Members are read as text, so the ids are compared as decimal strings.
    QCOMPARE(user->memberText(QStringLiteral("IDTrader")), QStringLiteral("9001"));
    QCOMPARE(user->memberText(QStringLiteral("IDFirm")), QStringLiteral("77"));
    QCOMPARE(user->memberText(QStringLiteral("IDRole")), QStringLiteral("6"));
    const QString key = user->memberText(QStringLiteral("SessionKey"));
    QVERIFY(!key.isEmpty());
    int owner = 0;
    // The key is checked against the server's own state: traderByKey must map it to TraderId, not
    // merely be non-empty.
    m_host->run([&](ExchangeServer &s) {
        const Trader *t = s.market().traderByKey(key);
        // owner stays 0 for an unknown key, and 0 never equals TraderId, so a key the server does
        // not know fails the compare.
        owner = t ? t->id : 0;
    });
    QCOMPARE(owner, TraderId);
}

void TestExchangeAccess::sessionKeyOpensTheTradingServer()
{
    // The digest is made from TraderPassword, trailing blank included, which passwordDigest
    // strips.
    const auto reply = client(LoginNs, loginEndpoint(*m_host))
                           .call(QStringLiteral("LoginByPassword"),
                                 {passwordData(TraderLogin, LoginService::passwordDigest(TraderPassword))});
    const QString key =
        reply.part(QStringLiteral("AuthorizedUserData"))->memberText(QStringLiteral("SessionKey"));

    // The trading client is built on tradingBasePath, and the session key travels in the auth
    // header, not in the call arguments.
    protocol::IENGL_SERV srv(m_host->tradingBasePath());
    protocol::CallArgs a;
    // The request text is "ID_SECTION=2", then the Del separator, then "#".
    a.Request = QStringLiteral("ID_SECTION=2") + Del + QStringLiteral("#");
    srv.setAuthHeader(protocol::TAuthHeader{key});
    QCOMPARE(faultOf([&] { srv.invoke(QStringLiteral("GetSessions"), a); }), QString());
    // The same call with a key nobody issued is refused: the check above is not vacuous.
    srv.setAuthHeader(protocol::TAuthHeader{QStringLiteral("0123456789ABCDEF")});
    // Only a fragment of the refusal text is matched.
    QVERIFY(faultOf([&] { srv.invoke(QStringLiteral("GetSessions"), a); }).contains("не зарегистрированы"));
}

void TestExchangeAccess::recordsAreMultiReferenceValues()
{
    // A raw HTTP request bypasses SoapClient, so the response XML can be inspected as sent rather
    // than as parsed.
    protocol::HttpRequest request;
    request.url = QUrl(loginEndpoint(*m_host));
    request.body = protocol::soap::writeRequest(
        LoginNs, QStringLiteral("LoginByPassword"),
        {passwordData(TraderLogin, LoginService::passwordDigest(TraderPassword))});
    // SOAPAction is the namespace, "#" and the operation, all inside double quotes.
    request.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""},
                       {"SOAPAction", "\"urn:LoginIntf-ILogin#LoginByPassword\""}};
    const protocol::HttpResponse r = protocol::HttpTransport::send(request);
    QCOMPARE(r.status, 200);

    // The part is an empty element pointing at a body-level element typed in urn:LoginClasses.
    QString href;
    QString typeNs;
    QString typeName;
    QString idOfTyped;
    QXmlStreamReader x(r.body);
    // One pass visits every start element. href is taken from AuthorizedUserData, and the last
    // element with an id and a non-xsd xsi:type is recorded as the typed record.
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement())
            continue;
        const auto attrs = x.attributes();
        if (x.name() == QLatin1String("AuthorizedUserData"))
            href = attrs.value(QStringLiteral("href")).toString();
        const QString type = attrs.value(protocol::soap::XsiNs, QStringLiteral("type")).toString();
        // Elements without an id, or with a plain xsd type, are skipped, which leaves only the
        // referenced records.
        if (attrs.value(QStringLiteral("id")).isEmpty() || type.startsWith(QLatin1String("xsd:")))
            continue;
        idOfTyped = attrs.value(QStringLiteral("id")).toString();
        typeName = type.section(QLatin1Char(':'), 1);
        // The type's prefix is resolved only from declarations on that same element; a prefix
        // declared on an ancestor would leave typeNs empty and fail the check below.
        for (const auto &d : x.namespaceDeclarations()) {
            if (d.prefix() == type.section(QLatin1Char(':'), 0, 0))
                typeNs = d.namespaceUri().toString();
        }
    }
    QVERIFY2(!x.hasError(), qPrintable(x.errorString()));
    QVERIFY(!href.isEmpty());
    // A reference is "#" plus the target's id: an element with id "1" is referenced as "#1".
    QCOMPARE(href, QLatin1Char('#') + idOfTyped);
    QCOMPARE(typeName, QStringLiteral("TAuthorizedUserData"));
    QCOMPARE(typeNs, QStringLiteral("urn:LoginClasses"));

    // The same body must then parse through the library reader, which has to follow the reference
    // back to the record.
    const auto message = protocol::soap::readMessage(r.body);
    QVERIFY(message);
    // The reply's operation is the request's operation with "Response" appended.
    QCOMPARE(message->operation, QStringLiteral("LoginByPasswordResponse"));
    const Value *user = message->part(QStringLiteral("AuthorizedUserData"));
    QVERIFY(user);
    QCOMPARE(user->memberText(QStringLiteral("IDTrader")), QStringLiteral("9001"));
    QVERIFY(!user->memberText(QStringLiteral("SessionKey")).isEmpty());
}

void TestExchangeAccess::serverDateTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<double>("days");
    // The epoch row is day zero and the time of day is the fraction: noon two days later gives
    // 2.5, one day earlier gives -1.0, and 06:00 adds 0.25.
    QTest::newRow("epoch") << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << 0.0;
    QTest::newRow("noon two days on") << QDateTime(QDate(1900, 1, 1), QTime(12, 0)) << 2.5;
    QTest::newRow("before the epoch") << QDateTime(QDate(1899, 12, 29), QTime(0, 0)) << -1.0;
    QTest::newRow("recent") << QDateTime(QDate(2024, 3, 1), QTime(6, 0)) << 45352.25;
}

void TestExchangeAccess::serverDateTime()
{
    QFETCH(QDateTime, time);
    QFETCH(double, days);
    // QtTest compares doubles fuzzily, so exact binary equality is not required.
    QCOMPARE(LoginService::dayCount(time), days);

    // On the wire: the exchange's clock, moved forward with it.
    const SoapClient c = client(LoginNs, loginEndpoint(*m_host));
    // Each read makes a new GetServerDateTime call and parses the "return" part as a day count.
    const auto read = [&] {
        return c.call(QStringLiteral("GetServerDateTime"), {}).partText(QStringLiteral("return")).toDouble();
    };
    QDateTime now;
    // The exchange's clock is read inside the server through run, not from the local system clock.
    m_host->run([&](ExchangeServer &s) { now = s.market().clock.now(); });
    const double before = read();
    // 5.0 / 86400 is five seconds expressed in days, the allowance for time passing between
    // reading the clock and the call.
    QVERIFY(qAbs(before - LoginService::dayCount(now)) < 5.0 / 86400);
    // Six hours is 21600 seconds, or 0.25 of a day, so the second read must exceed the first by
    // 0.25 within five seconds. The advance stays on the shared host.
    m_host->run([](ExchangeServer &s) { s.market().clock.advance(6 * 3600); });
    QVERIFY(qAbs(read() - before - 0.25) < 5.0 / 86400);
}

void TestExchangeAccess::signatureLogin_data()
{
    // true selects m_trustHost and false selects m_host, which has no trusted certificates.
    QTest::addColumn<bool>("trustingServer");
    QTest::addColumn<QString>("keyUse");    // fresh, reused, unknown, expired
    QTest::addColumn<QString>("signature"); // how the temp key is signed
    QTest::addColumn<QString>("fault");     // part of the fault text; empty: accepted

    QTest::newRow("trusted signer") << true << "fresh"
                                    << "signer"
                                    << "";
    QTest::newRow("key used twice") << true << "reused"
                                    << "signer"
                                    << "уже использован";
    QTest::newRow("key never issued") << true << "unknown"
                                      << "signer"
                                      << "не выдавался";
    QTest::newRow("key expired") << true << "expired"
                                 << "signer"
                                 << "истёк";
    QTest::newRow("signature of another key") << true << "fresh"
                                              << "other key"
                                              << "не прошла проверку";
    QTest::newRow("untrusted signer") << true << "fresh"
                                      << "stranger"
                                      << "не доверяет";
    QTest::newRow("signer's certificate run out") << true << "fresh"
                                                  << "expired certificate"
                                                  << "сертификата подписанта истёк";
    // Provider 80 with single Base64 is accepted and is later reported back as ProviderType 80.
    QTest::newRow("token signature") << true << "fresh"
                                     << "token"
                                     << "";
    QTest::newRow("crypto service signature encoded once") << true << "fresh"
                                                           << "service once"
                                                           << "неверный формат";
    QTest::newRow("trusted but not a trader") << true << "fresh"
                                              << "unregistered"
                                              << "не зарегистрирован";
    QTest::newRow("no separator") << true << "fresh"
                                  << "no separator"
                                  << "неверный формат";
    QTest::newRow("provider not a number") << true << "fresh"
                                           << "bad provider"
                                           << "неверный формат";
    QTest::newRow("not base64") << true << "fresh"
                                << "not base64"
                                << "неверный формат";
    QTest::newRow("base64 but no CMS") << true << "fresh"
                                       << "not cms"
                                       << "не распознана";
    // m_host has nothing to check against, so even the trusted signer is refused.
    QTest::newRow("server with nothing to verify against") << false << "fresh"
                                                           << "signer"
                                                           << "нет доверенных сертификатов";
    // On m_host the first attempt is refused, yet the retry reports the key as used, so any
    // attempt spends a key, not only a successful one.
    QTest::newRow("refused attempt still uses the key") << false << "reused"
                                                        << "signer"
                                                        << "уже использован";
}

void TestExchangeAccess::signatureLogin()
{
    QFETCH(bool, trustingServer);
    QFETCH(QString, keyUse);
    QFETCH(QString, signature);
    QFETCH(QString, fault);
    // A reference, so the clock advance and the session check below act on the same server the
    // client calls.
    ExchangeHost &host = trustingServer ? *m_trustHost : *m_host;
    const SoapClient c = client(LoginNs, loginEndpoint(host));

    // The "unknown" row sends a fixed hex string the host never issued; every other row gets a new
    // key from the chosen host.
    QString key = keyUse == QLatin1String("unknown") ? QStringLiteral("00112233445566778899AABBCCDDEEFF")
                                                     : tempKey(host);
    QVERIFY(!key.isEmpty());
    QString signed_;
    // Each signature name picks a Signer or alters sign's output. "other key" signs a second new
    // key while the first is sent, so the signature is valid but covers different text. "bad
    // provider" puts "Avest" in place of "99999".
    if (signature == QLatin1String("signer"))
        signed_ = m_signer->sign(key);
    else if (signature == QLatin1String("other key"))
        signed_ = m_signer->sign(tempKey(host));
    else if (signature == QLatin1String("stranger"))
        signed_ = m_stranger->sign(key);
    else if (signature == QLatin1String("unregistered"))
        signed_ = m_unregistered->sign(key);
    else if (signature == QLatin1String("expired certificate"))
        signed_ = m_expired->sign(key);
    else if (signature == QLatin1String("token"))
        signed_ = m_signer->sign(key, 80);
    else if (signature == QLatin1String("service once"))
        signed_ = m_signer->sign(key, 99999, false);
    else if (signature == QLatin1String("no separator"))
        signed_ = m_signer->sign(key).section(QStringLiteral("!!!"), 1);
    else if (signature == QLatin1String("bad provider"))
        signed_ = QStringLiteral("Avest") + m_signer->sign(key).mid(5);
    else if (signature == QLatin1String("not base64"))
        signed_ = QStringLiteral("424!!!@@not*base64@@");
    else if (signature == QLatin1String("not cms"))
        signed_ = QStringLiteral("424!!!") + QString::fromLatin1(QByteArray("just some bytes").toBase64());
    // A row name that matches no branch leaves signed_ empty and stops here.
    QVERIFY(!signed_.isEmpty());

    // Each use of the lambda sends the same key and signature again.
    const auto login = [&] {
        return c.call(QStringLiteral("LoginByElectronicSignature"), {signatureData(key, signed_)});
    };
    // The "reused" row spends the key with a first call whose outcome is ignored.
    if (keyUse == QLatin1String("reused"))
        faultOf([&] { login(); });
    // The clock moves one second past the temp key lifetime, converted from milliseconds to
    // seconds; the advance stays on the shared host for later rows.
    if (keyUse == QLatin1String("expired"))
        host.run(
            [](ExchangeServer &s) { s.market().clock.advance(LoginService::TempKeyLifetimeMs / 1000 + 1); });

    protocol::soap::Message reply;
    const QString actual = faultOf([&] { reply = login(); });
    // Rows give only a fragment of the fault text, so it is matched as a substring.
    if (!fault.isEmpty()) {
        QVERIFY2(actual.contains(fault), qPrintable(actual));
        return;
    }
    QCOMPARE(actual, QString());
    const Value *user = reply.part(QStringLiteral("AuthorizedUserData"));
    QVERIFY(user);
    QCOMPARE(user->memberText(QStringLiteral("IDTrader")), QStringLiteral("9001"));
    const QString session = user->memberText(QStringLiteral("SessionKey"));
    int owner = 0;
    host.run([&](ExchangeServer &s) {
        const Trader *t = s.market().traderByKey(session);
        owner = t ? t->id : 0;
    });
    QCOMPARE(owner, TraderId);
    const Value *cert = reply.part(QStringLiteral("SignerCertificateData"));
    QVERIFY(cert);
    // The provider number from the signature prefix is reported back as ProviderType.
    QCOMPARE(cert->memberText(QStringLiteral("ProviderType")),
             signature == QLatin1String("token") ? QStringLiteral("80") : QStringLiteral("99999"));
    QCOMPARE(cert->memberText(QStringLiteral("SerialNumber")), QStringLiteral("1092")); // 4242 in hex
}

void TestExchangeAccess::discovery_data()
{
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("softwareId");
    QTest::addColumn<QStringList>("menu"); // empty: refused
    QTest::addColumn<QString>("msg");

    // Empty captions give one connection with a default caption.
    QTest::newRow("one connection by default")
        << QStringList() << "" << SoftwareId << QStringList{"Локальная биржа TimberDesk"} << "";
    // A line break inside a caption comes back as a blank, because the menu itself is split on
    // line breaks.
    QTest::newRow("several connections")
        << QStringList{"Основной канал", "Резервный\nканал", "Третий"} << "" << SoftwareId
        << QStringList{"Основной канал", "Резервный канал", "Третий"} << "";
    // A configured refusal gives return "false", Msg equal to the refusal text, and an empty Menu.
    QTest::newRow("refused by configuration")
        << QStringList{"Основной канал"} << "Подключение временно закрыто" << SoftwareId << QStringList()
        << "Подключение временно закрыто";
    // An id made of a single blank counts as missing.
    QTest::newRow("no application id") << QStringList() << ""
                                       << " " << QStringList() << "Не задан идентификатор приложения";
}

void TestExchangeAccess::discovery()
{
    QFETCH(QStringList, captions);
    QFETCH(QString, refusal);
    QFETCH(QString, softwareId);
    QFETCH(QStringList, menu);
    QFETCH(QString, msg);
    ExchangeOptions o;
    o.connectionCaptions = captions;
    o.discoveryRefusal = refusal;
    // Each row starts its own host with the row's options; the host stops when the function
    // returns.
    ExchangeHost host(o);
    QVERIFY2(host.started(), qPrintable(host.error()));
    addTrader(host);

    const auto reply =
        client(PathLoaderNs, host.baseUrl() + QStringLiteral("/PathLoader.dll/soap/IPathLoaderSrv"))
            .call(QStringLiteral("GetDllPathAndMenu"),
                  {Value::string(QStringLiteral("SoftwareID"), softwareId),
                   Value::string(QStringLiteral("MenuID"), QStringLiteral("1"))});
    // "return" is the text "true" when a menu is expected and "false" otherwise.
    QCOMPARE(reply.partText(QStringLiteral("return")), menu.isEmpty() ? QStringLiteral("false") : "true");
    QCOMPARE(reply.partText(QStringLiteral("Msg")), msg);
    if (menu.isEmpty()) {
        QCOMPARE(reply.partText(QStringLiteral("Menu")), QString());
        return;
    }
    QCOMPARE(reply.partText(QStringLiteral("Menu")).split(QLatin1Char('\n')), menu);
    // Paths has one line per menu entry, each holding four tab-separated URLs.
    const QStringList lines = reply.partText(QStringLiteral("Paths")).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), menu.size());

    QString key;
    // The session is opened directly in the market, not by logging in, to get a key for the
    // trading call.
    host.run([&](ExchangeServer &s) { key = s.market().openSession(TraderId); });
    for (const QString &line : lines) {
        const QStringList paths = line.split(QLatin1Char('\t'));
        QCOMPARE(paths.size(), 4);
        for (const QString &p : paths)
            QVERIFY2(p.startsWith(host.baseUrl() + QLatin1Char('/')), qPrintable(p));
        // The order is fixed: trading, update, login, then notices.
        QVERIFY(paths[0].endsWith(QLatin1String("/LotHallSrv.dll")));
        QVERIFY(paths[1].endsWith(QLatin1String("/Update.dll")));
        QVERIFY(paths[2].endsWith(QLatin1String("/Login.dll")));
        QVERIFY(paths[3].endsWith(QLatin1String("/Info.dll")));
        // Every offered path reaches its service.
        protocol::IENGL_SERV srv(paths[0]);
        srv.setAuthHeader(protocol::TAuthHeader{key});
        protocol::CallArgs a;
        a.Request = QStringLiteral("ID_SECTION=2") + Del + QStringLiteral("#");
        QCOMPARE(faultOf([&] { srv.invoke(QStringLiteral("GetSessions"), a); }), QString());
        QCOMPARE(faultOf([&] {
                     client(UpdateNs, paths[1] + QStringLiteral("/soap/IUpdateSrv"))
                         .call(QStringLiteral("CheckVersionNew"),
                               {Value::string(QStringLiteral("strSoftwareID"), SoftwareId),
                                Value::string(QStringLiteral("strVersion"), QStringLiteral("1.146.0.0"))});
                 }),
                 QString());
        QCOMPARE(faultOf([&] {
                     client(LoginNs, paths[2] + QStringLiteral("/soap/ILoginSRV"))
                         .call(QStringLiteral("GetServerDateTime"), {});
                 }),
                 QString());
        QCOMPARE(faultOf([&] {
                     client(InfoNs, paths[3] + QStringLiteral("/soap/IXELVOInfo"))
                         .call(QStringLiteral("GetNotices"),
                               {Value::string(QStringLiteral("Request"), SoftwareId)});
                 }),
                 QString());
    }
}

void TestExchangeAccess::updateCheck_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("softwareId");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg"); // exact, or part of it for code 1

    // Code 0 means no update is needed, 2 means a newer version exists with its number as the
    // message, and 1 means an error.
    QTest::newRow("same version") << "1.146.0.0" << SoftwareId << "1.146.0.0" << 0 << "";
    QTest::newRow("older build") << "1.146.0.1" << SoftwareId << "1.146.0.0" << 2 << "1.146.0.1";
    QTest::newRow("newer than offered") << "1.146.0.0" << SoftwareId << "1.147.0.0" << 0 << "";
    // Versions are compared part by part as numbers: 10 is greater than 9, although "1.10" sorts
    // before "1.9" as text.
    QTest::newRow("numbers, not text: 1.9 < 1.10")
        << "1.10.0.0" << SoftwareId << "1.9.0.0" << 2 << "1.10.0.0";
    QTest::newRow("numbers, not text: 1.10 > 1.9") << "1.9.0.0" << SoftwareId << "1.10.0.0" << 0 << "";
    QTest::newRow("missing parts are zero") << "1.146.0.0" << SoftwareId << "1.146" << 0 << "";
    QTest::newRow("not a version") << "1.146.0.0" << SoftwareId << "1.146.x" << 1 << "1.146.x";
    QTest::newRow("empty version") << "1.146.0.0" << SoftwareId << "" << 1 << "Неверный номер версии";
    QTest::newRow("no application id") << "1.146.0.0"
                                       << ""
                                       << "1.0.0.0" << 1 << "Не задан идентификатор приложения";
    // The server's own version "latest" cannot be parsed, so the check fails with code 1.
    QTest::newRow("server misconfigured") << "latest" << SoftwareId << "1.146.0.0" << 1 << "неверно задана";
}

void TestExchangeAccess::updateCheck()
{
    QFETCH(QString, current);
    QFETCH(QString, softwareId);
    QFETCH(QString, version);
    QFETCH(int, code);
    QFETCH(QString, msg);
    ExchangeOptions o;
    // This is the version the server offers as current.
    o.currentVersion = current;
    ExchangeHost host(o);
    QVERIFY2(host.started(), qPrintable(host.error()));

    const auto reply = client(UpdateNs, host.baseUrl() + QStringLiteral("/Update.dll/soap/IUpdateSrv"))
                           .call(QStringLiteral("CheckVersionNew"),
                                 {Value::string(QStringLiteral("strSoftwareID"), softwareId),
                                  Value::string(QStringLiteral("strVersion"), version)});
    QCOMPARE(reply.partText(QStringLiteral("iErrCode")).toInt(), code);
    const QString text = reply.partText(QStringLiteral("strErrMsg"));
    // Code 1 rows are matched by substring; codes 0 and 2 must match exactly.
    if (code == 1)
        QVERIFY2(text.contains(msg), qPrintable(text));
    else
        QCOMPARE(text, msg);
}

void TestExchangeAccess::downloadLinkServesThePackage()
{
    const auto reply = client(UpdateNs, m_host->baseUrl() + QStringLiteral("/Update.dll/soap/IUpdateSrv"))
                           .call(QStringLiteral("GetDownloadLinkNew"),
                                 {Value::string(QStringLiteral("strSoftwareID"), SoftwareId)});
    QCOMPARE(reply.partText(QStringLiteral("iErrCode")), QStringLiteral("0"));
    const QString link = reply.partText(QStringLiteral("return"));
    // The link must point under the host's own base URL and name the version.
    QVERIFY2(link.startsWith(m_host->baseUrl() + QLatin1Char('/')) &&
                 link.contains(QLatin1String("1.146.0.0")),
             qPrintable(link));

    QNetworkAccessManager nam;
    // This is a synchronous GET run through a local event loop. r is read after deleteLater, which
    // deletes it only once control returns to an event loop.
    const auto get = [&nam](const QString &url) {
        QNetworkReply *r = nam.get(QNetworkRequest(QUrl(url)));
        QEventLoop loop;
        QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        r->deleteLater();
        // The status is 0 when the reply carries no HTTP status.
        return std::make_pair(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), r->readAll());
    };
    const auto [status, body] = get(link);
    QCOMPARE(status, 200);
    // One stored ZIP entry: local header, name, content, then the central directory.
    QVERIFY(body.size() > 30);
    QCOMPARE(body.left(4), QByteArray("PK\x03\x04", 4));
    // In the local header, offset 8 holds the compression method, 18 the compressed size and 26
    // the name length; the name starts at 30.
    const quint16 method = qFromLittleEndian<quint16>(body.constData() + 8);
    const quint32 size = qFromLittleEndian<quint32>(body.constData() + 18);
    const quint16 nameLength = qFromLittleEndian<quint16>(body.constData() + 26);
    // Method 0 is stored, so the compressed size equals the content length and the content can be
    // sliced out directly.
    QCOMPARE(method, quint16(0));
    QCOMPARE(body.mid(30, nameLength), QByteArray("readme.txt"));
    const QByteArray content = body.mid(30 + nameLength, int(size));
    QVERIFY2(content.startsWith("TimberDesk 1.146.0.0"), content.constData());
    // A central directory header right after the content means there is only one entry.
    QCOMPARE(body.mid(30 + nameLength + int(size), 4), QByteArray("PK\x01\x02", 4));
    // With no archive comment the end-of-central-directory record is exactly 22 bytes, so its
    // signature starts 22 bytes from the end.
    QCOMPARE(body.right(22).left(4), QByteArray("PK\x05\x06", 4));

    // A package name for a version the server does not have gives 404.
    QCOMPARE(get(m_host->baseUrl() + QStringLiteral("/Update.dll/download/TimberDesk-0.0.zip")).first, 404);
}

void TestExchangeAccess::notices()
{
    // The expected notices come from the bundled resource, and the default host's reply must match
    // them line by line.
    QFile seed(QStringLiteral(":/exchange/data/notices.json"));
    QVERIFY(seed.open(QIODevice::ReadOnly));
    const QJsonArray expected = QJsonDocument::fromJson(seed.readAll()).object().value("notices").toArray();
    // At least two notices, so the line-break joining is exercised.
    QVERIFY(expected.size() >= 2);

    const SoapClient c = client(InfoNs, m_host->baseUrl() + QStringLiteral("/Info.dll/soap/IXELVOInfo"));
    auto reply = c.call(QStringLiteral("GetNotices"), {Value::string(QStringLiteral("Request"), SoftwareId)});
    QCOMPARE(reply.partText(QStringLiteral("return")), QStringLiteral("true"));
    // The notices come back as one text joined by line breaks.
    const QStringList lines = reply.partText(QStringLiteral("Response")).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(lines[i], expected[i].toString());

    // An empty id gives return "false", with the refusal in Response instead of notices.
    reply = c.call(QStringLiteral("GetNotices"), {Value::string(QStringLiteral("Request"), QString())});
    QCOMPARE(reply.partText(QStringLiteral("return")), QStringLiteral("false"));
    QCOMPARE(reply.partText(QStringLiteral("Response")), QStringLiteral("Не задан идентификатор приложения"));
}

void TestExchangeAccess::noticesFromSeedFolder()
{
    const QString folder = m_dir.filePath(QStringLiteral("seed"));
    QVERIFY(QDir().mkpath(folder));
    QFile f(folder + QStringLiteral("/notices.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The first notice contains a line break and the second is only blanks.
    f.write(R"({"notices": ["Первое\nобъявление", "   ", "Второе"]})");
    f.close();

    // The same folder is used twice, first with the file and then after it is removed; without the
    // file the host still answers "true" with an empty Response.
    for (const bool withFile : {true, false}) {
        if (!withFile)
            QVERIFY(QFile::remove(f.fileName()));
        ExchangeOptions o;
        o.seedFolder = folder;
        ExchangeHost host(o);
        QVERIFY2(host.started(), qPrintable(host.error()));
        const auto reply =
            client(InfoNs, host.baseUrl() + QStringLiteral("/Info.dll/soap/IXELVOInfo"))
                .call(QStringLiteral("GetNotices"), {Value::string(QStringLiteral("Request"), SoftwareId)});
        QCOMPARE(reply.partText(QStringLiteral("return")), QStringLiteral("true"));
        // A line break inside a notice would split it in two; blank notices are dropped.
        QCOMPARE(reply.partText(QStringLiteral("Response")),
                 withFile ? QStringLiteral("Первое объявление\nВторое") : QString());
    }
}

// The test runs under QCoreApplication without a GUI, which still gives the event loop that
// QNetworkAccessManager needs.
QTEST_GUILESS_MAIN(TestExchangeAccess)
#include "tst_exchange_access.moc"
