#pragma once

#include "SessionSummary.h"

#include <QChartView>
#include <QWidget>

namespace QtCharts {
class QBarSet;
class QBarCategoryAxis;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
} // namespace QtCharts
class QLabel;
class QStackedWidget;

namespace historyui {

// A chart of the overview: its title, axes and labels take the window's colours.
class OverviewChart : public QtCharts::QChartView
{
    Q_OBJECT
public:
    // Bars of one set over named categories, or counts per minute over exchange time.
    enum Kind { Bars, Minutes };
    explicit OverviewChart(Kind kind, QWidget *parent = nullptr);

    // Counts get whole ticks; money gets two decimals on the bars.
    void setBars(const QString &title, const QStringList &categories, const QList<qreal> &values,
                 bool money = false);
    void setMinutes(const QString &title, const QList<history::SessionSummary::MinuteCount> &minutes);

    // What is drawn: the bars of a Bars chart (lying, from the bottom up: the set and the axis hold
    // them in reverse of setBars), the line of a Minutes chart; the other is null.
    QtCharts::QBarSet *bars = nullptr;
    QtCharts::QLineSeries *line = nullptr;
    QtCharts::QBarCategoryAxis *categories = nullptr;

protected:
    void changeEvent(QEvent *event) override;

private:
    void setValueRange(qreal highest, bool money);
    void followPalette();
    void followFont();

    QtCharts::QDateTimeAxis *m_time = nullptr;
    QtCharts::QValueAxis *m_values;
};

// The session at a glance: the trader's lots, money, bids and deals, or the broker's view of the
// market. The owner builds the summary from the store and calls setSummary again to refresh.
class SessionOverview : public QWidget
{
    Q_OBJECT
public:
    explicit SessionOverview(QWidget *parent = nullptr);

    void setSummary(const history::SessionSummary &summary, bool broker);
    const history::SessionSummary &summary() const { return m_summary; }
    bool isBroker() const { return m_broker; }

    // The trader's charts.
    OverviewChart *chLots;
    OverviewChart *chMoney;
    OverviewChart *chBidsPerPeriod;
    OverviewChart *chDeals;
    // The broker's charts.
    OverviewChart *chBidsPerMinute;
    OverviewChart *chLotsWithBids;
    OverviewChart *chDealsOverTime;
    QLabel *lblOverviewTotals;

private:
    history::SessionSummary m_summary;
    bool m_broker = false;
    QStackedWidget *m_pages;
};

// The caption of a period type; "до начала периодов" for bids made before any period was seen.
QString periodCaption(int type);

} // namespace historyui
