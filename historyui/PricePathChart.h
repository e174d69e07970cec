#pragma once

#include "PricePath.h"

#include <QChartView>

namespace QtCharts {
class QLineSeries;
class QScatterSeries;
class QDateTimeAxis;
class QValueAxis;
} // namespace QtCharts
class QLabel;
class QPushButton;

namespace historyui {

// A lot's cost over exchange time as a step line, the own bids on it (taken and refused), the
// periods' boundaries and the start cost. Hovering the line tells the time, the cost and who led.
class PricePathChart : public QtCharts::QChartView
{
    Q_OBJECT
public:
    explicit PricePathChart(QWidget *parent = nullptr);

    void setPath(const history::PricePath &path, const QString &title);
    const history::PricePath &path() const { return m_path; }

    // The tooltip for a point of the chart (in the series' coordinates).
    QString hoverText(const QPointF &value) const;

    // What is drawn, for the tests and the tooltip: the steps, the own bids, the start line and one
    // series per period boundary.
    QtCharts::QLineSeries *pricePath;
    QtCharts::QScatterSeries *ownAccepted;
    QtCharts::QScatterSeries *ownRefused;
    QtCharts::QLineSeries *startLine;
    QList<QtCharts::QLineSeries *> periodLines;
    // Says when the lot was seen only from the middle of its history, or that nothing is known yet.
    QLabel *lblPathNote;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void followPalette();
    void placeNote();

    history::PricePath m_path;
    QtCharts::QDateTimeAxis *m_time;
    QtCharts::QValueAxis *m_cost;
};

// The chart in a window of its own, with the save and print buttons.
class PricePathWindow : public QWidget
{
    Q_OBJECT
public:
    explicit PricePathWindow(QWidget *parent = nullptr);
    PricePathChart *chPricePathBig;
    QPushButton *btnClosePricePath;
};

} // namespace historyui
