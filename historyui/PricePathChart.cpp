/*
 * Draws a PricePath on a Qt chart. setPath turns its steps into a staircase line and splits the
 * own bids into accepted and refused scatters. It also lays the start cost as a dashed line across
 * the time range, adds one dotted vertical series per period change, and fits both axes. The path
 * shown is kept so that hoverText can look up the step in force under the cursor. Colours are
 * taken from the widget's palette and reapplied on palette change. The note label is placed in the
 * plot's top left after each setPath and resize. PricePathWindow shows one chart with the export
 * buttons and a close button in a window of its own.
 */
#include "PricePathChart.h"

#include "ChartExport.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QPushButton>
#include <QScatterSeries>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

using namespace QtCharts;

namespace historyui {

namespace {

QString leaderText(history::Leader leader)
{
    // Leader::None and any value outside the listed cases fall through to the last return.
    switch (leader) {
    case history::Leader::Own:
        return QStringLiteral("моя заявка");
    case history::Leader::Other:
        return QStringLiteral("другой участник");
    case history::Leader::None:
        break;
    }
    return QStringLiteral("заявок нет");
}

QString moneyText(double value)
{
    // Two decimals with Russian separators, e.g. a comma before the fraction.
    return QLocale(QLocale::Russian).toString(value, 'f', 2);
}

QString timeText(qint64 ms)
{
    // Shown in the local time zone of the machine.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

PricePathChart::PricePathChart(QWidget *parent)
    : QChartView(parent), pricePath(new QLineSeries), ownAccepted(new QScatterSeries),
      ownRefused(new QScatterSeries), startLine(new QLineSeries), lblPathNote(new QLabel(this)),
      m_time(new QDateTimeAxis), m_cost(new QValueAxis)
{
    setRenderHint(QPainter::Antialiasing);
    QChart *c = chart();
    c->legend()->setAlignment(Qt::AlignBottom);
    c->setMargins(QMargins(4, 4, 4, 4));
    pricePath->setName(QStringLiteral("Текущая стоимость"));
    ownAccepted->setName(QStringLiteral("Мои ставки: приняты"));
    ownAccepted->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    ownAccepted->setMarkerSize(9);
    ownRefused->setName(QStringLiteral("Мои ставки: отказ"));
    ownRefused->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    ownRefused->setMarkerSize(9);
    startLine->setName(QStringLiteral("Стартовая стоимость"));
    QPen dashed(Qt::DashLine);
    dashed.setWidthF(1.2);
    startLine->setPen(dashed);
    for (QAbstractSeries *s :
         std::initializer_list<QAbstractSeries *>{startLine, pricePath, ownAccepted, ownRefused})
        c->addSeries(s);
    m_time->setFormat(QStringLiteral("HH:mm"));
    m_time->setTitleText(QStringLiteral("Время биржи"));
    m_cost->setLabelFormat(QStringLiteral("%.0f"));
    m_cost->setTitleText(QStringLiteral("Стоимость с НДС"));
    c->addAxis(m_time, Qt::AlignBottom);
    c->addAxis(m_cost, Qt::AlignLeft);
    // Only the four series added above exist here; period lines are added later and attached one
    // at a time in setPath.
    for (QAbstractSeries *s : c->series()) {
        s->attachAxis(m_time);
        s->attachAxis(m_cost);
    }
    // Only the step line gives a tooltip. An empty text from hoverText, before the first step,
    // shows nothing.
    connect(pricePath, &QLineSeries::hovered, this, [this](const QPointF &point, bool state) {
        if (state)
            QToolTip::showText(QCursor::pos(), hoverText(point), this);
        else
            QToolTip::hideText();
    });
    lblPathNote->setObjectName(QStringLiteral("lblPathNote"));
    // Plain text, so the time put into the note is never read as markup.
    lblPathNote->setTextFormat(Qt::PlainText);
    lblPathNote->setWordWrap(true);
    lblPathNote->setMargin(4);
    // Fills the label with its Window colour, set in followPalette, so the note stays readable
    // over the plot.
    lblPathNote->setAutoFillBackground(true);
    // The palette comes first because setPath reads its Mid colour for the period lines.
    followPalette();
    // An empty path shows the "not seen yet" note and a one-minute axis ending at 0.
    setPath({}, QString());
}

void PricePathChart::setPath(const history::PricePath &path, const QString &title)
{
    m_path = path;
    chart()->setTitle(title);
    QList<QPointF> steps;
    // Builds a staircase: each step after the first adds a point at its time with the previous
    // cost, then one with its own cost. For example, (10:00, 100) and (10:05, 120) give (10:00,
    // 100), (10:05, 100), (10:05, 120).
    for (int i = 0; i < path.steps.size(); ++i) {
        const history::PricePath::Step &s = path.steps.at(i);
        if (i > 0)
            steps << QPointF(s.atMs, path.steps.at(i - 1).cost);
        steps << QPointF(s.atMs, s.cost);
    }
    // The last cost is carried flat to endMs, and only when endMs lies after the last step.
    if (!path.steps.isEmpty() && path.endMs > path.steps.last().atMs)
        steps << QPointF(path.endMs, path.steps.last().cost);
    pricePath->replace(steps);

    QList<QPointF> accepted, refused;
    for (const history::PricePath::Mark &m : path.own)
        (m.accepted ? accepted : refused) << QPointF(m.atMs, m.cost);
    ownAccepted->replace(accepted);
    ownRefused->replace(refused);

    // With no steps, the axis shows the minute before endMs; otherwise it starts at the first
    // step. The end is at least one minute after the start. For example, a start of 10:00:00 and
    // an endMs of 10:00:20 give 10:01:00.
    const qint64 from = path.steps.isEmpty() ? path.endMs - 60000 : path.firstSeenMs();
    const qint64 to = std::max(path.endMs, from + 60000);
    startLine->clear();
    // The start line spans the whole time axis, not only the steps.
    if (path.startCost)
        startLine->append({QPointF(from, *path.startCost), QPointF(to, *path.startCost)});

    // A known start cost seeds the range; otherwise the first value seen sets both ends.
    double low = path.startCost.value_or(0), high = low;
    bool any = bool(path.startCost);
    auto widen = [&](double v) {
        low = any ? std::min(low, v) : v;
        high = any ? std::max(high, v) : v;
        any = true;
    };
    for (const QPointF &p : steps + accepted + refused)
        widen(p.y());
    // The padding is the largest of 8% of the spread, 1% of the top and 1. For example, 100..200
    // pads by 8, and a single cost of 5000 pads by 50.
    const double pad = any ? std::max((high - low) * 0.08, std::max(high * 0.01, 1.0)) : 1.0;

    // removeSeries hands each old boundary back without deleting it, so each one is deleted here
    // to avoid keeping it.
    for (QLineSeries *line : periodLines) {
        chart()->removeSeries(line);
        delete line;
    }
    periodLines.clear();
    QPen boundary(palette().color(QPalette::Mid), 1, Qt::DotLine);
    for (qint64 at : path.periodChanges) {
        auto *line = new QLineSeries;
        line->setObjectName(QStringLiteral("periodBoundary"));
        line->setPen(boundary);
        // Each boundary is a vertical segment over the padded cost range at the change's time.
        line->append({QPointF(at, low - pad), QPointF(at, high + pad)});
        chart()->addSeries(line);
        line->attachAxis(m_time);
        line->attachAxis(m_cost);
        // One legend entry says what the dotted lines are.
        line->setName(QStringLiteral("Смена периода"));
        const auto markers = chart()->legend()->markers(line);
        for (QLegendMarker *m : markers)
            m->setVisible(periodLines.isEmpty());
        periodLines << line;
    }

    m_time->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    // With no values at all, the cost axis falls back to 0..1.
    m_cost->setRange(any ? low - pad : 0, any ? high + pad : 1);
    // Rounding to nice numbers may widen the range past the padding computed above.
    m_cost->applyNiceNumbers();
    // Spans over three hours show minutes; shorter ones show seconds. This replaces the format set
    // in the constructor.
    m_time->setFormat(to - from > 3 * 3600 * 1000 ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss"));

    if (path.steps.isEmpty())
        lblPathNote->setText(QStringLiteral("Клиент ещё не видел этот лот в списке"));
    else if (!path.seenFromStart)
        lblPathNote->setText(QStringLiteral("Лот виден с %1: что было на нём раньше, клиент не видел")
                                 .arg(timeText(path.firstSeenMs())));
    else
        lblPathNote->clear();
    lblPathNote->setVisible(!lblPathNote->text().isEmpty());
    // The note is placed after its text is set, since its size follows the text.
    placeNote();
}

void PricePathChart::placeNote()
{
    // Inside the plot's top left corner, where a rising price leaves room, never over the axes.
    const QRectF plot = chart()->mapToScene(chart()->plotArea()).boundingRect();
    // The plot area is mapped from chart to scene to view coordinates, so the label, a child of
    // the view, lands on it.
    const QRect area = mapFromScene(plot).boundingRect();
    // The note is at least 120 pixels wide and otherwise 16 less than the plot.
    lblPathNote->setMaximumWidth(std::max(120, area.width() - 16));
    lblPathNote->adjustSize();
    lblPathNote->move(area.topLeft() + QPoint(8, 6));
}

void PricePathChart::resizeEvent(QResizeEvent *event)
{
    // The note is placed again after the base class has handled the new size.
    QChartView::resizeEvent(event);
    placeNote();
}

QString PricePathChart::hoverText(const QPointF &value) const
{
    // The x value is cut to whole milliseconds before the step lookup.
    const history::PricePath::Step *step = m_path.stepAt(qint64(value.x()));
    if (!step)
        return QString();
    return QStringLiteral("%1\n%2\nЛидер: %3")
        .arg(timeText(qint64(value.x())), moneyText(step->cost), leaderText(step->leader));
}

void PricePathChart::changeEvent(QEvent *event)
{
    QChartView::changeEvent(event);
    // Only palette changes are followed; other changes are left to the base class.
    if (event->type() == QEvent::PaletteChange)
        followPalette();
}

void PricePathChart::followPalette()
{
    // The chart takes the window's colours, so a dark desktop gets a dark chart.
    const QPalette p = palette();
    QChart *c = chart();
    // The plot takes Base and the view around it takes Window, as input fields do against a
    // dialog.
    c->setBackgroundBrush(p.brush(QPalette::Base));
    c->setTitleBrush(p.brush(QPalette::Text));
    c->legend()->setLabelColor(p.color(QPalette::Text));
    for (QAbstractAxis *axis : {static_cast<QAbstractAxis *>(m_time), static_cast<QAbstractAxis *>(m_cost)}) {
        axis->setLabelsColor(p.color(QPalette::Text));
        axis->setTitleBrush(p.brush(QPalette::Text));
        axis->setGridLineColor(p.color(QPalette::Midlight));
    }
    QPen line(p.color(QPalette::Highlight));
    line.setWidthF(2);
    pricePath->setPen(line);
    // The dashed style and width set in the constructor are kept; only the colour follows the
    // palette.
    QPen start = startLine->pen();
    start.setColor(p.color(QPalette::Text));
    startLine->setPen(start);
    // The bid markers keep fixed green and red on every palette.
    ownAccepted->setColor(QColor(0x2e, 0x8b, 0x57));
    ownRefused->setColor(QColor(0xc0, 0x39, 0x2b));
    setBackgroundBrush(p.brush(QPalette::Window));
    QPalette note = lblPathNote->palette();
    // The note uses the palette's tooltip colours.
    note.setColor(QPalette::Window, p.color(QPalette::ToolTipBase));
    note.setColor(QPalette::WindowText, p.color(QPalette::ToolTipText));
    lblPathNote->setPalette(note);
}

PricePathWindow::PricePathWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fmPricePath"));
    chPricePathBig = new PricePathChart(this);
    chPricePathBig->setObjectName(QStringLiteral("chPricePathBig"));
    auto *buttons = new ChartButtons(chPricePathBig, QStringLiteral("price-path"), this);
    // The close button is added to the ChartButtons layout after Print, so it sits last in the
    // same row.
    btnClosePricePath = new QPushButton(QStringLiteral("Закрыть"), buttons);
    btnClosePricePath->setObjectName(QStringLiteral("btnClosePricePath"));
    buttons->layout()->addWidget(btnClosePricePath);
    connect(btnClosePricePath, &QPushButton::clicked, this, &QWidget::close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(chPricePathBig, 1);
    layout->addWidget(buttons);
    resize(900, 520);
}

} // namespace historyui
