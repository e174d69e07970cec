/*
 * Builds a dialog from an AlertSettings value and reads a new value back from its widgets. For
 * each kind in AllAlertKinds it adds a row with a "shown" and a "sound" check box, kept in arrays
 * indexed by the kind's numeric value. settings() walks the same kinds with the same indexes to
 * assemble its result. A spin box bounded by the settings' threshold limits holds the clock
 * warning, and the test button runs whatever callback setSoundTest installed.
 */
#include "AlertSettingsDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace deskui {

AlertSettingsDialog::AlertSettingsDialog(const desk::AlertSettings &settings, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AlertSettingsDialog"));
    setWindowTitle(QStringLiteral("Оповещения"));

    auto *events = new QGroupBox(QStringLiteral("События"), this);
    auto *grid = new QGridLayout(events);
    grid->addWidget(new QLabel(QStringLiteral("Сообщать"), events), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Звук"), events), 0, 2);
    // Row 0 holds the column headings, so the kinds start at row 1.
    int row = 1;
    for (desk::AlertKind kind : desk::AllAlertKinds) {
        // The kind's value indexes both check-box arrays, so every kind's value must be below
        // AlertKindCount, the arrays' size.
        const size_t i = size_t(kind);
        const QString key = desk::alertKindKey(kind);
        grid->addWidget(new QLabel(desk::alertKindCaption(kind), events), row, 0);
        shown[i] = new QCheckBox(events);
        shown[i]->setObjectName(QStringLiteral("cbShow_") + key);
        shown[i]->setChecked(settings.isShown(kind));
        sound[i] = new QCheckBox(events);
        sound[i]->setObjectName(QStringLiteral("cbSound_") + key);
        sound[i]->setChecked(settings.hasSound(kind));
        // A sound whose notice is not shown starts disabled, and the toggled connection keeps the
        // two in step. Its checked state is kept either way, so settings() still returns it.
        sound[i]->setEnabled(settings.isShown(kind));
        QCheckBox *soundBox = sound[i];
        connect(shown[i], &QCheckBox::toggled, soundBox, &QWidget::setEnabled);
        grid->addWidget(shown[i], row, 1, Qt::AlignHCenter);
        grid->addWidget(sound[i], row, 2, Qt::AlignHCenter);
        ++row;
    }

    auto *clock = new QHBoxLayout;
    clock->addWidget(new QLabel(QStringLiteral("Предупреждать, когда до сделки по лоту остаётся"), this));
    seClockThreshold = new QSpinBox(this);
    seClockThreshold->setObjectName(QStringLiteral("seClockThreshold"));
    seClockThreshold->setRange(desk::AlertSettings::MinThreshold, desk::AlertSettings::MaxThreshold);
    seClockThreshold->setSuffix(QStringLiteral(" с"));
    // QSpinBox clamps a stored threshold outside MinThreshold..MaxThreshold into that range, so
    // the dialog can return a different threshold than it was given.
    seClockThreshold->setValue(settings.thresholdSeconds);
    clock->addWidget(seClockThreshold);
    clock->addStretch(1);
    auto *note = new QLabel(QStringLiteral("Время лота отслеживается для лотов, где лидирует ваша заявка, "
                                           "и для лотов, отмеченных звёздочкой (Insert или меню списка)."),
                            this);
    note->setWordWrap(true);

    btnTestSound = new QPushButton(QStringLiteral("Проверить звук"), this);
    btnTestSound->setObjectName(QStringLiteral("btnTestSound"));
    // Without a callback from setSoundTest, the button does nothing.
    connect(btnTestSound, &QPushButton::clicked, this, [this] {
        if (m_soundTest)
            m_soundTest();
    });
    btnAlertSettingsOk = new QPushButton(QStringLiteral("ОК"), this);
    btnAlertSettingsOk->setObjectName(QStringLiteral("btnAlertSettingsOk"));
    btnAlertSettingsOk->setDefault(true);
    btnAlertSettingsCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnAlertSettingsCancel->setObjectName(QStringLiteral("btnAlertSettingsCancel"));
    connect(btnAlertSettingsOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnAlertSettingsCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnTestSound);
    buttons->addStretch(1);
    buttons->addWidget(btnAlertSettingsOk);
    buttons->addWidget(btnAlertSettingsCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(events);
    layout->addLayout(clock);
    layout->addWidget(note);
    layout->addLayout(buttons);
}

desk::AlertSettings AlertSettingsDialog::settings() const
{
    desk::AlertSettings s;
    for (desk::AlertKind kind : desk::AllAlertKinds) {
        // Every field comes from the widgets, not from the settings passed to the constructor.
        // Fields of AlertSettings that have no widget here keep their default values in the
        // result.
        s.shown[size_t(kind)] = shown[size_t(kind)]->isChecked();
        s.sound[size_t(kind)] = sound[size_t(kind)]->isChecked();
    }
    s.thresholdSeconds = seClockThreshold->value();
    return s;
}

} // namespace deskui
