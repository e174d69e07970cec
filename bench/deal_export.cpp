// Writing the deal information workbooks of a page of 30 deals against the local exchange: the
// three reads per deal, the workbook and the file, as the deals tab's export does it.
#include "ExchangeHost.h"
#include "Market.h"
#include "MessageBox.h"
#include "ReferenceLists.h"
#include "TradingServer.h"
#include "TradingState.h"
#include "UDealsList.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int deals = quick ? 3 : 30;
    const int rounds = quick ? 1 : 5;
    ui::MessageBox::setTestMode(true);

    ExchangeHost host;
    if (!host.started()) {
        std::fprintf(stderr, "exchange did not start: %s\n", qPrintable(host.error()));
        return 1;
    }
    // buyer1 bids the start price on the first lots of session 12; the lots are closed into deals.
    QList<dealexport::DealRow> rows;
    host.run([&](ExchangeServer &s) {
        Market &m = s.market();
        int bids = 0;
        for (Lot &lot : m.lots.items) {
            // Skips lots of other sessions, closed lots and lots that already hold a bid, and
            // stops bidding once deals bids are placed.
            if (bids == deals || lot.sessionId != 12 || lot.closed || !lot.bids.isEmpty())
                continue;
            BuyDemand bid;
            // Bid ids run from 50000 upward, one per bid.
            bid.id = 50000 + bids++;
            bid.traderId = 3;
            bid.firmId = 4;
            bid.clientId = 42;
            bid.branchId = 421;
            bid.financeId = 1;
            bid.placedAt = m.clock.now();
            // One price and one volume per goods line: the lot's current price for that line and
            // its full volume.
            for (int g = 0; g < lot.goods.size(); ++g) {
                bid.prices << lot.current.prices.value(g);
                bid.volumes << lot.goods[g].volume;
            }
            lot.bids = {bid};
        }
        // Only deals with an id above zero are kept, and the list stops growing at deals rows.
        for (const DealCandidate &c : closeLotsForDeals(m, 12, true)) {
            const int id = createDeal(m, c);
            if (id > 0 && rows.size() < deals)
                rows.append({id, 1});
        }
    });
    // Fewer rows than wanted means too few open, unbid lots in session 12 or a deal that was not
    // created.
    if (rows.size() != deals) {
        std::fprintf(stderr, "made %d deals, wanted %d\n", int(rows.size()), deals);
        return 1;
    }

    TradingState &st = TradingState::instance();
    // The session key comes from a session the market opens for the broker account.
    host.run([&](ExchangeServer &s) {
        st.SessionKey = s.market().openSession(s.market().accounts.byLogin(QStringLiteral("broker"))->id);
    });
    st.Role = 4;
    st.SectionId = 2;
    st.SessionId = 12;
    TradingServer &server = TradingServer::instance();
    server.setBasePath(host.tradingBasePath());
    // The export needs the currency list loaded first, so a failed load ends the run with 1.
    if (!referencelists::GetCurrencyList(nullptr, server)) {
        std::fprintf(stderr, "no currencies\n");
        return 1;
    }

    // The workbooks go under a temporary directory, removed with it at exit.
    QTemporaryDir dir;
    dealexport::Options options;
    options.documentsRoot = dir.path();
    std::vector<double> times;
    dealexport::Result result;
    // Every round exports the same rows; the sizes below come from the last round's files.
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        result = dealexport::exportDealDocuments(server, st, rows, options);
        times.push_back(t.nsecsElapsed() / 1e6);
        if (result.outcome != dealexport::Outcome::Saved || result.files.size() != deals) {
            std::fprintf(stderr, "export failed: %s\n", qPrintable(result.message));
            return 1;
        }
    }
    // Sorted so that the middle element is the median: with 5 rounds, index 2.
    std::sort(times.begin(), times.end());
    // A smallest of -1 marks that no file has been seen yet.
    qint64 smallest = -1, largest = 0;
    for (const QString &f : result.files) {
        const qint64 size = QFileInfo(f).size();
        smallest = smallest < 0 ? size : std::min(smallest, size);
        largest = std::max(largest, size);
    }
    // The time a deal is the median divided by the deal count, e.g. 60 ms over 30 deals prints
    // 2.00 ms.
    std::printf("%d deals: median %.1f ms of %d rounds (%.2f ms a deal), files %lld to %lld bytes\n", deals,
                times[times.size() / 2], rounds, times[times.size() / 2] / deals, smallest, largest);
    return 0;
}
