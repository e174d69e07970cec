#pragma once

#include <QLabel>
#include <QString>

// Small builders for the main window's widgets: every widget gets its name as objectName.
namespace widgetkit {

template <class W>
W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A sunken value panel (range, totals) of the paging rows.
inline QLabel *valuePanel(const QString &caption, const char *name, QWidget *parent)
{
    auto *label = named(new QLabel(caption, parent), name);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(60);
    return label;
}

} // namespace widgetkit
