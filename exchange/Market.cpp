#include "Market.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>

const Trader *Market::traderByKey(const QString &key) const
{
    const auto it = sessionKeys.constFind(key);
    if (it == sessionKeys.constEnd())
        return nullptr;
    const auto trader = accounts.traders.constFind(*it);
    return trader == accounts.traders.constEnd() ? nullptr : &*trader;
}

QString Market::openSession(int traderId)
{
    // Unguessable: the key is the caller's only credential for every later call.
    QByteArray seed = QByteArray::number(traderId) + ':' + QByteArray::number(m_nextKey++) + ':';
    for (int i = 0; i < 4; ++i)
        seed += QByteArray::number(QRandomGenerator::system()->generate64());
    const QString key =
        QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex().toUpper());
    sessionKeys.insert(key, traderId);
    return key;
}

bool Market::alreadySeen(const QString &sessionKey, const QString &operation, const QString &requestText,
                         quint64 revision)
{
    // A memory per request, as a server keeps it: two grids reading different requests of one
    // operation never answer each other. Bounded per key; forgetting only costs a full answer.
    constexpr int MaxRequestsPerKey = 128;
    QHash<QString, quint64> &seen = m_seen[sessionKey];
    const QString request = operation + QLatin1Char('\x1f') + requestText;
    const auto it = seen.constFind(request);
    if (it != seen.constEnd() && *it == revision)
        return true;
    if (seen.size() >= MaxRequestsPerKey && it == seen.constEnd())
        seen.clear();
    seen.insert(request, revision);
    return false;
}

void Market::advance()
{
    // Lot clocks first: they run on the period state as it was until this request.
    advanceDemands(*this);
    advanceSessions(*this);
}

QString loadSeed(const QString &folder, Market &market)
{
    using Loader = void (*)(const QJsonObject &, Market &);
    const QList<QPair<QString, Loader>> files = {
        {QStringLiteral("market.json"), loadSessionSeed},
        {QStringLiteral("lots.json"), loadDemandSeed},
        {QStringLiteral("deals.json"), loadDealSeed},
        {QStringLiteral("communications.json"), loadCommunicationSeed},
    };
    for (const auto &f : files) {
        QFile file(folder + QLatin1Char('/') + f.first);
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read %1").arg(file.fileName());
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (doc.isNull())
            return QStringLiteral("%1: %2").arg(file.fileName(), error.errorString());
        f.second(doc.object(), market);
    }
    return {};
}
