#pragma once

#include <QList>
#include <QString>

struct Market;

// Sale demands (lots), their goods, bids and counter demands. The demand side owns the details;
// the deal side only uses what closeLotsForDeals hands over.
struct Lots
{
    quint64 revision = 0; // bumped on every change the lists show
};

// One good of a lot as it goes into a deal.
struct DealGood
{
    int goodId = 0;
    QString name;
    QString diameter;
    QString wood;
    double volume = 0;
    double startPrice = 0;
    double finalPrice = 0;
};

// What a lot leaves behind when its trading ends with a leading buy demand.
struct DealCandidate
{
    int lotId = 0;
    int sessionId = 0;
    int numLot = 0;
    int sellerTraderId = 0;
    int sellerFirmId = 0;
    int buyerTraderId = 0;
    int buyerFirmId = 0;
    int clientId = 0;
    int branchId = 0;
    int currencyId = 0;
    double vatRate = 0; // percent
    QString location;
    QString deliveryTerms; // wording
    QString payCondition;  // USL_OPL wording of the leading bid
    QList<DealGood> goods;
};

// Closes the lots of the session whose clock has run out (every lot with a buy demand when
// `all` is true) and returns them; lots without a buy demand are left alone.
QList<DealCandidate> closeLotsForDeals(Market &market, int sessionId, bool all);
