/*
 * Plays the bundled alert sound, creating the sound effect only on the first play() and only if a
 * default audio output exists then.
 */
#include "alertsound.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>

AlertSound::AlertSound(QObject *parent)
    : QObject(parent)
{
}

QUrl AlertSound::source()
{
    return QUrl(QStringLiteral("qrc:/sounds/avviso.wav"));
}

void AlertSound::play()
{
    if (!m_started) {
        m_started = true;
        if (!QMediaDevices::defaultAudioOutput().isNull()) {
            m_effect = new QSoundEffect(this);
            m_effect->setSource(source());
        }
    }
    if (m_effect)
        m_effect->play();
}
