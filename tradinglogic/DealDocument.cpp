/*
 * Builds the printable record of one completed exchange deal as a single-sheet workbook, and saves
 * it. dealRequest writes the request row, and the three parse functions read the firms, traders
 * and deal fields as sent. unprintableAmount reports an amount that cannot be printed, so a caller
 * can refuse before any sheet is built. buildDealWorkbook lays out a fixed form through Sheet's
 * 1-based coordinates, and the folder and file-name helpers tell saveDealDocument where to write
 * it.
 */
#include "DealDocument.h"

#include "ProtocolCodes.h"
#include "RequestText.h"
#include "ResponseText.h"
#include "UMisc.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <limits>

namespace dealdocs {

namespace {

// Rows 4 to 22 are fitted as the layout asks; row 23 carries a two-line legal text at 7 points
// that the default height would cut, so it is fitted too.
constexpr int FirstFittedRow = 4;
// Both bounds are 1-based; buildDealWorkbook shifts them to 0-based rows 3 to 22 for
// fitRowHeights.
constexpr int LastFittedRow = 23;
// Passed to fitRowHeights as its factor for the fitted rows.
constexpr double FitFactor = 1.1;

// Widths for the sheet's columns 0 to 10. Column 11 in 1-based terms is reached only by the merges
// of rows 21 and 22.
const int ColumnWidths[] = {4608, 4608, 4608, 3840, 3328, 3072, 2304, 3584, 3584, 3840, 2304};

// Using NaN as the fallback lets any text that fails to parse, including empty text, count as not
// a number, while "0" still counts as a number.
bool isNumber(const QString &text)
{
    return !std::isnan(protocol::parseFraction(text, std::numeric_limits<double>::quiet_NaN()));
}

// The price is printed unless COMBINED_LOT is exactly "1"; any other text, including empty, prints
// it.
bool printsPrice(const DealParams &deal)
{
    return deal.COMBINED_LOT != QStringLiteral("1");
}

// For example, a value and currency give the formatted amount, one blank, then the currency code.
QString amount(const QString &value, const QString &currency)
{
    return amountText(currency, protocol::parseFraction(value)) + QLatin1Char(' ') + currency;
}

// Writes with the layout's 1-based row and column numbers.
class Sheet
{
public:
    // Holds a reference only, so the workbook must outlive the Sheet.
    explicit Sheet(workbook::Workbook &book) : m_book(book) {}

    void text(int row, int column, const QString &text, int style)
    {
        // Converts the layout's 1-based row and column to the workbook's 0-based ones.
        m_book.setText(row - 1, column - 1, text, style);
    }
    void style(int row, int firstColumn, int lastColumn, int style)
    {
        for (int c = firstColumn; c <= lastColumn; ++c)
            m_book.setStyle(row - 1, c - 1, style);
    }
    // A merged range with its text in the first cell and the style on all of it.
    void merged(int row, int firstColumn, int lastColumn, const QString &value, int s)
    {
        // Styles every cell of the range first, then writes the text into its first cell, then
        // merges the columns on that one row.
        style(row, firstColumn, lastColumn, s);
        text(row, firstColumn, value, s);
        m_book.merge(row - 1, firstColumn - 1, lastColumn - 1);
    }

private:
    workbook::Workbook &m_book;
};

// Every style wraps text, so long values grow a row's height rather than spill into the next cell.
workbook::CellStyle serif(double points, bool bold, workbook::HAlign h, workbook::VAlign v, bool borders)
{
    workbook::CellStyle s;
    s.fontName = QStringLiteral("Times New Roman");
    s.points = points;
    s.bold = bold;
    s.horizontal = h;
    s.vertical = v;
    s.wrap = true;
    s.thinBorders = borders;
    return s;
}

// The client's number is shown only when it is non-empty and differs from the party's own number.
// Otherwise the cell gets nine blanks.
QString clientNumber(const DealParty &client, const DealParty &party)
{
    if (!client.regNumber.isEmpty() && client.regNumber != party.regNumber)
        return client.regNumber + QLatin1Char(' ');
    return QString(9, QLatin1Char(' '));
}

// Same rule as clientNumber for the participant's name, with eleven blanks as the filler.
QString clientName(const DealParty &client, const DealParty &party)
{
    if (!client.participant.isEmpty() && client.participant != party.participant)
        return client.participant;
    return QString(11, QLatin1Char(' '));
}

QString traderText(const DealTrader &t)
{
    return t.fio + QStringLiteral(",  ") + t.regNumber;
}

} // namespace

QString dealRequest(int sectionId, int sessionId, int dealId)
{
    return protocol::RequestWriter()
        .add(QLatin1String("ID_SECTION"), sectionId)
        .add(QLatin1String("ID_SESSION"), sessionId)
        .add(QLatin1String("ID_DEAL"), dealId)
        .endRow();
}

// Rows 0 and 1 are taken as seller and buyer by position, whatever their ID_FIRM_TYPE. From row 2
// onwards the type decides the slot, a missing type reads as -1, and unknown types are skipped.
DealFirms parseDealFirms(const protocol::ResponseText &rows)
{
    auto party = [&](int i) {
        const protocol::ResponseRow row = rows.row(i);
        return DealParty{row.text(QLatin1String("PARTICIPANT")), row.text(QLatin1String("REG_NUMBER"))};
    };
    DealFirms firms;
    firms.seller = party(0);
    firms.buyer = party(1);
    // A later row of the same type replaces an earlier one.
    for (int i = 2; i < rows.rowCount(); ++i) {
        switch (rows.row(i).integer(QLatin1String("ID_FIRM_TYPE"), -1)) {
        case protocol::firmtype::BuyerClient:
            firms.buyerClient = party(i);
            break;
        case protocol::firmtype::SellerClient:
            firms.sellerClient = party(i);
            break;
        case protocol::firmtype::BuyerSubdivision:
            firms.buyerSubdivision = party(i).participant;
            break;
        case protocol::firmtype::SellerSubdivision:
            firms.sellerSubdivision = party(i).participant;
            break;
        default:
            break;
        }
    }
    return firms;
}

// By position: row 0 is the seller's trader and row 1 the buyer's.
DealTraders parseDealTraders(const protocol::ResponseText &rows)
{
    auto trader = [&](int i) {
        const protocol::ResponseRow row = rows.row(i);
        return DealTrader{row.text(QLatin1String("FIO")), row.text(QLatin1String("REG_NUMBER"))};
    };
    return DealTraders{trader(0), trader(1)};
}

// Every field is kept as the text sent. Numbers are parsed only when printed or checked, so a bad
// value stays visible for unprintableAmount to quote.
DealParams parseDealParams(const protocol::ResponseText &flat)
{
    const protocol::ResponseRow f = flat.fields();
    DealParams d;
    d.NUM_DEAL = f.text(QLatin1String("NUM_DEAL"));
    d.REG_NUMBER = f.text(QLatin1String("REG_NUMBER"));
    d.NAME_GOOD = f.text(QLatin1String("NAME_GOOD"));
    d.STANDART = f.text(QLatin1String("STANDART"));
    d.LOCATION = f.text(QLatin1String("LOCATION"));
    d.LOT_VALUE = f.text(QLatin1String("LOT_VALUE"));
    d.NAME_ED_IZM = f.text(QLatin1String("NAME_ED_IZM"));
    d.COMBINED_LOT = f.text(QLatin1String("COMBINED_LOT"));
    d.VALUTA = f.text(QLatin1String("VALUTA"));
    d.PRICE = f.text(QLatin1String("PRICE"));
    d.ACT = f.text(QLatin1String("ACT"));
    d.SUM_ACT = f.text(QLatin1String("SUM_ACT"));
    d.SUM_DEAL = f.text(QLatin1String("SUM_DEAL"));
    d.USL_OPL = f.text(QLatin1String("USL_OPL"));
    d.DELIVERY_PERIOD = f.text(QLatin1String("DELIVERY_PERIOD"));
    d.ADD_INFORMATION = f.text(QLatin1String("ADD_INFORMATION"));
    d.NAME_FINANCE = f.text(QLatin1String("NAME_FINANCE"));
    return d;
}

// Checks the price (only when printsPrice holds), the VAT sum (only when ACT is a number) and the
// total (always), in that order. It returns a message for the first one that is not a number: "not
// sent" when its text is blank, otherwise the bad text quoted. For example, a non-numeric ACT
// skips SUM_ACT entirely. The result is empty when every printed amount parses.
QString unprintableAmount(const DealParams &deal)
{
    const struct
    {
        bool printed;
        // A reference to the deal's own field, valid while the array lives inside this call.
        const QString &value;
        QString column;
    } amounts[] = {{printsPrice(deal), deal.PRICE, QStringLiteral("Цена (без НДС)")},
                   {isNumber(deal.ACT), deal.SUM_ACT, QStringLiteral("Сумма НДС")},
                   {true, deal.SUM_DEAL, QStringLiteral("Стоимость (с учётом НДС)")}};
    // A legal document must not show 0.00 where the exchange sent no amount.
    for (const auto &a : amounts) {
        if (!a.printed || isNumber(a.value))
            continue;
        const QString head = QStringLiteral("Информация по сделке №%1 не сформирована: ").arg(deal.NUM_DEAL);
        if (a.value.trimmed().isEmpty())
            return head + QStringLiteral("биржа не передала «%1».").arg(a.column);
        return head + QStringLiteral("«%1» от биржи не число: «%2».").arg(a.column, a.value);
    }
    return QString();
}

workbook::Workbook buildDealWorkbook(const DealDocumentData &data, int sessionId, const QDate &today)
{
    using workbook::HAlign;
    using workbook::VAlign;
    const DealFirms &firms = data.firms;
    const DealParams &deal = data.deal;

    // The workbook takes the deal number as its name.
    workbook::Workbook book(deal.NUM_DEAL);
    workbook::PageSetup page;
    page.landscape = true;
    // Landscape at 83 % scale with three copies; the bottom margin is a tenth of the others.
    page.scalePercent = 83;
    page.copies = 3;
    page.leftInches = 0.4;
    page.topInches = 0.4;
    page.rightInches = 0.4;
    page.bottomInches = 0.04;
    book.setPageSetup(page);
    for (int c = 0; c < int(std::size(ColumnWidths)); ++c)
        book.setColumnWidth(c, ColumnWidths[c]);

    // Style indices come from addStyle. S1 and S7 are bold 10-point titles, without and with
    // borders. S2 is 7-point bordered labels, and S5 is 7-point legal text aligned top-left. S4 is
    // 9-point bordered cells, S6 is 9-point notes aligned top-left, and S8 is a 9-point centred
    // line without borders.
    const int S1 = book.addStyle(serif(10, true, HAlign::Centre, VAlign::Centre, false));
    const int S7 = book.addStyle(serif(10, true, HAlign::Centre, VAlign::Centre, true));
    const int S2 = book.addStyle(serif(7, false, HAlign::Centre, VAlign::Centre, true));
    const int S5 = book.addStyle(serif(7, false, HAlign::Left, VAlign::Top, false));
    const int S4 = book.addStyle(serif(9, false, HAlign::Centre, VAlign::Centre, true));
    const int S6 = book.addStyle(serif(9, false, HAlign::Left, VAlign::Top, false));
    const int S8 = book.addStyle(serif(9, false, HAlign::Centre, VAlign::Centre, false));

    Sheet sheet(book);
    sheet.merged(2, 1, 10, QStringLiteral("Открытое акционерное общество \"Эльвобиржа\""), S1);
    sheet.merged(4, 1, 10, QStringLiteral("ИНФОРМАЦИЯ О СОВЕРШЕННОЙ БИРЖЕВОЙ СДЕЛКЕ"), S1);
    sheet.merged(6, 1, 2, QStringLiteral("Лесоматериалы"), S7);
    sheet.merged(6, 3, 4, QStringLiteral("Торговая сессия №") + QString::number(sessionId), S7);
    sheet.merged(6, 5, 6, today.toString(QStringLiteral("dd.MM.yyyy")), S7);
    // The abbreviation is a Cyrillic О followed by the Latin A and O, as on the exchange's forms.
    sheet.merged(8, 1, 8,
                 QStringLiteral("На биржевых торгах в ОAO \"Эльвобиржа\" совершена следующая сделка:"), S8);

    // Seven rows land on sheet rows 9 to 15. The first has a null label, so column 1 of the
    // caption row is left unwritten; isNull, not isEmpty, tells it apart.
    const struct
    {
        QString label;
        QString seller;
        QString buyer;
    } parties[] = {
        {QString(), QStringLiteral("Продавец"), QStringLiteral("Покупатель")},
        {QStringLiteral("Рег. номер участника"), firms.seller.regNumber + QLatin1Char(' '),
         firms.buyer.regNumber + QLatin1Char(' ')},
        {QStringLiteral("Сведения об участнике биржевой торговли"), firms.seller.participant,
         firms.buyer.participant},
        {QStringLiteral("Регистр. номер клиента"), clientNumber(firms.sellerClient, firms.seller),
         clientNumber(firms.buyerClient, firms.buyer)},
        {QStringLiteral("Сведения о клиенте, в интересах которого совершена сделка"),
         clientName(firms.sellerClient, firms.seller), clientName(firms.buyerClient, firms.buyer)},
        {QStringLiteral("Сведения о структурном подразделении"), firms.sellerSubdivision,
         firms.buyerSubdivision},
        {QStringLiteral("Трейдер (Ф.И.О.), регистрационный номер"), traderText(data.traders.seller),
         traderText(data.traders.buyer)},
    };
    int row = 9;
    for (const auto &p : parties) {
        // An empty but non-null label would still be written with the label style.
        if (!p.label.isNull())
            sheet.text(row, 1, p.label, S2);
        sheet.merged(row, 2, 5, p.seller, S4);
        sheet.merged(row, 6, 10, p.buyer, S4);
        ++row;
    }

    const QString headers[] = {QStringLiteral("Регистрационный номер сделки (xx/dddddddd-nnn)"),
                               QStringLiteral("Наименование товара, код ТН ВЭД ТС"),
                               QStringLiteral("Соответствие качества товара стандартам и другим документам"),
                               QStringLiteral("Местонахождение товара"),
                               QStringLiteral("Количество товара"),
                               QStringLiteral("Цена (без НДС)"),
                               QStringLiteral("Ставка НДС"),
                               QStringLiteral("Сумма НДС"),
                               QStringLiteral("Стоимость (с учётом НДС)"),
                               QStringLiteral("Условия поставки")};
    // One test decides two cells: a numeric ACT prints as the rate with "%" plus a VAT amount,
    // while any other ACT prints as sent with "-" for the amount.
    const bool vatIsNumber = isNumber(deal.ACT);
    const QString values[] = {deal.REG_NUMBER,
                              deal.NAME_GOOD,
                              deal.STANDART,
                              deal.LOCATION,
                              deal.LOT_VALUE + QLatin1Char(' ') + deal.NAME_ED_IZM,
                              printsPrice(deal) ? amount(deal.PRICE, deal.VALUTA) : QStringLiteral("-"),
                              vatIsNumber ? deal.ACT + QLatin1Char('%') : deal.ACT,
                              vatIsNumber ? amount(deal.SUM_ACT, deal.VALUTA) : QStringLiteral("-"),
                              amount(deal.SUM_DEAL, deal.VALUTA),
                              QStringLiteral("-")};
    // Ten columns: headers on row 17 and values on row 18, both with the bordered 9-point style.
    for (int c = 0; c < 10; ++c) {
        sheet.text(17, c + 1, headers[c], S4);
        sheet.text(18, c + 1, values[c], S4);
    }

    sheet.merged(19, 1, 10, QStringLiteral("Условия оплаты: ") + deal.USL_OPL, S6);
    sheet.merged(20, 1, 10, QStringLiteral("Срок поставки : ") + deal.DELIVERY_PERIOD, S6);
    // Rows 21 and 22 merge across column 11 as well, while the rows around them stop at column 10.
    sheet.merged(21, 1, 11, QStringLiteral("Дополнительные условия : ") + deal.ADD_INFORMATION, S6);
    sheet.merged(22, 1, 11, QStringLiteral("Источник финансирования : ") + deal.NAME_FINANCE, S6);
    // The legal text depends on whether the seller's and buyer's participant names differ. Equal
    // names get the longer text about a purchase demand record.
    if (firms.seller.participant != firms.buyer.participant) {
        sheet.merged(
            23, 1, 10,
            QStringLiteral(
                "Совершенная биржевая сделка оформляется биржевым договором. Условия, содержащиеся в "
                "биржевом договоре, должны соответствовать  существу совершенной биржевой сделки. "),
            S5);
    } else {
        sheet.merged(
            23, 1, 10,
            QStringLiteral(
                "Настоящий лист учета заявки на покупку участника биржевой торговли, соответствующая "
                "заявка на продажу которого зафиксирована торговой системой в качестве лидирующей, "
                "является основанием для заключения биржевого договора на условиях, указанных в данном "
                "листе по форме,предусмотренной Правилами биржевой торговли в ОAO \"Эльвобиржа\", а "
                "также для совершения иных действий, предусмотренных Правилами"),
            S5);
    }
    sheet.merged(
        25, 1, 10,
        QStringLiteral("xx-код секции; dddddddd-дата торгов, nnn-порядковый номер регистрации сделки"), S6);

    // Shifts the 1-based constants to 0-based rows before fitting, once all text is in place.
    book.fitRowHeights(FirstFittedRow - 1, LastFittedRow - 1, FitFactor);
    return book;
}

// The date is written year, then day, then month, followed by a fixed section suffix, under
// documentsRoot.
QString dealDocumentsFolder(const QString &documentsRoot, const QDate &today)
{
    return QDir(documentsRoot)
        .filePath(today.toString(QStringLiteral("yyyy.dd.MM")) +
                  QStringLiteral("_Лесоматериалы (лес на корню)"));
}

// Replaces each character forbidden in Windows file names, and each control character below 0x20,
// with an underscore. For example, "12/345" becomes "12_345.xls".
QString dealDocumentFileName(const DealParams &deal)
{
    QString name = deal.NUM_DEAL;
    for (QChar &c : name) {
        if (QStringLiteral("\\/:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    }
    return name + QStringLiteral(".xls");
}

// mkpath also succeeds when the folder already exists. Each failure fills *error only when error
// is non-null, uses native separators in the path, and returns false at once.
bool saveDealDocument(const workbook::Workbook &book, const QString &folder, const QString &fileName,
                      QString *error)
{
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Не удалось создать папку \"%1\"").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    const QString path = QDir(folder).filePath(fileName);
    QString reason;
    // The workbook's own reason is appended after the file path.
    if (!book.save(path, &reason)) {
        if (error)
            *error = QStringLiteral("Не удалось записать файл \"%1\": %2")
                         .arg(QDir::toNativeSeparators(path), reason);
        return false;
    }
    return true;
}

} // namespace dealdocs
