/*
 * Turns a ConnectionHealth snapshot into a status-bar label: a dot coloured by the state, then the
 * state text, the age of the last answer and the last round-trip time.
 */
#include "HealthIndicator.h"

#include "ConnectionHealth.h"

namespace deskui {

namespace {

QString dotColour(desk::HealthState state)
{
    switch (state) {
    case desk::HealthState::Live:
        return QStringLiteral("#2E771C");
    case desk::HealthState::Slow:
    case desk::HealthState::Faltering:
        return QStringLiteral("#C89B00");
    case desk::HealthState::Lost:
        return QStringLiteral("#C00000");
    // Unknown falls out of the switch to the fallback colour, as does any value the switch does
    // not list.
    case desk::HealthState::Unknown:
        break;
    }
    return QStringLiteral("#909090");
}

} // namespace

HealthIndicator::HealthIndicator(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("lblConnectionHealth"));
    setTextFormat(Qt::RichText);
    setToolTip(QStringLiteral("Связь с биржей: время с последнего ответа и время последнего ответа"));
}

QString HealthIndicator::describe(const desk::ConnectionHealth &health, qint64 nowMs)
{
    QString text = desk::ConnectionHealth::stateText(health.state());
    const qint64 age = health.ageSeconds(nowMs);
    // A negative age or round trip means "not known", and that part is left out of the text.
    if (age >= 0)
        text += QStringLiteral(" · обновлено %1 с назад").arg(age);
    if (health.lastRoundTripMs() >= 0)
        text += QStringLiteral(" · %1 мс").arg(health.lastRoundTripMs());
    return text;
}

void HealthIndicator::showHealth(const desk::ConnectionHealth &health, qint64 nowMs)
{
    // The label is rich text, so the text from describe() is HTML-escaped; only the dot's span is
    // markup.
    setText(QStringLiteral("<span style=\"color:%1\">&#9679;</span> %2")
                .arg(dotColour(health.state()), describe(health, nowMs).toHtmlEscaped()));
}

} // namespace deskui
