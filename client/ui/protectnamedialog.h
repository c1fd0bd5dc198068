#pragma once

#include <QDialog>

class NameProtection;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Proteggi il mio nome con una password…": the current password (when the
// name is protected), the new one twice, and a box to take the protection
// away. NameProtection does the work; the dialog waits for the server's
// answer, shows its sentence, and closes once the server has done it.
class ProtectNameDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProtectNameDialog(NameProtection &protection, QWidget *parent = nullptr);

    void ButtonOKClick();

    QLineEdit *EditPasswordAttuale = nullptr;
    QLineEdit *EditNuovaPassword = nullptr;
    QLineEdit *EditConferma = nullptr;
    QCheckBox *CheckBoxTogliProtezione = nullptr;
    QLabel *LabelStato = nullptr;
    QPushButton *ButtonOK = nullptr;
    QPushButton *ButtonAnnulla = nullptr;

private:
    void answered(bool done, const QString &sentence);
    void updateControls();

    NameProtection &m_protection;
};
