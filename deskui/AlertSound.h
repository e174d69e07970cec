#pragma once

#include "AlertCenter.h"

#include <memory>

class QSoundEffect;

namespace deskui {

// The short sound of an alert: one small WAV of ours. Without an audio output it stays silent.
class AlertSound : public desk::SoundSink
{
public:
    AlertSound();
    ~AlertSound() override;
    void play(desk::AlertKind kind) override;

    static const char *const Source;

private:
    std::unique_ptr<QSoundEffect> m_effect;
    bool m_silent = false;
};

} // namespace deskui
