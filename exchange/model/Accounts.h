#pragma once

#include "ProtocolCodes.h"

#include <QList>
#include <QMap>
#include <QString>

// Participants of the exchange: firms, their traders and (for buyers) the clients they act for.
struct Branch
{
    int id = 0;
    QString name;
};

struct Client
{
    int id = 0;
    int firmId = 0;
    QString name;
    QList<Branch> branches;
    QString unp; // taxpayer number; a firm acting for itself has its own as client
};

struct Firm
{
    int id = 0;
    QString name;
    QString unp; // taxpayer number
    QString address;
    QString bank;
    QString account;
};

struct Trader
{
    int id = 0;
    QString login;
    QString password; // demo passwords are kept as typed; the login service checks their digest
    int role = 0;     // protocol::role
    int firmId = 0;
    QString name;
    bool buyer = false; // traders only: buyer or seller

    bool isStaff() const { return protocol::role::isStaff(role); }
    bool isBroker() const { return role == protocol::role::Broker; }
    bool isTrader() const { return protocol::role::isTrader(role); }
    // BUYER_STATE and ID_NAPRAV (staff and viewers read as sellers).
    int side() const { return isTrader() && buyer ? protocol::side::Buyer : protocol::side::Seller; }
};

struct Accounts
{
    QMap<int, Firm> firms;
    QMap<int, Trader> traders;
    QMap<int, Client> clients;

    const Trader *byLogin(const QString &login) const
    {
        for (const Trader &t : traders) {
            if (t.login.compare(login, Qt::CaseInsensitive) == 0)
                return &t;
        }
        return nullptr;
    }
    QList<const Client *> clientsOf(int firmId) const
    {
        QList<const Client *> out;
        for (const Client &c : clients) {
            if (c.firmId == firmId)
                out << &c;
        }
        return out;
    }
};
