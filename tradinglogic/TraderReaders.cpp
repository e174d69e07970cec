#include "TraderReaders.h"

#include "RequestText.h"
#include "ResponseText.h"

namespace readers {

QString tradersRequest(int sectionId, int sessionId, int firstRow, int pageSize)
{
    return protocol::RequestWriter()
        .add(QLatin1String("ID_SECTION"), sectionId)
        .add(QLatin1String("ID_SESSION"), sessionId)
        .add(QLatin1String("CUR_TRADER"), firstRow)
        .add(QLatin1String("COUNT_TRADERS"), pageSize)
        .endRow();
}

TradersPage tradersPageOf(const QString &response, int allCount, int findCount)
{
    const protocol::ResponseText rows = protocol::ResponseText::rows(response);
    TradersPage page;
    page.allCount = allCount;
    // FindCount says how many rows the page has; a short response leaves the rest blank. A page
    // never has more rows than the grids keep, whatever the count says.
    const int count = qBound(0, findCount, MaxPageRows);
    for (int i = 0; i < count; ++i) {
        const protocol::ResponseRow row = rows.row(i);
        page.rows.append({row.text(QLatin1String("CURRENT_NAME")), row.text(QLatin1String("NAME_SH")),
                          row.text(QLatin1String("FIO"))});
    }
    return page;
}

} // namespace readers
