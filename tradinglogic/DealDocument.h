#pragma once

#include "Workbook.h"

#include <QDate>
#include <QString>

namespace protocol {
class ResponseText;
}

// The deal information workbook "ИНФОРМАЦИЯ О СОВЕРШЕННОЙ БИРЖЕВОЙ СДЕЛКЕ": the three reads of a
// deal parsed into structs, and the one-page sheet laid out from them. No Widgets here.
namespace dealdocs {

struct DealParty
{
    QString participant; // PARTICIPANT
    QString regNumber;   // REG_NUMBER
};

// GetFirmsParamsByDeal: rows 0 and 1 are the parties; later rows carry ID_FIRM_TYPE.
struct DealFirms
{
    DealParty seller;
    DealParty buyer;
    DealParty sellerClient;    // type 4
    DealParty buyerClient;     // type 3
    QString sellerSubdivision; // type 6
    QString buyerSubdivision;  // type 5
};

struct DealTrader
{
    QString fio;       // FIO
    QString regNumber; // REG_NUMBER
};

// GetTradersParamsByDeal: row 0 the seller's trader, row 1 the buyer's.
struct DealTraders
{
    DealTrader seller;
    DealTrader buyer;
};

// GetDealParamsByID, kept as the server's texts.
struct DealParams
{
    QString NUM_DEAL;
    QString REG_NUMBER;
    QString NAME_GOOD;
    QString STANDART;
    QString LOCATION;
    QString LOT_VALUE;
    QString NAME_ED_IZM;
    QString COMBINED_LOT;
    QString VALUTA;
    QString PRICE;
    QString ACT;
    QString SUM_ACT;
    QString SUM_DEAL;
    QString USL_OPL;
    QString DELIVERY_PERIOD;
    QString ADD_INFORMATION;
    QString NAME_FINANCE;
};

struct DealDocumentData
{
    DealFirms firms;
    DealTraders traders;
    DealParams deal;
};

// ID_SECTION, ID_SESSION, ID_DEAL closed by "#": the request of all three reads.
QString dealRequest(int sectionId, int sessionId, int dealId);

DealFirms parseDealFirms(const protocol::ResponseText &rows);
DealTraders parseDealTraders(const protocol::ResponseText &rows);
DealParams parseDealParams(const protocol::ResponseText &flat);

// Why the deal's sheet cannot be made: an amount it prints (PRICE unless the lot is combined,
// SUM_ACT when ACT is a number, SUM_DEAL) is empty or no number. Empty when all can be printed.
QString unprintableAmount(const DealParams &deal);

// The sheet, named after NUM_DEAL, with every cell, merge, style, width, height and the page setup.
workbook::Workbook buildDealWorkbook(const DealDocumentData &data, int sessionId, const QDate &today);

// "<documents>/yyyy.dd.mm_Лесоматериалы (лес на корню)".
QString dealDocumentsFolder(const QString &documentsRoot, const QDate &today);
// NUM_DEAL + ".xls", with characters a file name cannot hold replaced.
QString dealDocumentFileName(const DealParams &deal);

// Creates the folder when missing and writes the file over one of the same name. False with the
// message for the user in error.
bool saveDealDocument(const workbook::Workbook &book, const QString &folder, const QString &fileName,
                      QString *error);

} // namespace dealdocs
