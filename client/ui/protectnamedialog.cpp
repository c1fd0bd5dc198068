#include "protectnamedialog.h"

#include "nameprotection.h"
#include "prompts.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLineEdit *passwordField(const QString &objectName)
{
    auto *field = new QLineEdit;
    field->setObjectName(objectName);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

} // namespace

ProtectNameDialog::ProtectNameDialog(NameProtection &protection, QWidget *parent)
    : QDialog(parent)
    , m_protection(protection)
{
    setObjectName(QStringLiteral("ProtectNameDialog"));
    setWindowTitle(tr("Proteggi il mio nome"));
    EditPasswordAttuale = passwordField(QStringLiteral("EditPasswordAttuale"));
    EditNuovaPassword = passwordField(QStringLiteral("EditNuovaPassword"));
    EditConferma = passwordField(QStringLiteral("EditConferma"));
    CheckBoxTogliProtezione = new QCheckBox(tr("Togli la protezione al nome"));
    CheckBoxTogliProtezione->setObjectName(QStringLiteral("CheckBoxTogliProtezione"));
    LabelStato = new QLabel;
    LabelStato->setObjectName(QStringLiteral("LabelStato"));
    LabelStato->setWordWrap(true);
    ButtonOK = new QPushButton(QStringLiteral("OK"));
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setDefault(true);
    ButtonAnnulla = new QPushButton(QStringLiteral("Annulla"));
    ButtonAnnulla->setObjectName(QStringLiteral("ButtonAnnulla"));

    auto *fields = new QFormLayout;
    fields->addRow(tr("Password attuale:"), EditPasswordAttuale);
    fields->addRow(tr("Nuova password:"), EditNuovaPassword);
    fields->addRow(tr("Ripeti la nuova password:"), EditConferma);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonAnnulla);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(CheckBoxTogliProtezione);
    layout->addWidget(LabelStato);
    layout->addLayout(buttons);

    connect(ButtonOK, &QPushButton::clicked, this, &ProtectNameDialog::ButtonOKClick);
    connect(ButtonAnnulla, &QPushButton::clicked, this, &QDialog::reject);
    connect(CheckBoxTogliProtezione, &QCheckBox::toggled, this, &ProtectNameDialog::updateControls);
    connect(&protection, &NameProtection::answered, this, &ProtectNameDialog::answered);
    connect(&protection, &NameProtection::availabilityChanged, this, &ProtectNameDialog::updateControls);
    updateControls();
}

void ProtectNameDialog::ButtonOKClick()
{
    const bool removing = CheckBoxTogliProtezione->isChecked();
    const QString newPassword = removing ? QString() : EditNuovaPassword->text();
    if (!removing && newPassword.isEmpty()) {
        Prompts::instance().message(tr("Scrivi la nuova password."));
        return;
    }
    if (!removing && newPassword != EditConferma->text()) {
        Prompts::instance().message(tr("Le due password non coincidono."));
        return;
    }
    const QString current = m_protection.isProtected() ? EditPasswordAttuale->text() : QString();
    if (m_protection.request(current, newPassword) != ServerLink::SendResult::Ok) {
        Prompts::instance().message(m_protection.isAvailable() ? tr("Richiesta non inviata al server.")
                                                               : m_protection.unavailableReason());
        return;
    }
    updateControls();
}

void ProtectNameDialog::answered(bool done, const QString &sentence)
{
    updateControls();
    Prompts::instance().message(sentence);
    if (done)
        accept();
}

void ProtectNameDialog::updateControls()
{
    const bool isProtected = m_protection.isProtected();
    const bool removing = CheckBoxTogliProtezione->isChecked();
    const bool idle = m_protection.isAvailable() && !m_protection.isWaiting();
    EditPasswordAttuale->setEnabled(idle && isProtected);
    EditNuovaPassword->setEnabled(idle && !removing);
    EditConferma->setEnabled(idle && !removing);
    CheckBoxTogliProtezione->setEnabled(idle && isProtected);
    ButtonOK->setEnabled(idle);
    if (!m_protection.isAvailable())
        LabelStato->setText(m_protection.unavailableReason());
    else if (m_protection.isWaiting())
        LabelStato->setText(tr("In attesa della risposta del server…"));
    else
        LabelStato->setText(isProtected ? tr("Il tuo nome è protetto su questo server.")
                                        : tr("Il tuo nome non è protetto su questo server."));
}
