/*
 * Exports a chart view as it is drawn: to PNG through a grab of the widget, to a landscape A4 PDF,
 * or to a printer. The PDF and printer paths render the view through paintChart, scaled to keep
 * its aspect ratio. The save functions return an empty string on success and a message text
 * otherwise. ChartButtons places three buttons under a chart. Saving asks for a path suggested in
 * the home folder, calls savePng or savePdf and reports the outcome through the message box
 * service. Printing draws only after the print dialog is accepted.
 */
#include "ChartExport.h"

#include "FileChooser.h"
#include "MessageBox.h"

#include <QChartView>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

using QtCharts::QChartView;

namespace historyui {

namespace {

// The chart as it stands on the window, on any paint device, scaled into the target rectangle.
void paintChart(QChartView *view, QPainter &painter, const QRectF &target)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // The caller picks the target's size; render fits the view's contents into it.
    view->render(&painter, target);
}

} // namespace

QString savePng(QChartView *view, const QString &path)
{
    // grab() renders at the screen's pixel ratio: sharp on HiDPI, the window's size in points.
    const QPixmap picture = view->grab();
    // A null picture means nothing could be grabbed; it is reported instead of writing an empty
    // file.
    if (picture.isNull())
        return QStringLiteral("график не нарисован");
    if (!picture.save(path, "PNG"))
        return QStringLiteral("не удалось записать файл %1").arg(QDir::toNativeSeparators(path));
    return QString();
}

QString savePdf(QChartView *view, const QString &path)
{
    QPdfWriter writer(path);
    // Page size and orientation are checked before any painting, and a refusal is reported like a
    // failed write.
    if (!writer.setPageSize(QPageSize(QPageSize::A4)) || !writer.setPageOrientation(QPageLayout::Landscape))
        return QStringLiteral("не удалось записать файл %1").arg(QDir::toNativeSeparators(path));
    // The page size in pixels below is taken at this resolution, so it must be set before that is
    // read.
    writer.setResolution(300);
    writer.setCreator(QStringLiteral("TimberDesk"));
    QPainter painter;
    if (!painter.begin(&writer))
        return QStringLiteral("не удалось записать файл %1").arg(QDir::toNativeSeparators(path));
    // Only the printable size is used; drawing starts at the painter's origin.
    const QRect page(QPoint(), writer.pageLayout().paintRectPixels(writer.resolution()).size());
    QSizeF size = view->size();
    // The view's size grows until its width or height meets the page. For example, 900×500 on a
    // 3300×2300 page becomes 3300×1833.
    size.scale(page.size(), Qt::KeepAspectRatio);
    paintChart(view, painter, QRectF(QPointF(), size));
    painter.end();
    return QString();
}

void printChart(QChartView *view, QPrinter &printer)
{
    // Painting begins here and ends when the painter goes out of scope at the end of the function.
    QPainter painter(&printer);
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    QSizeF size = view->size();
    size.scale(page.size(), Qt::KeepAspectRatio);
    paintChart(view, painter, QRectF(QPointF(), size));
}

ChartButtons::ChartButtons(QChartView *view, QString baseName, QWidget *parent)
    : QWidget(parent), m_view(view), m_baseName(std::move(baseName))
{
    // The buttons are children of this widget and get fixed object names so they can be found by
    // name.
    auto button = [this](const QString &text, const char *name) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    btnSavePng = button(QStringLiteral("Сохранить PNG…"), "btnSavePng");
    btnSavePdf = button(QStringLiteral("Сохранить PDF…"), "btnSavePdf");
    btnPrint = button(QStringLiteral("Печать…"), "btnPrint");
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(btnSavePng);
    layout->addWidget(btnSavePdf);
    layout->addWidget(btnPrint);
    connect(btnSavePng, &QPushButton::clicked, this, [this] { save(false); });
    connect(btnSavePdf, &QPushButton::clicked, this, [this] { save(true); });
    connect(btnPrint, &QPushButton::clicked, this, &ChartButtons::print);
}

void ChartButtons::save(bool pdf)
{
    const QString suffix = pdf ? QStringLiteral(".pdf") : QStringLiteral(".png");
    // The suggested file is the base name plus the suffix in the home folder, and the filter
    // matches the format being written.
    const QString path = ui::FileChooser::saveFileName(
        window(), QStringLiteral("Сохранить график"), QDir::home().filePath(m_baseName + suffix),
        pdf ? QStringLiteral("PDF (*.pdf)") : QStringLiteral("PNG (*.png)"));
    // An empty path means the chooser was cancelled, and nothing is written or reported.
    if (path.isEmpty())
        return;
    // Which of the two writers runs follows the same flag as the suffix and filter, so the file's
    // content matches its extension.
    const QString error = pdf ? savePdf(m_view, path) : savePng(m_view, path);
    if (error.isEmpty())
        ui::MessageBox::info(QStringLiteral("График сохранён: %1").arg(QDir::toNativeSeparators(path)));
    else
        ui::MessageBox::show(window(), ui::Icon::Warning, QStringLiteral("Сохранить график"),
                             QStringLiteral("График не сохранён: %1").arg(error));
}

void ChartButtons::print()
{
    // Landscape is set before the dialog so the dialog opens with it, though the user may change
    // it there.
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, window());
    // Nothing is drawn when the dialog is cancelled.
    if (dialog.exec() == QDialog::Accepted)
        printChart(m_view, printer);
}

} // namespace historyui
