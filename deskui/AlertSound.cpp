#include "AlertSound.h"

#include <QAudioDeviceInfo>
#include <QSoundEffect>
#include <QUrl>

static void initDeskUiResources()
{
    Q_INIT_RESOURCE(deskui);
}

namespace deskui {

const char *const AlertSound::Source = "qrc:/deskui/sounds/alert.wav";

AlertSound::AlertSound()
{
    initDeskUiResources();
}

AlertSound::~AlertSound() = default;

void AlertSound::play(desk::AlertKind)
{
    if (m_silent)
        return;
    if (!m_effect) {
        // Loaded on the first alert, so that a machine without sound pays nothing before.
        if (QAudioDeviceInfo::availableDevices(QAudio::AudioOutput).isEmpty()) {
            m_silent = true;
            return;
        }
        m_effect = std::make_unique<QSoundEffect>();
        m_effect->setSource(QUrl(QLatin1String(Source)));
        m_effect->setVolume(0.6);
    }
    m_effect->play();
}

} // namespace deskui
