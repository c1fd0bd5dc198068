#pragma once

#include <optional>
#include <utility>

#include <QDialog>
#include <QHostAddress>
#include <QList>
#include <QPointer>

#include "clientsettings.h"
#include "connectionselftest.h"
#include "preferences.h"
#include "serverfinder.h"

class NameProtection;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TFormSplash;
struct OptionFields;

// What the options dialog changes on the main chat window: the font and
// colours (as a preview while the dialog is open) and the caption.
class ChatWindowLook
{
public:
    virtual ~ChatWindowLook() = default;
    virtual void applyMessageFont(const FontSettings &font) = 0;
    virtual void applyBackgroundColor(int color) = 0;
    virtual void applyMenuColor(int color) = 0;
    virtual void setCaption(const QString &caption) = 0;
};

// The options dialog. Its creation loads ClientInfo into the settings record
// (*clientWindows().settings), reporting progress on the splash, and the file
// Preferenze into the preferences record (*clientWindows().preferences, or a
// record of the dialog's own when none is registered). While it is open,
// style, font and colour choices are previewed on the application and the
// main chat window; "Salva" takes them, the encryption box of "Connessione"
// and the controls of "Avvisi" and "Cronologia" into the records and the files, and every other way of closing
// puts the records' values back. The dialog does not hold the history: it asks
// before "Cancella la cronologia…" and leaves the clearing to whoever listens.
// On "Connessione", "Cerca" lists the servers that answer a search on the LAN
// (choosing one fills the address and the port), and "Verifica connessione"
// shows the lines of a connection check of the address and port typed.
class TFormOpzioni : public QDialog
{
    Q_OBJECT

public:
    // `splash` and `mainLook` may be null (no splash, no main chat window).
    TFormOpzioni(TFormSplash *splash, ChatWindowLook *mainLook, QWidget *parent = nullptr);

    // Replaces `lines` with the lines of ClientInfo; false when it cannot be read.
    bool LeggiClientInfo(QStringList &lines) const;
    // Replaces ClientInfo with `lines`, each ended by CR LF; false when it cannot be written.
    bool ScriviClientInfo(const QStringList &lines) const;
    // Takes the dialog's values into the records and writes the files. False
    // when the port is not a whole number (nothing is written then) or when
    // Preferenze cannot be written (its record keeps its values then).
    bool SalvaOpzioni();
    // Puts the record's font and colours on the samples and the main chat window.
    void ApplicaAspetto();

    // The addresses "Cerca" asks: ServerFinder::broadcastTargets() unless set
    // (tests and the screenshots set 127.0.0.1 alone).
    void setSearchTargets(const QList<QHostAddress> &targets);
    // Opens the dialog, without blocking, on "Connessione" with a search
    // under way: what the first start offers.
    void openWithSearch();
    // What "Proteggi il mio nome con una password…" works with; without it
    // (or while it cannot send) the button is disabled, its tooltip says why.
    void setNameProtection(NameProtection *protection);

    void ComboBoxStiliChange(int index);
    void ButtonFontClick();
    void ButtonBackColorClick();
    void ButtonMenuColorClick();
    void ButtonDirectorySelectClick();
    void ButtonSalvaClick();
    void ButtonAnnullaClick();
    void ButtonCancellaCronologiaClick();
    void ButtonCercaClick();
    void ButtonVerificaClick();
    void ButtonProteggiNomeClick();

    // Every way of closing goes through here.
    void done(int result) override;

signals:
    // The preferences record holds values just saved to Preferenze.
    void preferencesChanged();
    // The user confirmed "Cancella la cronologia…".
    void historyClearRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildPages();
    QWidget *buildStylePage();
    QWidget *buildFilesPage();
    QWidget *buildConnectionPage();
    QWidget *buildAlertsPage();
    QWidget *buildHistoryPage();

    void FormCreate();
    void FormClose();

    ClientSettings &settings() const;
    Preferences &preferences();
    void loadPreferences();
    bool savePreferences();
    QList<std::pair<QCheckBox *, bool Preferences::*>> preferenceBoxes() const;
    QList<std::pair<QSpinBox *, int Preferences::*>> preferenceSpinBoxes() const;
    void takePreferencesFromControls(Preferences &values) const;
    void putPreferencesInControls(const Preferences &values);
    void showProgress(const QString &text);
    void setMainCaption(const QString &caption);
    OptionFields fieldsFromControls() const;
    void putFieldsInControls(const OptionFields &fields);
    void setIncomingFolder(const QString &folder);
    void setSampleFont(const FontSettings &font);
    void setSampleBackColor(int color);
    void setSampleMenuColor(int color);
    void showResults(QWidget *list, const QString &status);
    void hideResults();
    void setBusy(bool busy);
    void addFoundServer(const FoundServer &server);
    void searchFinished();
    void ListServerTrovatiChange(QTreeWidgetItem *current);
    void addCheckLine(const ConnectionSelfTest::Result &result);
    void selfTestFinished();
    void updateProtectionButton();

    QPointer<TFormSplash> m_splash;
    ChatWindowLook *m_mainLook;
    // The preferences record when none is registered.
    Preferences m_ownPreferences;
    // What the samples show: the edited font and colours, not yet saved.
    FontSettings m_sampleFont;
    int m_sampleBackColor = 0;
    int m_sampleMenuColor = 0;
    // The folder dialog proposes the path it returned last.
    QString m_folderProposal;
    std::optional<QList<QHostAddress>> m_searchTargets;
    ServerFinder *m_finder = nullptr;
    QList<FoundServer> m_foundServers;
    ConnectionSelfTest *m_selfTest = nullptr;
    QPointer<NameProtection> m_protection;

    QTabWidget *PageControl = nullptr;
    QLabel *labelStili = nullptr;
    QComboBox *ComboBoxStili = nullptr;
    QPushButton *ButtonFont = nullptr;
    QLabel *LabelMainFont = nullptr;
    QPushButton *ButtonBackColor = nullptr;
    QLabel *LabelBackColor = nullptr;
    QPushButton *ButtonMenuColor = nullptr;
    QLabel *LabelMenuColor = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *EditDirectoryFileIn = nullptr;
    QPushButton *ButtonDirectorySelect = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *EditUsername = nullptr;
    QGroupBox *GroupBoxDiretta = nullptr;
    QLineEdit *EditHost = nullptr;
    QLineEdit *EditPort = nullptr;
    QPushButton *ButtonCerca = nullptr;
    QPushButton *ButtonVerifica = nullptr;
    QPushButton *ButtonProteggiNome = nullptr;
    QLabel *LabelEsito = nullptr;
    QTreeWidget *ListServerTrovati = nullptr;
    QListWidget *ListVerifica = nullptr;
    QPushButton *ButtonDiretta = nullptr;
    QPushButton *ButtonServer = nullptr;
    QCheckBox *CheckBoxConnessioneCifrata = nullptr;
    QLabel *LabelNotaCifratura = nullptr;
    QCheckBox *CheckBoxNotifiche = nullptr;
    QCheckBox *CheckBoxSoloPrivati = nullptr;
    QCheckBox *CheckBoxSuono = nullptr;
    QCheckBox *CheckBoxRiconnessione = nullptr;
    QSpinBox *SpinBoxAssente = nullptr;
    QCheckBox *CheckBoxCronologia = nullptr;
    QCheckBox *CheckBoxPrimaDelCollegamento = nullptr;
    QSpinBox *SpinBoxGiorni = nullptr;
    QSpinBox *SpinBoxRighe = nullptr;
    QPushButton *ButtonCancellaCronologia = nullptr;
    QPushButton *ButtonSalva = nullptr;
    QPushButton *ButtonAnnulla = nullptr;
};
