#pragma once

#include <QObject>
#include <QUrl>

class QSoundEffect;

// The short sound that announces a new line. The audio system is started at
// the first play(), so that a user who has the sound off never starts it;
// where the machine has no audio output nothing is heard and nothing is
// said beyond the one line Qt Multimedia may write then.
class AlertSound : public QObject
{
    Q_OBJECT

public:
    explicit AlertSound(QObject *parent = nullptr);

    // The bundled sound file.
    static QUrl source();

public slots:
    void play();

private:
    QSoundEffect *m_effect = nullptr;
    bool m_started = false;
};
