// The texts of cryptographic and smart-card error codes, chain status bits and revocation reasons.
#include "SystemErrors.h"
#include "Wcrypt2Errors.h"

#include <QtTest>
#include <thread>

// Qt Test runs each private slot as a test function in declaration order, and each name_data slot
// feeds rows to the slot of the same name without the suffix.
class TestCryptoErrors : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function and puts the calling thread's last error back to 0, so the
    // code set by cryptCheck or lastErrorPerThread cannot leak into a later test.
    void cleanup() { platform::SetLastError(0); }

    // Each row pairs a code with the name and the text the lookups must return. Both are compared
    // character for character, so the punctuation and spelling of every expected text are part of
    // the rule.
    void errorTable_data()
    {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // The row names record quirks of the expected texts, such as a missing final full stop.
        // Editing a table text therefore changes what these rows demand.
        QTest::newRow("key set, no full stop")
            << 0x80090016u << "NTE_BAD_KEYSET" << QStringLiteral("Ключевой набор не существует");
        QTest::newRow("bad length") << 0x80090004u << "NTE_BAD_LEN" << QStringLiteral("Неверная длинна.");
        QTest::newRow("first NTE") << 0x80090001u << "NTE_BAD_UID"
                                   << QStringLiteral("Неверный идентификатор.");
        QTest::newRow("last NTE") << 0x80090021u << "NTE_SYS_ERR"
                                  << QStringLiteral("Возникла системная ошибка.");
        QTest::newRow("hash value") << 0x80091007u << "CRYPT_E_HASH_VALUE"
                                    << QStringLiteral("Некоректное значение хэша.");
        QTest::newRow("bad message") << 0x8009200Du << "CRYPT_E_BAD_MSG"
                                     << QStringLiteral(
                                            "Не криптографическое сообщение, или неверный формат сообщения.");
        QTest::newRow("revoked") << 0x80092010u << "CRYPT_E_REVOKED"
                                 << QStringLiteral("Сертификат или подпись была отозвана");
        QTest::newRow("revocation offline")
            << 0x80092013u << "CRYPT_E_REVOCATION_OFFLINE"
            << QStringLiteral("По причине недоступности сервера отзыва вызываемая функция не может завершить "
                              "проверку отзыва.");
        // This one text is in English, unlike its neighbours, and it is still compared exactly as
        // it stands.
        QTest::newRow("OSS") << 0x80093000u << "CRYPT_E_OSS_ERROR"
                             << QStringLiteral(
                                    "OSS Certificate encode/decode error code base. See asn1code.h.");
        QTest::newRow("no smart card")
            << 0x8010000Cu << "SCARD_E_NO_SMARTCARD"
            << QStringLiteral("Для выполнения операции требуется наличие в считывателе "
                              "смарт-карты");
        QTest::newRow("no readers") << 0x8010002Eu << "SCARD_E_NO_READERS_AVAILABLE"
                                    << QStringLiteral("Считыватель смарт-карт не найден.");
        QTest::newRow("wrong PIN") << 0x8010006Bu << "SCARD_W_WRONG_CHV"
                                   << QStringLiteral("Смарт-карта недоступна - указан неверный PIN-код.");
        QTest::newRow("cancelled") << 0x8010006Eu << "SCARD_W_CANCELLED_BY_USER"
                                   << QStringLiteral("Операция отменена пользователем.");
        // A code outside the table gets the same string as both name and text: "System Error.",
        // two blanks, "Code: " with the code in decimal, a full stop, CRLF, then the system's own
        // message for that code. The part after CRLF is whatever the system supplies for code 5.
        QTest::newRow("access denied, not in the table")
            << 5u << QStringLiteral("System Error.  Code: 5.\r\nОтказано в доступе.")
            << QStringLiteral("System Error.  Code: 5.\r\nОтказано в доступе.");
        // 0x80090022 is one past the last NTE code, 0x80090021. Printed unsigned it is 2147483648
        // + 589858 = 2148073506. The system has no message for it, so the string ends right after
        // CRLF.
        QTest::newRow("beside the NTE block, no system text")
            << 0x80090022u << QStringLiteral("System Error.  Code: 2148073506.\r\n")
            << QStringLiteral("System Error.  Code: 2148073506.\r\n");
    }

    // Name and text come from two separate lookups, and each is checked on its own.
    void errorTable()
    {
        QFETCH(quint32, code);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QCOMPARE(GetCryptoErrorName(code), name);
        QCOMPARE(GetCryptoErrorText(code), text);
    }

    // Every code of the seven blocks has its row, and the codes just beside the blocks have none:
    // a row lost, doubled or given a wrong code shows here.
    void errorTableBlocks()
    {
        // Each entry is an inclusive range of codes, with the prefix that every name in that range
        // must start with.
        const struct
        {
            quint32 first, last;
            const char *prefix;
        } blocks[] = {{0x80090001, 0x80090021, "NTE_"},     {0x80091001, 0x80091011, "CRYPT_E_"},
                      {0x80092001, 0x80092014, "CRYPT_E_"}, {0x80092020, 0x8009202B, "CRYPT_E_"},
                      {0x80093000, 0x80093000, "CRYPT_E_"}, {0x80100001, 0x80100031, "SCARD_"},
                      {0x80100065, 0x8010006F, "SCARD_W_"}};
        QSet<QString> names;
        QSet<QString> texts;
        for (const auto &block : blocks) {
            // The bounds are inclusive. The block at 0x80093000 has first equal to last, so it
            // holds exactly one code.
            for (quint32 code = block.first; code <= block.last; ++code) {
                const QString name = GetCryptoErrorName(code);
                // On failure the message shows the code in hex, so a wrong row can be found in the
                // table.
                QVERIFY2(name.startsWith(QLatin1String(block.prefix)), qPrintable(QString::number(code, 16)));
                // A code inside a block must have its own text, never the system fallback.
                QVERIFY(!GetCryptoErrorText(code).startsWith(QLatin1String("System Error")));
                names.insert(name);
                texts.insert(GetCryptoErrorText(code));
            }
            // The codes just outside each block must fall back. For the gap between 0x80092014 and
            // 0x80092020, this checks 0x80092015 as last + 1 and 0x8009201F as first - 1.
            QVERIFY(GetCryptoErrorName(block.first - 1).startsWith(QLatin1String("System Error")));
            QVERIFY(GetCryptoErrorName(block.last + 1).startsWith(QLatin1String("System Error")));
        }
        // 143 = 33 + 17 + 20 + 12 + 1 + 49 + 11, the number of codes across the seven blocks. The
        // sets reach that size only if no two codes share a name or a text.
        QCOMPARE(names.size(), 143);
        QCOMPARE(texts.size(), 143);
    }

    // The last error is set to the wrong-PIN code first. CryptCheck(true) must not throw even
    // though a non-zero error is pending. CryptCheck(false) must throw ECryptoError built from
    // that pending error.
    void cryptCheck()
    {
        platform::SetLastError(0x8010006B);
        CryptCheck(true); // a success whatever the last error says
        try {
            CryptCheck(false);
            // Reached only when CryptCheck(false) returns instead of throwing.
            QFAIL("no exception");
        } catch (const ECryptoError &e) {
            // ErrorCode holds the code, ErrorMessage holds its name, and Message() holds the full
            // text.
            QCOMPARE(e.ErrorCode, 0x8010006Bu);
            QCOMPARE(e.ErrorMessage, QStringLiteral("SCARD_W_WRONG_CHV"));
            QCOMPARE(e.Message(), QStringLiteral("Смарт-карта недоступна - указан неверный PIN-код."));
            // what() yields bytes. Reading them back as UTF-8 must give Message() unchanged, so
            // the Cyrillic text survives the round trip.
            QCOMPARE(QString::fromUtf8(e.what()), e.Message());
        }
    }

    // Each worker thread has its own last error.
    void lastErrorPerThread()
    {
        // The value set on the test thread must stay invisible to a new thread and must remain
        // intact on this thread after that thread ends.
        platform::SetLastError(0x80090016);
        // seen starts at 1, not 0. A thread that never wrote it would fail the check below instead
        // of passing by chance.
        quint32 seen = 1;
        std::thread([&seen] { seen = platform::GetLastError(); }).join();
        QCOMPARE(seen, 0u);
        QCOMPARE(platform::GetLastError(), 0x80090016u);
    }

    // The bits form a mask. Each known bit adds one line ending in "\n", and the lines come in a
    // fixed order. When at least one known bit is set, unknown bits add nothing.
    void chainErrorText_data()
    {
        QTest::addColumn<quint32>("bits");
        QTest::addColumn<QString>("text");
        QTest::newRow("expired and untrusted root, in that order")
            << 0x21u
            << QStringLiteral("Этот сертификат или один из сертификатов в цепочке сертификатов просрочен.\n"
                              "Этот сертификат или цепочка сертификатов основаны на недоверенном корневом "
                              "сертификате.\n");
        QTest::newRow("offline revocation before the partial chain")
            << 0x1010000u
            << QStringLiteral(
                   "Состояние отзыва сертификата или одного из сертификатов в цепочке сертификатов "
                   "недоступно или устарело.\nЦепочка сертификатов не является законченной.\n");
        // With no known bit at all, the result is a single fallback line without a trailing
        // newline. It ends with the mask printed as a signed int, so 0x80000000 shows as
        // -2147483648.
        QTest::newRow("no bits") << 0u
                                 << QStringLiteral(
                                        "Неизвестная ошибка при проверке состояния сертификата : 0");
        QTest::newRow("unknown high bit, signed")
            << 0x80000000u
            << QStringLiteral("Неизвестная ошибка при проверке состояния сертификата : -2147483648");
        QTest::newRow("unknown bit among known ones is skipped")
            << 0x100004u
            << QStringLiteral(
                   "Этот сертификат или один из сертификатов в цепочке сертификатов отозван (не имеет "
                   "доверия).\n");
    }

    void chainErrorText()
    {
        QFETCH(quint32, bits);
        QFETCH(QString, text);
        QCOMPARE(GetChainErrorText(bits), text);
    }

    // Works like the chain error texts, with a fallback of its own for 0. The three bits of
    // 0x10101 give three lines, in the order shown.
    void chainInfoText_data()
    {
        QTest::addColumn<quint32>("bits");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0u << QStringLiteral("Неизвестный статус состояния сертификата : 0");
        QTest::newRow("complex chain before preferred issuer")
            << 0x10101u
            << QStringLiteral("Точное соответствие сертификата издателя было найдено для этого сертификата.\n"
                              "Построенная цепочка сертификатов является полной.\n"
                              "Сертификат или цепочка сертификатов имеют предпочитаемого издателя.\n");
        QTest::newRow("self-signed") << 0x8u << QStringLiteral("Это самоподписанный сертификат.\n");
    }

    void chainInfoText()
    {
        QFETCH(quint32, bits);
        QFETCH(QString, text);
        QCOMPARE(GetChainInfoText(bits), text);
    }

    // Codes 0 to 10, except 7, give the shared prefix followed by a reason. Code 7, 11 and
    // negative codes give a null QString. This table checks only some of the reasons in that
    // range.
    void revocationReason_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Every known reason is this prefix plus the reason text, so the prefix must match exactly
        // for each row.
        const QString revoked = QStringLiteral("Сертификат или подпись была отозвана.\nПричина : ");
        QTest::newRow("unspecified") << 0 << revoked + QStringLiteral("Не указана");
        QTest::newRow("CA compromise") << 2 << revoked + QStringLiteral("Компрометация ЦС");
        QTest::newRow("7 has no reason") << 7 << QString();
        QTest::newRow("remove from CRL") << 8 << revoked + QStringLiteral("Удаление из СОС");
        QTest::newRow("AA compromise") << 10 << revoked + QStringLiteral("Компрометация");
        QTest::newRow("beyond") << 11 << QString();
        QTest::newRow("negative") << -1 << QString();
    }

    void revocationReason()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(GetRevocationReasonText(code), text);
    }
};

// Creates a core application without a GUI and runs the test object. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCryptoErrors)
#include "tst_cryptoerrors.moc"
