#pragma once

#include <QWidget>

class QLabel;
class QTimer;

// The borderless start-up window. The settings and drawings loads report
// their progress on it; it closes itself at the first timer tick after
// loading has finished and is deleted when it closes.
class TFormSplash : public QWidget
{
    Q_OBJECT

public:
    explicit TFormSplash(QWidget *parent = nullptr);

    // Shows a progress text; one longer than 30 characters keeps only its
    // end, so that the end of a long path stays visible.
    void ShowProgress(const QString &text);
    // Marks loading as finished; the next tick closes the window.
    void LoadingDone();

    bool isLoadingDone() const { return m_loadingDone; }

    // The text ShowProgress puts on screen for `text`.
    static QString shortenedProgress(const QString &text);

signals:
    // The text as shown, after the shortening.
    void progressShown(const QString &shown);

private:
    void Timer1Timer();

    QLabel *Image1;
    QLabel *Label1;
    QLabel *LabelTesto;
    QTimer *Timer1;
    bool m_loadingDone = false;
};
