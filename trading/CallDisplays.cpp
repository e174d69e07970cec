/*
 * Builds the call pattern's on-screen display. statusLabelDisplay wraps a label in a private
 * CallDisplay: status text goes to that label, and failure text goes to an information box over
 * the active window.
 */
#include "CallDisplays.h"

#include "MessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

namespace {

class StatusLabelDisplay : public CallDisplay
{
public:
    explicit StatusLabelDisplay(QLabel *label) : m_label(label) {}

    void showStatus(const QString &text) override
    {
        if (m_label) {
            // The exchange's refusals and transport texts, shown as they came.
            m_label->setTextFormat(Qt::PlainText);
            m_label->setText(text);
        }
    }

    void showFailureBox(const QString &text) override
    {
        ui::MessageBox::show(QApplication::activeWindow(), ui::Icon::Information,
                             ui::MessageBox::DefaultTitle, text);
    }

private:
    // QPointer becomes null once the label is destroyed, so showStatus then does nothing rather
    // than touching a deleted widget.
    QPointer<QLabel> m_label;
};

} // namespace

std::shared_ptr<CallDisplay> statusLabelDisplay(QLabel *label)
{
    return std::make_shared<StatusLabelDisplay>(label);
}
