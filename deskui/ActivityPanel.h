#pragma once

#include "Activity.h"

#include <QDockWidget>

namespace ui {
class OwnerDrawnGrid;
}

namespace deskui {

// "Мои действия": what this client sent today and what the exchange answered, newest first.
class ActivityPanel : public QDockWidget
{
    Q_OBJECT
public:
    explicit ActivityPanel(QWidget *parent = nullptr);

    void add(const desk::ActivityEntry &entry);
    int entries() const { return m_entries.size(); }

    static constexpr int MaxRows = 500;

    ui::OwnerDrawnGrid *sgActivity;

private:
    void fill();

    QList<desk::ActivityEntry> m_entries; // newest first
};

} // namespace deskui
