#pragma once

#include <QString>
#include <QWidget>

class QPrinter;
class QPushButton;
namespace QtCharts {
class QChartView;
}

// Saving and printing a chart as it is drawn: in the window's palette, at the screen's pixel ratio.
namespace historyui {

// Returns an empty text when saved, else what went wrong.
QString savePng(QtCharts::QChartView *view, const QString &path);
QString savePdf(QtCharts::QChartView *view, const QString &path);
// Draws the chart on the printer's page, scaled to fit it.
void printChart(QtCharts::QChartView *view, QPrinter &printer);

// "PNG…", "PDF…", "Печать…" under a chart. The file names are asked through ui::FileChooser and
// every outcome is said through the message box service.
class ChartButtons : public QWidget
{
    Q_OBJECT
public:
    ChartButtons(QtCharts::QChartView *view, QString baseName, QWidget *parent = nullptr);

    QPushButton *btnSavePng;
    QPushButton *btnSavePdf;
    QPushButton *btnPrint;

private:
    void save(bool pdf);
    void print();

    QtCharts::QChartView *m_view;
    QString m_baseName;
};

} // namespace historyui
