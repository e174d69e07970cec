/*
 * Shows a SessionSummary in its own window as small charts on one of two pages. The trader's page
 * has lots, money, own bids by period and own deals as horizontal bars. The broker's page has bids
 * per minute, lots with and without bids, and deals as a running total. OverviewChart is one chart
 * of either kind: bars on a category axis, or a line on a time axis. Both kinds share a value axis
 * whose range and tick step setValueRange picks. setSummary selects the page by the broker flag,
 * fills only that page's charts and writes the matching totals line. Palette and font changes are
 * reapplied to every chart element.
 */
#include "SessionOverview.h"

#include "ChartExport.h"
#include "ProtocolCodes.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QEvent>
#include <QGridLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

using namespace QtCharts;

namespace historyui {

namespace {

constexpr qint64 MinuteMs = 60000;

qint64 floorTo(qint64 ms, qint64 step)
{
    // Same rounding as in the history: floorTo(125000, 60000) is 120000 and floorTo(-1, 60000) is
    // -60000.
    return (ms >= 0 ? ms / step : (ms - step + 1) / step) * step;
}

QString moneyText(double value)
{
    return QLocale(QLocale::Russian).toString(value, 'f', 2);
}

// A step of 1, 2 or 5 times a power of ten that cuts the range into at most five parts.
qreal niceStep(qreal highest)
{
    // For example, 12 gives a rough step of 2.4 and a step of 5, and 37 gives a rough step of 7.4
    // and a step of 10. Callers always pass at least 1, so the logarithm is defined.
    const qreal rough = highest / 5;
    const qreal power = std::pow(10.0, std::floor(std::log10(rough)));
    for (qreal m : {1.0, 2.0, 5.0}) {
        if (m * power >= rough)
            return m * power;
    }
    return 10 * power;
}

// A chart with the save and print buttons under it.
QWidget *withButtons(OverviewChart *chart, const QString &baseName, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // The chart is moved into the returned box, and the box is what goes into the grid.
    chart->setParent(box);
    layout->addWidget(chart, 1);
    layout->addWidget(new ChartButtons(chart, baseName, box));
    return box;
}

} // namespace

QString periodCaption(int type)
{
    namespace period = protocol::period;
    switch (type) {
    // 0 is the key the summary gives to bids made before any period was seen.
    case 0:
        return QStringLiteral("До начала периодов");
    case period::Correction:
        return QStringLiteral("Корректировка");
    case period::Bidding:
        return QStringLiteral("Торги");
    case period::SellerReview:
        return QStringLiteral("Просмотр заявок");
    case period::FinalBidding:
        return QStringLiteral("Повторные торги");
    }
    // Period codes not listed above are shown by their number.
    return QStringLiteral("Период %1").arg(type);
}

OverviewChart::OverviewChart(Kind kind, QWidget *parent) : QChartView(parent), m_values(new QValueAxis)
{
    setRenderHint(QPainter::Antialiasing);
    setMinimumSize(320, 220);
    QChart *c = chart();
    c->legend()->hide();
    c->setMargins(QMargins(4, 4, 4, 4));
    QAbstractSeries *series;
    // Bars builds a category axis and a bar set; any other kind builds a line on a time axis.
    if (kind == Bars) {
        // Lying bars: the names stand whole on the left, where a row of columns would cut them.
        bars = new QBarSet(QString());
        auto *barSeries = new QHorizontalBarSeries;
        barSeries->append(bars);
        barSeries->setLabelsVisible(true);
        barSeries->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
        // Allows up to 12 significant digits in bar labels, so large sums are not rounded in the
        // label.
        barSeries->setLabelsPrecision(12);
        series = barSeries;
        categories = new QBarCategoryAxis;
        c->addSeries(series);
        c->addAxis(categories, Qt::AlignLeft);
        c->addAxis(m_values, Qt::AlignBottom);
        series->attachAxis(categories);
    } else {
        line = new QLineSeries;
        line->setPointsVisible(true);
        series = line;
        m_time = new QDateTimeAxis;
        m_time->setFormat(QStringLiteral("HH:mm"));
        m_time->setTitleText(QStringLiteral("Время биржи"));
        c->addSeries(series);
        c->addAxis(m_time, Qt::AlignBottom);
        c->addAxis(m_values, Qt::AlignLeft);
        series->attachAxis(m_time);
    }
    series->attachAxis(m_values);
    // Dynamic ticks anchored at 0 put a tick on every multiple of the interval that setValueRange
    // chooses.
    m_values->setTickType(QValueAxis::TicksDynamic);
    m_values->setTickAnchor(0);
    followPalette();
    followFont();
    // Starts with the empty range, so the axis is set even before any data comes in.
    setValueRange(0, false);
}

void OverviewChart::setBars(const QString &title, const QStringList &names, const QList<qreal> &values,
                            bool money)
{
    // setBars needs a chart built as Bars, and the names and values must pair up one to one.
    Q_ASSERT(bars && names.size() == values.size());
    chart()->setTitle(title);
    // Lying bars are drawn from the bottom up: the set and the axis hold them in reverse, so the
    // first reads on top.
    QStringList upNames;
    QList<qreal> upValues;
    // For example, A, B, C are stored as C, B, A, so A is drawn at the top.
    for (int i = names.size() - 1; i >= 0; --i) {
        upNames << names.at(i);
        upValues << values.at(i);
    }
    // Old values are removed before the new ones go in; otherwise the set would keep both.
    bars->remove(0, bars->count());
    bars->append(upValues);
    categories->setCategories(upNames);
    // No values give the range for 0.
    setValueRange(values.isEmpty() ? 0 : *std::max_element(values.cbegin(), values.cend()), money);
}

void OverviewChart::setMinutes(const QString &title,
                               const QList<history::SessionSummary::MinuteCount> &minutes)
{
    Q_ASSERT(line);
    chart()->setTitle(title);
    QList<QPointF> points;
    int highest = 0;
    for (const history::SessionSummary::MinuteCount &m : minutes) {
        points << QPointF(m.minuteMs, m.count);
        highest = std::max(highest, m.count);
    }
    line->replace(points);
    // Ticks on whole minutes, a minute or more of room on either side so no point is cut off.
    qint64 from = 0, to = MinuteMs, step = MinuteMs;
    if (!minutes.isEmpty()) {
        // Tries ever wider steps until the padded span has at most 10 ticks. For example,
        // 10:00..10:25 needs 27 one-minute steps and 14 two-minute steps, then 9:55..10:30 in
        // five-minute steps gives 7 and stops. If even a day's step is too narrow, the last values
        // are kept.
        for (qint64 m : {1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720, 1440}) {
            step = m * MinuteMs;
            from = floorTo(minutes.first().minuteMs - MinuteMs, step);
            to = floorTo(minutes.last().minuteMs + MinuteMs + step - 1, step);
            if ((to - from) / step <= 10)
                break;
        }
    }
    // The history keeps the exchange's local time: shown as it is kept.
    m_time->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    // One tick per step, both ends included.
    m_time->setTickCount(int((to - from) / step) + 1);
    if (minutes.isEmpty())
        chart()->setTitle(QStringLiteral("%1 — данных нет").arg(title));
    setValueRange(highest, false);
}

void OverviewChart::setValueRange(qreal highest, bool money)
{
    // Room above the highest bar for its label; counts step by whole numbers.
    const qreal top = std::max(highest * 1.12, money ? 10.0 : highest + 1);
    const qreal step = money ? niceStep(top) : std::max<qreal>(1, std::ceil(niceStep(top)));
    // Never a wide range with a narrow step, not even between the two calls: the axis would make an
    // item for every step of it.
    m_values->setTickInterval(std::max(step, m_values->tickInterval()));
    // The top is rounded up to a whole number of steps, so the last tick sits on the axis's end.
    m_values->setRange(0, std::ceil(top / step) * step);
    m_values->setTickInterval(step);
    // Labels show whole numbers, money included.
    m_values->setLabelFormat(QStringLiteral("%.0f"));
}

void OverviewChart::changeEvent(QEvent *event)
{
    QChartView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        followPalette();
    else if (event->type() == QEvent::FontChange)
        followFont();
}

void OverviewChart::followFont()
{
    // The window's font: the charts' own is larger and cuts the names of the bars.
    const QFont text = font();
    // The title and axis titles use a bold copy of the same font.
    QFont bold = text;
    bold.setBold(true);
    chart()->setTitleFont(bold);
    // All axes of the chart are covered, whichever kind it is.
    for (QAbstractAxis *axis : chart()->axes()) {
        axis->setLabelsFont(text);
        axis->setTitleFont(bold);
    }
    // Bar labels follow the font too; a line chart has no labels to set.
    if (bars)
        bars->setLabelFont(text);
}

void OverviewChart::followPalette()
{
    // As the price chart: the window's colours, so a dark desktop gets dark charts.
    const QPalette p = palette();
    QChart *c = chart();
    c->setBackgroundBrush(p.brush(QPalette::Base));
    c->setTitleBrush(p.brush(QPalette::Text));
    for (QAbstractAxis *axis : c->axes()) {
        axis->setLabelsColor(p.color(QPalette::Text));
        axis->setTitleBrush(p.brush(QPalette::Text));
        axis->setGridLineColor(p.color(QPalette::Midlight));
        // The axis lines take the Mid colour, slightly softer than the grid.
        axis->setLinePenColor(p.color(QPalette::Mid));
    }
    if (bars) {
        bars->setColor(p.color(QPalette::Highlight));
        bars->setBorderColor(p.color(QPalette::Highlight));
        bars->setLabelColor(p.color(QPalette::Text));
    }
    if (line) {
        QPen pen(p.color(QPalette::Highlight));
        pen.setWidthF(2);
        line->setPen(pen);
        // The line's colour is set as well as the pen, so the visible points match the line.
        line->setColor(p.color(QPalette::Highlight));
    }
    setBackgroundBrush(p.brush(QPalette::Window));
}

SessionOverview::SessionOverview(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fmSessionOverview"));
    setWindowTitle(QStringLiteral("Обзор сессии"));
    // Charts are made without a parent; withButtons later places each one in its box.
    auto chart = [](OverviewChart::Kind kind, const char *name) {
        auto *c = new OverviewChart(kind);
        c->setObjectName(QLatin1String(name));
        return c;
    };
    chLots = chart(OverviewChart::Bars, "chLots");
    chMoney = chart(OverviewChart::Bars, "chMoney");
    chBidsPerPeriod = chart(OverviewChart::Bars, "chBidsPerPeriod");
    chDeals = chart(OverviewChart::Bars, "chDeals");
    chBidsPerMinute = chart(OverviewChart::Minutes, "chBidsPerMinute");
    chLotsWithBids = chart(OverviewChart::Bars, "chLotsWithBids");
    chDealsOverTime = chart(OverviewChart::Minutes, "chDealsOverTime");

    auto *trader = new QWidget;
    auto *traderGrid = new QGridLayout(trader);
    traderGrid->setContentsMargins(0, 0, 0, 0);
    traderGrid->addWidget(withButtons(chLots, QStringLiteral("session-lots"), trader), 0, 0);
    traderGrid->addWidget(withButtons(chMoney, QStringLiteral("session-money"), trader), 0, 1);
    traderGrid->addWidget(withButtons(chBidsPerPeriod, QStringLiteral("session-bids-per-period"), trader), 1,
                          0);
    traderGrid->addWidget(withButtons(chDeals, QStringLiteral("session-deals"), trader), 1, 1);

    auto *broker = new QWidget;
    auto *brokerGrid = new QGridLayout(broker);
    brokerGrid->setContentsMargins(0, 0, 0, 0);
    // The bids-per-minute chart spans both columns of the broker page's top row.
    brokerGrid->addWidget(withButtons(chBidsPerMinute, QStringLiteral("session-bids-per-minute"), broker), 0,
                          0, 1, 2);
    brokerGrid->addWidget(withButtons(chLotsWithBids, QStringLiteral("session-lots-with-bids"), broker), 1,
                          0);
    brokerGrid->addWidget(withButtons(chDealsOverTime, QStringLiteral("session-deals-over-time"), broker), 1,
                          1);

    // Index 0 is the trader page and index 1 the broker page, as setSummary expects.
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(trader);
    m_pages->addWidget(broker);
    lblOverviewTotals = new QLabel(this);
    lblOverviewTotals->setObjectName(QStringLiteral("lblOverviewTotals"));
    lblOverviewTotals->setTextFormat(Qt::PlainText);
    lblOverviewTotals->setWordWrap(true);
    lblOverviewTotals->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblOverviewTotals);
    layout->addWidget(m_pages, 1);
    resize(1100, 780);
    // Opens on the trader page with an empty summary: zero lots and an unknown deposit.
    setSummary({}, false);
}

void SessionOverview::setSummary(const history::SessionSummary &s, bool broker)
{
    m_summary = s;
    m_broker = broker;
    m_pages->setCurrentIndex(broker ? 1 : 0);
    if (broker) {
        // Only the broker charts are refreshed here; the trader charts keep whatever they showed
        // before.
        chBidsPerMinute->setMinutes(QStringLiteral("Ставки по минутам"), s.bidsPerMinute);
        chLotsWithBids->setBars(QStringLiteral("Лоты со ставками и без"),
                                {QStringLiteral("Со ставками"), QStringLiteral("Без ставок")},
                                {qreal(s.lotsWithBids), qreal(s.lotsWithoutBids)});
        chDealsOverTime->setMinutes(QStringLiteral("Сделки нарастающим итогом"), s.dealsOverTime);
        // The running total's last entry is the number of deals, or 0 when there were none.
        const int deals = s.dealsOverTime.isEmpty() ? 0 : s.dealsOverTime.last().count;
        lblOverviewTotals->setText(
            QStringLiteral("Ставок при мне: %1 · Лотов со ставками: %2 · Без ставок: %3 · Сделок: %4")
                .arg(s.totalBids())
                .arg(s.lotsWithBids)
                .arg(s.lotsWithoutBids)
                .arg(deals));
        return;
    }

    chLots->setBars(QStringLiteral("Лоты"),
                    {QStringLiteral("Лидирую"), QStringLiteral("Проиграно"), QStringLiteral("Выиграно")},
                    {qreal(s.leadingLots.size()), qreal(s.lostLots.size()), qreal(s.wonLots.size())});

    const QString depositText = s.freeDeposit ? moneyText(*s.freeDeposit) : QStringLiteral("не известен");
    // With no known deposit, only the committed bar is drawn, and the title says why.
    if (s.freeDeposit)
        chMoney->setBars(QStringLiteral("Деньги"),
                         {QStringLiteral("Лидирующие заявки"), QStringLiteral("Свободный депозит")},
                         {s.committed, *s.freeDeposit}, true);
    else
        chMoney->setBars(QStringLiteral("Деньги (свободный депозит не известен)"),
                         {QStringLiteral("Лидирующие заявки")}, {s.committed}, true);

    QStringList periods;
    QList<qreal> bids;
    // QMap walks its keys in ascending order, so type 0 comes first and the periods follow by
    // code.
    for (auto i = s.bidsPerPeriod.cbegin(); i != s.bidsPerPeriod.cend(); ++i) {
        periods << periodCaption(i.key());
        bids << i.value();
    }
    chBidsPerPeriod->setBars(QStringLiteral("Мои ставки по периодам"), periods, bids);

    QStringList deals;
    QList<qreal> sums;
    QStringList currencies;
    for (const history::SessionSummary::Deal &d : s.ownDeals) {
        QString name = QStringLiteral("Лот %1").arg(d.lot);
        // The axis keeps one bar per name: a second deal on a lot is told by its number.
        if (deals.contains(name))
            name = QStringLiteral("Лот %1 (сделка %2)").arg(d.lot).arg(d.dealId);
        deals << name;
        sums << d.sum;
        // Currencies are collected in the order of their first deal.
        if (!currencies.contains(d.currency))
            currencies << d.currency;
    }
    // Sums in different currencies are not added together: one total per currency.
    QStringList totals;
    // For example, sums of 100 and 25 in one currency and 50 in another give two totals, 125,00
    // and 50,00, joined by " + ". A deal with no currency shows only its number.
    for (const QString &currency : currencies) {
        double sum = 0;
        for (const history::SessionSummary::Deal &d : s.ownDeals)
            sum += d.currency == currency ? d.sum : 0;
        totals << (currency.isEmpty() ? moneyText(sum) : moneyText(sum) + QLatin1Char(' ') + currency);
    }
    // No deals give a total of 0,00.
    const QString total = totals.isEmpty() ? moneyText(0) : totals.join(QStringLiteral(" + "));
    // The bars follow the order of ownDeals, which summaryOf sorts with the largest sum first.
    chDeals->setBars(QStringLiteral("Мои сделки по сумме · итого %1").arg(total), deals, sums, true);

    lblOverviewTotals->setText(
        QStringLiteral(
            "Лидирую: %1 · Проиграно: %2 · Выиграно: %3 · В лидирующих заявках: %4 · Свободный депозит: %5")
            .arg(s.leadingLots.size())
            .arg(s.lostLots.size())
            .arg(s.wonLots.size())
            .arg(moneyText(s.committed), depositText));
}

} // namespace historyui
