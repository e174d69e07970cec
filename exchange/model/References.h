#pragma once

#include <QList>
#include <QString>

// Reference lists: currencies, delivery terms, payment moments and conditions, finance sources.
struct Currency
{
    int id = 0;
    QString name;        // Russian name
    QString englishName; // VALUTA of the lots
    int precision = 2;
    bool preferred = false;
};

struct References
{
    QList<Currency> currencies;
};
