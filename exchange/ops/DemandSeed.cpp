// The seed lots of the standing-timber sessions.
#include "DemandRules.h"
#include "Market.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

using namespace demandrules;

namespace {

// Turns a JSON array of strings into a list. A value that is not an array gives an empty list, and
// an element that is not a string becomes an empty string.
QStringList strings(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &x : v.toArray())
        out << x.toString();
    return out;
}

// The composition of a stand in forestry notation: shares in tenths with species codes, "6С3Е1Б".
QString standFormula(const QJsonArray &stand, const QMap<QString, QString> &codes)
{
    // Each part of a stand is a [species name, tenths] pair. The name is replaced by its code from
    // the species list, so a name with no code adds only its number.
    QString out;
    for (const QJsonValue &part : stand)
        out += QString::number(part.toArray().at(1).toInt()) + codes.value(part.toArray().at(0).toString());
    return out;
}

// Copies one payTerms entry. Any missing numeric key becomes -1, the value the demand texts treat
// as not set and leave out of responses.
PayTerms payFrom(const QJsonObject &o)
{
    PayTerms p;
    p.prepayment = o.value(QLatin1String("prepayment")).toInt(-1);
    p.prepaymentTerm = o.value(QLatin1String("prepaymentTerm")).toInt(-1);
    p.prepaymentMoment = o.value(QLatin1String("prepaymentMoment")).toInt(-1);
    p.prepaymentDay = o.value(QLatin1String("prepaymentDay")).toInt(-1);
    p.deferred1 = o.value(QLatin1String("deferred1")).toInt(-1);
    p.deferredTerm1 = o.value(QLatin1String("deferredTerm1")).toInt(-1);
    p.deferred2 = o.value(QLatin1String("deferred2")).toInt(-1);
    p.deferredTerm2 = o.value(QLatin1String("deferredTerm2")).toInt(-1);
    p.deferredMoment = o.value(QLatin1String("deferredMoment")).toInt(-1);
    p.deferredDay = o.value(QLatin1String("deferredDay")).toInt(-1);
    p.wording = o.value(QLatin1String("wording")).toString();
    return p;
}

} // namespace

// Lots are made from the compact lists of lots.json for the standing-timber sessions, the sellers
// and the currencies that market.json brought, in a fixed order so every start gives the same lots.
void loadDemandSeed(const QJsonObject &seed, Market &market)
{
    // Delivery term names are stored first because termIds below is taken from them, and every
    // seed lot offers all of these terms.
    Lots &lots = market.lots;
    for (const QJsonValue &t : seed.value(QLatin1String("deliveryTerms")).toArray())
        lots.termNames.insert(t[QLatin1String("id")].toInt(), t[QLatin1String("name")].toString());

    // Only traders who are not buyers can sell. Lots are dealt out to them in turn by the running
    // number g.
    QList<const Trader *> sellers;
    for (const Trader &t : market.accounts.traders) {
        if (t.isTrader() && !t.buyer)
            sellers << &t;
    }
    // Sessions are chosen by name: only those whose name contains " на корню" get lots.
    QList<const TradingSession *> sessions;
    for (const TradingSession &s : market.sessions.items) {
        if (s.name.contains(QStringLiteral(" на корню")))
            sessions << &s;
    }
    const QJsonArray forestries = seed.value(QLatin1String("forestries")).toArray();
    const QJsonArray stands = seed.value(QLatin1String("stands")).toArray();
    const QJsonArray assortments = seed.value(QLatin1String("assortments")).toArray();
    const QJsonArray payTerms = seed.value(QLatin1String("payTerms")).toArray();
    // If any of these lists is empty, nothing is seeded. At least four assortments are needed
    // because the goods below use entries 0, 1 and 3.
    if (sellers.isEmpty() || sessions.isEmpty() || forestries.isEmpty() || stands.isEmpty() ||
        assortments.size() < 4 || payTerms.isEmpty())
        return;

    QMap<QString, QString> codes;
    QMap<QString, double> basePrice;
    for (const QJsonValue &s : seed.value(QLatin1String("species")).toArray()) {
        codes.insert(s[QLatin1String("name")].toString(), s[QLatin1String("code")].toString());
        basePrice.insert(s[QLatin1String("name")].toString(), s[QLatin1String("price")].toDouble());
    }
    const QStringList taxes = strings(seed.value(QLatin1String("taxClasses")));
    const QStringList hacks = strings(seed.value(QLatin1String("fellingMethods")));
    const QStringList passable = strings(seed.value(QLatin1String("accessibility")));
    const QStringList conditions = strings(seed.value(QLatin1String("deliveryConditions")));
    const QStringList notes = strings(seed.value(QLatin1String("addInformation")));
    const QJsonObject rates = seed.value(QLatin1String("currencyRates")).toObject();
    const QList<int> termIds = lots.termNames.keys();
    if (taxes.isEmpty() || hacks.isEmpty() || passable.isEmpty() || conditions.isEmpty() || notes.isEmpty() ||
        termIds.isEmpty())
        return;
    const double vat = seed.value(QLatin1String("vatRate")).toDouble(20);
    const int financeId = seed.value(QLatin1String("financeId")).toInt(1);
    const QDate today = market.clock.now().date();
    // The first day of the next month is where harvesting starts for lots counted from a begin
    // date. For example, a today of 15 March gives 1 April.
    const QDate nextMonth = QDate(today.year(), today.month(), 1).addMonths(1);

    int g = 0; // running number over all sessions, so the sessions do not repeat each other
    for (int si = 0; si < sessions.size(); ++si) {
        const TradingSession &session = *sessions[si];
        // A session with no currency list accepts every currency in the references.
        QList<int> currencies;
        for (const Currency &cur : market.references.currencies) {
            if (session.currencyIds.isEmpty() || session.currencyIds.contains(cur.id))
                currencies << cur.id;
        }
        // Only the first chosen session reads firstSessionLots; the others read otherSessionLots.
        // A missing count gives that session no lots.
        const int count =
            seed.value(si == 0 ? QLatin1String("firstSessionLots") : QLatin1String("otherSessionLots"))
                .toInt();
        for (int i = 0; i < count; ++i, ++g) {
            Lot lot;
            // Lot numbers restart at 1 in each session, while ids keep counting across all
            // sessions.
            lot.id = lots.nextDemandId++;
            lot.sessionId = session.id;
            lot.numLot = i + 1;
            const Trader &seller = *sellers[g % sellers.size()];
            lot.sellerTraderId = seller.id;
            lot.sellerFirmId = seller.firmId;
            // Every sixth lot (g % 6 == 5, so g = 5, 11, …) is priced in the session's second
            // currency. When the session has only one currency, 1 % size falls back to index 0.
            lot.currencyId = currencies.isEmpty() ? 0 : currencies[g % 6 == 5 ? 1 % currencies.size() : 0];
            const Money money = moneyOf(market, lot.currencyId);
            // Seed prices are scaled by the currency's rate from currencyRates, keyed by the
            // upper-case English name. A currency with no rate keeps the base prices (rate 1).
            const double rate = rates.value(money.name).toDouble(1);

            // A seller whose client lists its forestry districts sells from them; otherwise the lists decide.
            const Client *own = nullptr;
            // The seller's own client is the first client of the seller's firm in the client list.
            for (const Client &c : market.accounts.clients) {
                if (c.firmId == seller.firmId && !own)
                    own = &c;
            }
            // The quarter and section numbers cycle with g. For example, g = 0 gives "кв. 12, выд.
            // 1" and g = 1 gives "кв. 49, выд. 12".
            const QString site =
                QStringLiteral("кв. %1, выд. %2").arg(12 + (g * 37) % 160).arg(1 + (g * 11) % 38);
            if (own && !own->branches.isEmpty()) {
                // Each full round over the sellers moves a seller on to its next district.
                const Branch &district = own->branches[(g / sellers.size()) % own->branches.size()];
                lot.clientId = own->id;
                lot.branchId = district.id;
                QString region;
                // The region comes from a forestry whose name appears in the client's name. If
                // several match, the last one wins; if none matches, the location has no region.
                for (const QJsonValue &f : forestries) {
                    if (own->name.contains(f[QLatin1String("forestry")].toString()))
                        region = f[QLatin1String("region")].toString() + QStringLiteral(", ");
                }
                lot.location = QStringLiteral("%1%2, %3, %4").arg(region, own->name, district.name, site);
            } else {
                lot.clientId = own ? own->id : 0;
                // Forestries rotate with g, and their districts move on with each full round over
                // the forestries. A forestry with no districts gives an empty district name.
                const QJsonObject forestry = forestries[g % forestries.size()].toObject();
                const QStringList districts = strings(forestry[QLatin1String("districts")]);
                lot.location =
                    QStringLiteral("%1, %2, %3 лесничество, %4")
                        .arg(forestry[QLatin1String("region")].toString(),
                             forestry[QLatin1String("forestry")].toString(),
                             districts.value((g / forestries.size()) % std::max(1, int(districts.size()))),
                             site);
            }
            // Stands are taken in a scattered order. For example, g = 0, 1 and 10 pick entries 0,
            // 3 and 31, each modulo the number of stands.
            const QJsonArray stand = stands[(g * 3 + g / 10) % stands.size()].toArray();
            lot.marka = standFormula(stand, codes);
            // The tax class position is kept as a number because it also lowers the price below by
            // 6.5% per position.
            const int taxIndex = (g * 2 + g / 5) % taxes.size();
            lot.tax = taxes[taxIndex];
            lot.hack = hacks[g % hacks.size()];
            lot.passable = passable[(g / 2) % passable.size()];
            // Areas run from 0.6 to 6.5 in tenths. For example, g = 1 gives (6 + 29) / 10 = 3.5.
            lot.area = (6 + (g * 29) % 60) / 10.0;
            lot.vatRate = vat;
            // Three lots of every five are certified.
            lot.certified = g % 5 < 3;
            lot.termIds = termIds;
            lot.financeId = financeId;

            // Goods: the leading species as large and medium timber, the second as medium, the rest as
            // firewood.
            const double total = 60 + (g * 47) % 380;
            QStringList species;
            // The lot's total volume is split by the stand shares. With a total of 60 and a
            // leading share of 6 tenths, the large timber gets round(60 × 0.6 × 0.55) = 20 and the
            // medium timber gets round(16.2) = 16.
            for (int k = 0; k < stand.size(); ++k) {
                const QString wood = stand[k].toArray().at(0).toString();
                const double share = stand[k].toArray().at(1).toInt() / 10.0;
                species << wood.toLower();
                QList<QPair<int, double>> parts;
                if (k == 0)
                    parts = {{0, 0.55}, {1, 0.45}};
                else if (k == 1)
                    parts = {{1, 1.0}};
                else
                    parts = {{3, 1.0}};
                for (const auto &part : parts) {
                    const QJsonObject a = assortments[part.first].toObject();
                    LotGood good;
                    // A good's id is the lot id times ten plus the good's position counted from 1,
                    // so the first good of lot 7 has id 71.
                    good.id = lot.id * 10 + int(lot.goods.size()) + 1;
                    good.name = a[QLatin1String("name")].toString();
                    good.diameter = a[QLatin1String("diameter")].toString();
                    good.wood = wood;
                    // Volumes are whole cubic metres and at least 1.
                    good.volume = std::max(1.0, std::round(total * share * part.second));
                    lot.goods << good;
                    // The price is the species base price (40 when the species has none), times
                    // the assortment factor, times the tax class reduction, times a spread of 0.95
                    // to 1.05, times the currency rate. It is then rounded to the currency's
                    // precision and kept at or above one unit.
                    const double price = basePrice.value(wood, 40) * a[QLatin1String("factor")].toDouble(1) *
                                         (1 - 0.065 * taxIndex) * (0.95 + ((g * 7 + k * 3) % 11) / 100.0) *
                                         rate;
                    lot.current.prices << std::max(money.unit(), money.round(price));
                }
            }
            lot.name = QStringLiteral("Древесина на корню (%1)").arg(species.join(QStringLiteral(", ")));

            DeliveryTerms &d = lot.current.delivery;
            d.condition = conditions[g % conditions.size()];
            // The term changes once every three lots.
            d.statTerm = termIds[(g / 3) % termIds.size()];
            // Every fourth lot counts from a begin date (method 3). Term 32, harvesting until a
            // date, otherwise takes method 99, and all other lots count from contract registration
            // (method 1). These are the same pairs that readDelivery accepts.
            d.method = g % 4 == 3 ? 3 : (d.statTerm == 32 ? 99 : 1);
            if (d.method == 3)
                d.begin = nextMonth;
            if (d.statTerm == 32)
                d.end = nextMonth.addMonths(8).addDays(-1);
            lot.current.pay = payFrom(payTerms[(g / 2) % payTerms.size()].toObject());
            lot.current.addInformation = notes[g % notes.size()];
            // Each edition is dated one to four days back, at a time between 9:00 and 16:59.
            lot.current.on = QDateTime(today.addDays(-1 - g % 4), QTime(9, 0).addSecs(60 * ((g * 13) % 480)));
            // The original edition starts as a copy of the current one, so the comparison detail
            // shows the seed terms until the lot is corrected.
            lot.original = lot.current;
            lots.items.insert(lot.id, lot);
        }
    }
    // The revision goes up once for the whole seed. The early returns above leave it unchanged.
    ++lots.revision;
}
