#pragma once

#include "Lots.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

struct Market;

// A concluded deal: what the lot's leading bid left behind, frozen at the moment of the deal.
struct Deal
{
    int id = 0;
    int sessionId = 0;
    int lotId = 0;
    int numLot = 0;
    int numDeal = 0;   // running number within the session
    QString regNumber; // section/date-number, e.g. 02/15032025-007
    QDate date;
    int sellerTraderId = 0;
    int sellerFirmId = 0;
    int buyerTraderId = 0;
    int buyerFirmId = 0;
    int clientId = 0; // the buyer's client
    int branchId = 0; // the buyer's branch
    int sellerClientId = 0;
    int sellerBranchId = 0;
    int currencyId = 0;
    double vatRate = 0; // percent
    QString location;
    QString deliveryPeriod;
    QString payCondition;
    // Details of the lot and the leading bid that the deal only shows; empty when the lot is unknown.
    QString marka;
    QString tax;
    QString passable;
    QString square;
    QString finance;
    QString deliveryCondition;
    QString addInfo;
    QString standard;
    QList<DealGood> goods;

    double volume() const
    {
        double v = 0;
        for (const DealGood &g : goods)
            v += g.volume;
        return v;
    }
    bool hasParty(int firmId) const
    {
        return firmId > 0 && (sellerFirmId == firmId || buyerFirmId == firmId);
    }
};

// A unit the volumes can be shown in; volumes are kept in cubic metres.
struct DealUnit
{
    int code = 0;
    QString shortName;
    double perCubicMetre = 1;
};

struct Deals
{
    quint64 revision = 0; // bumped on every deal made or removed
    QMap<int, Deal> items;
    int nextId = 1;
    QHash<int, int> lastNumDeal; // session -> last deal number given, so numbers are never reused
    QList<DealUnit> units;
    QHash<QString, double> rates; // currency English name -> value of one unit in the base currency
    QSet<int> unreliableFirms;    // the register of unreliable participants
};

// Makes a deal of a closed lot; returns its id, or 0 when the candidate cannot make a deal
// (unknown session or currency, no goods, a deal for the lot already there).
int createDeal(Market &market, const DealCandidate &candidate);
