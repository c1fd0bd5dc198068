/*
 * Runs the client's options dialog: five tab pages, a settings record shared through
 * clientWindows(), and the preferences file. At start-up, FormCreate fills the controls from the
 * client info file and the preferences file, reporting to the splash, and pushes the look to the
 * main chat window. Font and colour choices are held in the m_sample* members and previewed at
 * once. "Salva" copies the controls into the record and both files, and done always runs
 * FormClose, which puts the record back in the controls, so unsaved edits never survive a close.
 * The connection page also runs a local server search and a connection self-test, showing their
 * results below the fields.
 */
#include "NDClientOptionForm.h"

#include <algorithm>

#include "NDClientSplashForm.h"
#include "clientinfofile.h"
#include "clientinfoload.h"
#include "clientwindows.h"
#include "guiconversions.h"
#include "nameprotection.h"
#include "ports.h"
#include "prompts.h"
#include "protectnamedialog.h"
#include "widgetstyles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The name field starts with this text as real content, not as a hint; isRealName counts it the
// same as an empty name.
const QString NamePlaceholder = QStringLiteral("Username");
// First proposal passed to the file chooser for the incoming folder; each later choice replaces
// it.
const QString FolderProposal = QStringLiteral("Clicca su apri per Selezionare la Cartella");
const QSize SampleSize(130, 24);

// Builds a widget from the given constructor arguments and names it; the layout or tab it is added
// to later becomes its parent.
template<typename Widget, typename... Args>
Widget *named(const QString &objectName, Args &&...args)
{
    auto *widget = new Widget(std::forward<Args>(args)...);
    widget->setObjectName(objectName);
    return widget;
}

QLabel *sampleLabel(const QString &objectName, const QString &text)
{
    auto *label = named<QLabel>(objectName, text);
    label->setFixedSize(SampleSize);
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    // The style's own field frame: a sunken panel's light edges vanish on a
    // light sample colour and the box looks cut open.
    label->setFrameShape(QFrame::StyledPanel);
    label->setFrameShadow(QFrame::Sunken);
    return label;
}

// Changes only one colour role, taking the int colour through toQColor; the label's other palette
// roles are kept.
void setLabelColor(QLabel *label, QPalette::ColorRole role, int color)
{
    QPalette palette = label->palette();
    palette.setColor(role, toQColor(color));
    label->setPalette(palette);
}

bool isRealName(const QString &name)
{
    return !name.isEmpty() && name != NamePlaceholder;
}

// The columns of the servers found.
enum FoundColumn { NameColumn, AddressColumn, PortColumn, TlsColumn, UsersColumn };

// Example: tlsPort 0 gives "no"; port 5000 with tlsPort 5000 gives "sì"; port 5000 with tlsPort
// 5001 gives "sì, porta 5001".
QString tlsText(const Discovery::ServerInfo &reply)
{
    if (reply.tlsPort == 0)
        return QStringLiteral("no");
    if (reply.tlsPort == reply.port)
        return QStringLiteral("sì");
    return QStringLiteral("sì, porta %1").arg(reply.tlsPort);
}

// NotChecked breaks out of the switch, so it and any value outside the enum get the question-mark
// icon.
QStyle::StandardPixmap outcomeIcon(ConnectionSelfTest::Outcome outcome)
{
    switch (outcome) {
    case ConnectionSelfTest::Outcome::Ok:
        return QStyle::SP_DialogApplyButton;
    case ConnectionSelfTest::Outcome::Problem:
        return QStyle::SP_MessageBoxWarning;
    case ConnectionSelfTest::Outcome::NotChecked:
        break;
    }
    return QStyle::SP_MessageBoxQuestion;
}

} // namespace

TFormOpzioni::TFormOpzioni(TFormSplash *splash, ChatWindowLook *mainLook, QWidget *parent)
    : QDialog(parent, Qt::Tool)
    , m_splash(splash)
    , m_mainLook(mainLook)
    , m_folderProposal(FolderProposal)
{
    setObjectName(QStringLiteral("FormOpzioni"));
    // Closing this dialog must not end the program when it is the last window shown.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Opzioni Tramella"));
    // buildPages must run before FormCreate, which fills the controls it creates.
    buildPages();
    resize(238, 223);
    FormCreate();
}

void TFormOpzioni::buildPages()
{
    PageControl = named<QTabWidget>(QStringLiteral("PageControl"));
    // The dialog widens with a style's larger font instead of hiding tabs.
    PageControl->setUsesScrollButtons(false);
    // The Stili page must stay at index 0, because FormCreate selects index 0 to open on it.
    PageControl->addTab(buildStylePage(), QStringLiteral("Stili"));
    PageControl->addTab(buildFilesPage(), QStringLiteral("Files"));
    PageControl->addTab(buildConnectionPage(), QStringLiteral("Connessione"));
    PageControl->addTab(buildAlertsPage(), QStringLiteral("Avvisi"));
    PageControl->addTab(buildHistoryPage(), QStringLiteral("Cronologia"));

    ButtonSalva = named<QPushButton>(QStringLiteral("ButtonSalva"), QStringLiteral("Salva"));
    ButtonSalva->setDefault(true);
    ButtonAnnulla = named<QPushButton>(QStringLiteral("ButtonAnnulla"), QStringLiteral("Annulla"));
    connect(ButtonSalva, &QPushButton::clicked, this, &TFormOpzioni::ButtonSalvaClick);
    connect(ButtonAnnulla, &QPushButton::clicked, this, &TFormOpzioni::ButtonAnnullaClick);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonSalva);
    buttons->addWidget(ButtonAnnulla);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(PageControl);
    layout->addLayout(buttons);

    // The samples show, and "Salva" keeps, the usual look until the settings
    // are applied, even when a failed load never gets that far.
    const ClientSettings usual;
    setSampleFont(usual.Carattere);
    setSampleBackColor(usual.ColoreSfondo);
    setSampleMenuColor(usual.ColoreMenu);
}

QWidget *TFormOpzioni::buildStylePage()
{
    auto *page = named<QWidget>(QStringLiteral("TabSheetStili"));
    labelStili = named<QLabel>(QStringLiteral("labelStili"), QStringLiteral("Stile generale"));
    ComboBoxStili = named<QComboBox>(QStringLiteral("ComboBoxStili"));
    // A style's position in this list is the index passed to WidgetStyles::apply and stored as
    // Stile.
    ComboBoxStili->addItems(WidgetStyles::names());
    // Picking a style applies it at once; FormClose puts the record's style back when the dialog
    // closes without saving.
    connect(ComboBoxStili, &QComboBox::currentIndexChanged, this, &TFormOpzioni::ComboBoxStiliChange);

    ButtonFont = named<QPushButton>(QStringLiteral("ButtonFont"), QStringLiteral("Caratteri"));
    LabelMainFont = sampleLabel(QStringLiteral("LabelMainFont"), QStringLiteral("Carattere"));
    ButtonBackColor = named<QPushButton>(QStringLiteral("ButtonBackColor"), QStringLiteral("Sfondo"));
    LabelBackColor = sampleLabel(QStringLiteral("LabelBackColor"), QStringLiteral("Colore dello sfondo"));
    ButtonMenuColor = named<QPushButton>(QStringLiteral("ButtonMenuColor"), QStringLiteral("Menù"));
    LabelMenuColor = sampleLabel(QStringLiteral("LabelMenuColor"), QStringLiteral("Colore dei menù"));
    connect(ButtonFont, &QPushButton::clicked, this, &TFormOpzioni::ButtonFontClick);
    connect(ButtonBackColor, &QPushButton::clicked, this, &TFormOpzioni::ButtonBackColorClick);
    connect(ButtonMenuColor, &QPushButton::clicked, this, &TFormOpzioni::ButtonMenuColorClick);

    auto *layout = new QGridLayout(page);
    layout->addWidget(labelStili, 0, 0);
    layout->addWidget(ComboBoxStili, 0, 1);
    layout->addWidget(ButtonFont, 1, 0);
    layout->addWidget(LabelMainFont, 1, 1);
    layout->addWidget(ButtonBackColor, 2, 0);
    layout->addWidget(LabelBackColor, 2, 1);
    layout->addWidget(ButtonMenuColor, 3, 0);
    layout->addWidget(LabelMenuColor, 3, 1);
    layout->setRowStretch(4, 1);
    return page;
}

QWidget *TFormOpzioni::buildFilesPage()
{
    auto *page = named<QWidget>(QStringLiteral("TabSheetFiles"));
    Label2 = named<QLabel>(QStringLiteral("Label2"), QStringLiteral("Cartella per i file in arrivo"));
    EditDirectoryFileIn = named<QLineEdit>(QStringLiteral("EditDirectoryFileIn"));
    // Only the "Seleziona" chooser or loaded settings change the folder, so the user cannot type a
    // path.
    EditDirectoryFileIn->setReadOnly(true);
    ButtonDirectorySelect = named<QPushButton>(QStringLiteral("ButtonDirectorySelect"), QStringLiteral("Seleziona"));
    connect(ButtonDirectorySelect, &QPushButton::clicked, this, &TFormOpzioni::ButtonDirectorySelectClick);

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(Label2);
    layout->addWidget(EditDirectoryFileIn);
    layout->addWidget(ButtonDirectorySelect, 0, Qt::AlignRight);
    layout->addStretch();
    return page;
}

QWidget *TFormOpzioni::buildConnectionPage()
{
    auto *page = named<QWidget>(QStringLiteral("TabSheetConnessione"));
    Label1 = named<QLabel>(QStringLiteral("Label1"), QStringLiteral("Nome"));
    // The field holds NamePlaceholder as real text, so fieldsFromControls returns it as the name
    // until the user types one.
    EditUsername = named<QLineEdit>(QStringLiteral("EditUsername"), NamePlaceholder);

    GroupBoxDiretta = named<QGroupBox>(QStringLiteral("GroupBoxDiretta"), QStringLiteral("Connessione diretta"));
    EditHost = named<QLineEdit>(QStringLiteral("EditHost"), QStringLiteral("127.0.0.1"));
    EditPort = named<QLineEdit>(QStringLiteral("EditPort"), QString::number(Ports::DefaultPort));
    ButtonCerca = named<QPushButton>(QStringLiteral("ButtonCerca"), QStringLiteral("Cerca"));
    ButtonCerca->setToolTip(QStringLiteral("Cerca i server sulla rete locale"));
    ButtonVerifica = named<QPushButton>(QStringLiteral("ButtonVerifica"), QStringLiteral("Verifica connessione"));
    ButtonVerifica->setToolTip(
        QStringLiteral("Verifica se il server si raggiunge e se gli altri possono raggiungere questo computer"));
    connect(ButtonCerca, &QPushButton::clicked, this, &TFormOpzioni::ButtonCercaClick);
    connect(ButtonVerifica, &QPushButton::clicked, this, &TFormOpzioni::ButtonVerificaClick);
    auto *findAndCheck = new QHBoxLayout;
    findAndCheck->addWidget(ButtonCerca);
    findAndCheck->addWidget(ButtonVerifica);
    findAndCheck->addStretch();
    auto *serverFields = new QFormLayout(GroupBoxDiretta);
    serverFields->addRow(named<QLabel>(QStringLiteral("labelHost"), QStringLiteral("Host:")), EditHost);
    serverFields->addRow(named<QLabel>(QStringLiteral("labelPort"), QStringLiteral("Port:")), EditPort);
    serverFields->addRow(findAndCheck);

    // Below the fields, what the last search or check found; hidden until one runs.
    LabelEsito = named<QLabel>(QStringLiteral("LabelEsito"));
    LabelEsito->setWordWrap(true);
    ListServerTrovati = named<QTreeWidget>(QStringLiteral("ListServerTrovati"));
    ListServerTrovati->setHeaderLabels({QStringLiteral("Nome"), QStringLiteral("Indirizzo"), QStringLiteral("Porta"),
                                        QStringLiteral("TLS"), QStringLiteral("Utenti")});
    ListServerTrovati->setRootIsDecorated(false);
    ListServerTrovati->setUniformRowHeights(true);
    ListServerTrovati->setAllColumnsShowFocus(true);
    connect(ListServerTrovati, &QTreeWidget::currentItemChanged, this, &TFormOpzioni::ListServerTrovatiChange);
    ListVerifica = named<QListWidget>(QStringLiteral("ListVerifica"));
    ListVerifica->setWordWrap(true);
    ListVerifica->setSelectionMode(QAbstractItemView::NoSelection);
    ListVerifica->setIconSize(QSize(16, 16));
    // Every line of a check in sight, the long ones wrapped, without scrolling.
    ListVerifica->setMinimumHeight(ListVerifica->fontMetrics().lineSpacing() * 10);
    // The result area is hidden until the first search or check runs.
    hideResults();

    // Kinds of connection offered for the future; neither does anything yet.
    ButtonDiretta = named<QPushButton>(QStringLiteral("ButtonDiretta"), QStringLiteral("Diretta"));
    ButtonServer = named<QPushButton>(QStringLiteral("ButtonServer"), QStringLiteral("Server"));
    // ButtonServer can never be pressed; ButtonDiretta is enabled but has no click handler.
    ButtonServer->setEnabled(false);
    auto *kinds = new QHBoxLayout;
    kinds->addWidget(ButtonDiretta);
    kinds->addWidget(ButtonServer);

    CheckBoxConnessioneCifrata =
        named<QCheckBox>(QStringLiteral("CheckBoxConnessioneCifrata"), QStringLiteral("Connessione cifrata (TLS)"));
    // Only the link to the server is encrypted; nobody should believe more.
    LabelNotaCifratura = named<QLabel>(
        QStringLiteral("LabelNotaCifratura"),
        QStringLiteral("Le chat private e i file passano direttamente tra i client e non sono cifrati."));
    LabelNotaCifratura->setWordWrap(true);

    ButtonProteggiNome =
        named<QPushButton>(QStringLiteral("ButtonProteggiNome"), QStringLiteral("Proteggi il mio nome con una password…"));
    connect(ButtonProteggiNome, &QPushButton::clicked, this, &TFormOpzioni::ButtonProteggiNomeClick);
    // Sets the button from whatever protection source is set when the page is built;
    // setNameProtection updates it later.
    updateProtectionButton();

    auto *name = new QHBoxLayout;
    name->addWidget(Label1);
    name->addWidget(EditUsername);

    auto *layout = new QVBoxLayout(page);
    layout->addLayout(name);
    layout->addWidget(ButtonProteggiNome, 0, Qt::AlignLeft);
    layout->addWidget(GroupBoxDiretta);
    layout->addWidget(LabelEsito);
    // Both lists stretch the same, and showResults keeps at most one of them visible.
    layout->addWidget(ListServerTrovati, 1);
    layout->addWidget(ListVerifica, 1);
    layout->addWidget(CheckBoxConnessioneCifrata);
    layout->addWidget(LabelNotaCifratura);
    layout->addLayout(kinds);
    layout->addStretch();
    return page;
}

// Disconnecting the old source's signals from this dialog stops its availability changes from
// reaching the button; a null source leaves the button disabled.
void TFormOpzioni::setNameProtection(NameProtection *protection)
{
    if (m_protection)
        m_protection->disconnect(this);
    m_protection = protection;
    if (protection)
        connect(protection, &NameProtection::availabilityChanged, this, &TFormOpzioni::updateProtectionButton);
    updateProtectionButton();
}

void TFormOpzioni::updateProtectionButton()
{
    // Tooltip cases: available gives the warning about the password, a source that is unavailable
    // gives its own reason, and no source asks the user to connect first.
    const bool available = m_protection && m_protection->isAvailable();
    ButtonProteggiNome->setEnabled(available);
    ButtonProteggiNome->setToolTip(
        available ? QStringLiteral("Chi si collega con il tuo nome a questo server dovrà scrivere la password")
                  : (m_protection ? m_protection->unavailableReason()
                                  : QStringLiteral("Collegati a un server per proteggere il tuo nome.")));
}

void TFormOpzioni::ButtonProteggiNomeClick()
{
    // Checked again at click time, since availability may change between the button's last update
    // and the click.
    if (!m_protection || !m_protection->isAvailable())
        return;
    ProtectNameDialog dialog(*m_protection, this);
    dialog.exec();
}

QWidget *TFormOpzioni::buildAlertsPage()
{
    auto *page = named<QWidget>(QStringLiteral("TabSheetAvvisi"));
    CheckBoxNotifiche = named<QCheckBox>(QStringLiteral("CheckBoxNotifiche"), QStringLiteral("Notifiche sul desktop"));
    CheckBoxSoloPrivati =
        named<QCheckBox>(QStringLiteral("CheckBoxSoloPrivati"), QStringLiteral("Solo messaggi privati"));
    CheckBoxSuono = named<QCheckBox>(QStringLiteral("CheckBoxSuono"), QStringLiteral("Suono"));
    CheckBoxRiconnessione =
        named<QCheckBox>(QStringLiteral("CheckBoxRiconnessione"), QStringLiteral("Riconnessione automatica"));

    SpinBoxAssente = named<QSpinBox>(QStringLiteral("SpinBoxAssente"));
    // A value of 0 shows "mai" in place of "0 min".
    SpinBoxAssente->setRange(0, Preferences::MaxAwayAfterMinutes);
    SpinBoxAssente->setSpecialValueText(QStringLiteral("mai"));
    SpinBoxAssente->setSuffix(QStringLiteral(" min"));
    auto *fields = new QFormLayout;
    fields->addRow(named<QLabel>(QStringLiteral("LabelAssente"), QStringLiteral("Assente dopo, senza attività")),
                   SpinBoxAssente);

    auto *layout = new QVBoxLayout(page);
    for (QCheckBox *box : {CheckBoxNotifiche, CheckBoxSoloPrivati, CheckBoxSuono, CheckBoxRiconnessione})
        layout->addWidget(box);
    layout->addLayout(fields);
    layout->addStretch();
    return page;
}

QWidget *TFormOpzioni::buildHistoryPage()
{
    auto *page = named<QWidget>(QStringLiteral("TabSheetCronologia"));
    CheckBoxCronologia = named<QCheckBox>(QStringLiteral("CheckBoxCronologia"), QStringLiteral("Salva la cronologia"));
    SpinBoxGiorni = named<QSpinBox>(QStringLiteral("SpinBoxGiorni"));
    SpinBoxGiorni->setRange(0, Preferences::MaxKeepDays);
    SpinBoxGiorni->setSpecialValueText(QStringLiteral("sempre"));
    // The suffix follows the number: 1 shows "1 giorno" and 5 shows "5 giorni". The spin box is
    // the context object, so the connection ends with it.
    connect(SpinBoxGiorni, &QSpinBox::valueChanged, SpinBoxGiorni, [this](int days) {
        SpinBoxGiorni->setSuffix(days == 1 ? QStringLiteral(" giorno") : QStringLiteral(" giorni"));
    });
    // Set by hand because valueChanged does not fire for the starting value.
    SpinBoxGiorni->setSuffix(QStringLiteral(" giorni"));
    SpinBoxRighe = named<QSpinBox>(QStringLiteral("SpinBoxRighe"));
    SpinBoxRighe->setRange(0, Preferences::MaxHistoryLines);
    CheckBoxPrimaDelCollegamento =
        named<QCheckBox>(QStringLiteral("CheckBoxPrimaDelCollegamento"),
                         QStringLiteral("Mostra i messaggi arrivati prima del collegamento"));
    ButtonCancellaCronologia =
        named<QPushButton>(QStringLiteral("ButtonCancellaCronologia"), QStringLiteral("Cancella la cronologia…"));
    connect(ButtonCancellaCronologia, &QPushButton::clicked, this, &TFormOpzioni::ButtonCancellaCronologiaClick);

    auto *fields = new QFormLayout;
    fields->addRow(named<QLabel>(QStringLiteral("LabelGiorni"), QStringLiteral("Conserva per")), SpinBoxGiorni);
    fields->addRow(named<QLabel>(QStringLiteral("LabelRighe"), QStringLiteral("Righe mostrate all'apertura")),
                   SpinBoxRighe);

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(CheckBoxCronologia);
    layout->addLayout(fields);
    layout->addWidget(CheckBoxPrimaDelCollegamento);
    layout->addWidget(ButtonCancellaCronologia, 0, Qt::AlignRight);
    layout->addStretch();
    return page;
}

ClientSettings &TFormOpzioni::settings() const
{
    // Dereferenced without a check: the settings record must be registered before the dialog is
    // built.
    return *clientWindows().settings;
}

Preferences &TFormOpzioni::preferences()
{
    Preferences *registered = clientWindows().preferences;
    // With no shared preferences registered, the dialog loads and saves its own copy, so both
    // still work.
    return registered ? *registered : m_ownPreferences;
}

void TFormOpzioni::showProgress(const QString &text)
{
    if (m_splash)
        m_splash->ShowProgress(text);
}

void TFormOpzioni::setMainCaption(const QString &caption)
{
    if (m_mainLook)
        m_mainLook->setCaption(caption);
}

// The start-up load of the settings record.
void TFormOpzioni::FormCreate()
{
    ClientSettings &record = settings();
    showProgress(QStringLiteral("Caricamento Opzioni."));
    PageControl->setCurrentIndex(0);
    setIncomingFolder(record.ProgramDir);

    ComboBoxStili->setCurrentIndex(WidgetStyles::PlatformDefault);
    // Font, colours, Tipo and MessaggioPopUp go back to their defaults before reading, so a
    // missing file or key leaves the defaults.
    const ClientSettings defaults;
    record.Carattere = defaults.Carattere;
    record.ColoreSfondo = defaults.ColoreSfondo;
    record.ColoreMenu = defaults.ColoreMenu;
    record.Tipo = defaults.Tipo;
    record.MessaggioPopUp = defaults.MessaggioPopUp;

    const QString path = ClientInfoFile::path(record.ProgramDir);
    if (QFileInfo::exists(path)) {
        showProgress(path);
        QStringList lines;
        OptionFields fields = fieldsFromControls();
        const bool loaded = LeggiClientInfo(lines) && readClientInfoKeys(lines, fields, record);
        // The fields go back to the controls even when reading failed, keeping whatever keys were
        // read before the failure.
        putFieldsInControls(fields);
        if (!loaded)
            Prompts::instance().message(QStringLiteral("Impossibile caricare le informazioni dall'utente"));
        // The name is taken from the control only after the file's fields are put in, so it is the
        // loaded name.
        record.Username = EditUsername->text();
        setMainCaption(QStringLiteral("Tramela - ") + record.Username);
    }
    // Preferences load whether or not the client info file exists.
    loadPreferences();

    QString error;
    // Copies host, port and the other fields into the record; a port that is not a number fails
    // here and the error is shown.
    if (!takeConnectionFields(fieldsFromControls(), record, &error)) {
        // The rest of the load is skipped; the program goes on starting.
        Prompts::instance().error(error);
        return;
    }
    setWindowTitle(isRealName(record.Username) ? QStringLiteral("Opzioni - ") + record.Username
                                               : QStringLiteral("Opzioni"));
    // Puts the loaded look in the samples and the main chat window.
    ApplicaAspetto();
    showProgress(QStringLiteral("Opzioni applicate."));
}

// The file's values over the defaults; a file with a bad line still gives
// its good ones, and the problems are told in one box.
void TFormOpzioni::loadPreferences()
{
    Preferences loaded;
    QString error;
    if (!PreferencesFile::load(settings().ProgramDir, loaded, &error))
        Prompts::instance().error(QStringLiteral("Impossibile leggere le preferenze: ") + error);
    // Goes to the shared preferences if registered, otherwise to the dialog's own copy, and then
    // to the controls.
    preferences() = loaded;
    putPreferencesInControls(loaded);
}

bool TFormOpzioni::LeggiClientInfo(QStringList &lines) const
{
    return ClientInfoFile::read(ClientInfoFile::path(settings().ProgramDir), lines);
}

bool TFormOpzioni::ScriviClientInfo(const QStringList &lines) const
{
    return ClientInfoFile::write(ClientInfoFile::path(settings().ProgramDir), lines);
}

bool TFormOpzioni::SalvaOpzioni()
{
    ClientSettings &record = settings();
    // The connection fields are checked before anything is written, so a bad port leaves both
    // files untouched.
    record.Username = EditUsername->text();
    QString error;
    if (!takeConnectionFields(fieldsFromControls(), record, &error)) {
        Prompts::instance().error(error);
        return false;
    }
    // The look comes from the samples, so a font or colour chosen and previewed is saved here.
    record.Carattere = m_sampleFont;
    record.ColoreSfondo = m_sampleBackColor;
    record.ColoreMenu = m_sampleMenuColor;
    // A failed write of the client info file is reported but does not stop the save; only the
    // preferences file decides the result.
    if (!ScriviClientInfo(ClientInfoFile::lines(record)))
        Prompts::instance().message(QStringLiteral("Impossibile salvare i dati su file."));
    return savePreferences();
}

// The record takes the controls' values only once the file holds them, so that the
// application never acts on preferences it would forget at the next start.
bool TFormOpzioni::savePreferences()
{
    // Settings kept elsewhere than on this page keep their values.
    Preferences edited = preferences();
    // Only the fields bound to the boxes are overwritten in the copy taken above.
    takePreferencesFromControls(edited);
    QString error;
    if (!PreferencesFile::save(settings().ProgramDir, edited, &error)) {
        Prompts::instance().error(QStringLiteral("Impossibile salvare le preferenze: ") + error);
        return false;
    }
    // The shared preferences change, and listeners are told, only after the file write succeeds.
    preferences() = edited;
    emit preferencesChanged();
    return true;
}

void TFormOpzioni::ApplicaAspetto()
{
    const ClientSettings &record = settings();
    // Also resets the m_sample* members, so an unsaved preview is dropped.
    setSampleFont(record.Carattere);
    setSampleBackColor(record.ColoreSfondo);
    setSampleMenuColor(record.ColoreMenu);
    if (m_mainLook) {
        m_mainLook->applyMessageFont(record.Carattere);
        m_mainLook->applyBackgroundColor(record.ColoreSfondo);
        m_mainLook->applyMenuColor(record.ColoreMenu);
    }
}

void TFormOpzioni::showEvent(QShowEvent *event)
{
    // Only shows the program asks for are centred; one the window system makes, such as restoring
    // it, keeps its place.
    if (!event->spontaneous())
        centreOnConnectionManager(this);
    QDialog::showEvent(event);
}

void TFormOpzioni::ComboBoxStiliChange(int index)
{
    WidgetStyles::apply(index);
}

void TFormOpzioni::ButtonFontClick()
{
    // chooseFont returns an empty optional when the user cancels, and nothing changes then.
    const auto font = Prompts::instance().chooseFont(m_sampleFont);
    if (!font)
        return;
    setSampleFont(*font);
    // The main chat window previews the font at once; the record changes only on "Salva", and
    // FormClose reverts it otherwise.
    if (m_mainLook)
        m_mainLook->applyMessageFont(*font);
}

void TFormOpzioni::ButtonBackColorClick()
{
    const auto color = Prompts::instance().chooseColor(m_sampleBackColor);
    if (!color)
        return;
    setSampleBackColor(*color);
    // Previewed at once like the font; saved only through "Salva".
    if (m_mainLook)
        m_mainLook->applyBackgroundColor(*color);
}

void TFormOpzioni::ButtonMenuColorClick()
{
    const auto color = Prompts::instance().chooseColor(m_sampleMenuColor);
    if (!color)
        return;
    setSampleMenuColor(*color);
    if (m_mainLook)
        m_mainLook->applyMenuColor(*color);
}

void TFormOpzioni::ButtonDirectorySelectClick()
{
    // The user picks a file, and its folder becomes the incoming folder.
    const QString chosen =
        Prompts::instance().openFileName(QStringLiteral("Seleziona la cartella"), QString(), m_folderProposal);
    if (chosen.isEmpty())
        return;
    m_folderProposal = chosen;
    // Keeps the path up to and including the last '/': "/dati/in/foto.jpg" gives "/dati/in/". A
    // path with no '/' gives lastIndexOf -1 and so an empty folder.
    setIncomingFolder(chosen.left(chosen.lastIndexOf(u'/') + 1));
}

void TFormOpzioni::ButtonSalvaClick()
{
    const QString name = EditUsername->text();
    // Title and caption change before the save runs, so a failed save leaves them showing the new
    // name.
    if (isRealName(name)) {
        setWindowTitle(QStringLiteral("Opzioni - ") + name);
        setMainCaption(QStringLiteral("Tramela - ") + name);
    } else {
        setWindowTitle(QStringLiteral("Opzioni"));
        setMainCaption(QStringLiteral("Tramela"));
        // The warning does not stop the save; a missing name is stored as it stands.
        Prompts::instance().message(QStringLiteral("Attenzione non hai ancora impostato il nome dell'utente."));
    }
    // A port that is not a number, or preferences that cannot be written, keep
    // the dialog open with the user's edits.
    if (!SalvaOpzioni())
        return;
    accept();
}

void TFormOpzioni::ButtonAnnullaClick()
{
    reject();
}

void TFormOpzioni::ButtonCancellaCronologiaClick()
{
    if (Prompts::instance().confirm(
            QStringLiteral("Cancellare tutta la cronologia? L'operazione non si può annullare.")))
        emit historyClearRequested();
}

void TFormOpzioni::setSearchTargets(const QList<QHostAddress> &targets)
{
    m_searchTargets = targets;
}

void TFormOpzioni::openWithSearch()
{
    // Selects the Connessione page through the group box's parent, which is that page.
    PageControl->setCurrentIndex(PageControl->indexOf(GroupBoxDiretta->parentWidget()));
    // open() shows the dialog window-modal and returns at once, so the search starts while the
    // dialog is on screen.
    open();
    ButtonCercaClick();
}

// What the last search or check found, in the space below the fields:
// `status` above, and `list` (none, the servers or the check's lines) below it.
void TFormOpzioni::showResults(QWidget *list, const QString &status)
{
    LabelEsito->setText(status);
    LabelEsito->show();
    // Passing nullptr hides both lists and leaves only the status text, as a bad port in
    // ButtonVerificaClick does.
    ListServerTrovati->setVisible(list == ListServerTrovati);
    ListVerifica->setVisible(list == ListVerifica);
}

void TFormOpzioni::hideResults()
{
    LabelEsito->hide();
    ListServerTrovati->hide();
    ListVerifica->hide();
}

// One search or one check at a time.
void TFormOpzioni::setBusy(bool busy)
{
    ButtonCerca->setEnabled(!busy);
    ButtonVerifica->setEnabled(!busy);
}

// Searches on the port typed, or the usual one when the field holds none.
void TFormOpzioni::ButtonCercaClick()
{
    // Example: "abc" or an empty field gives Ports::DefaultPort.
    const quint16 port = Ports::parse(EditPort->text()).value_or(Ports::DefaultPort);
    // Deleting the previous finder also ends its connections, so replies to an older search add no
    // rows.
    delete m_finder;
    // Targets set through setSearchTargets replace the usual broadcast targets.
    m_finder = new ServerFinder(m_searchTargets ? *m_searchTargets : ServerFinder::broadcastTargets(), this);
    connect(m_finder, &ServerFinder::serverFound, this, &TFormOpzioni::addFoundServer);
    connect(m_finder, &ServerFinder::finished, this, &TFormOpzioni::searchFinished);
    // Both are emptied together, so each row's stored index stays equal to its position in
    // m_foundServers.
    m_foundServers.clear();
    ListServerTrovati->clear();
    setBusy(true);
    showResults(ListServerTrovati, QStringLiteral("Ricerca dei server sulla rete locale, porta %1…").arg(port));
    m_finder->start(port);
}

void TFormOpzioni::addFoundServer(const FoundServer &server)
{
    const Discovery::ServerInfo &reply = server.reply;
    auto *item = new QTreeWidgetItem(ListServerTrovati, {reply.name, server.address.toString(),
                                                         QString::number(reply.port), tlsText(reply),
                                                         QString::number(reply.users)});
    // The index is read before the append, so it is the server's position: the first reply gets 0,
    // the second 1.
    item->setData(NameColumn, Qt::UserRole, m_foundServers.size());
    for (int column : {PortColumn, UsersColumn})
        item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    m_foundServers.append(server);
    // Columns are resized after each reply, so a wider name or address widens its column.
    for (int column = 0; column < ListServerTrovati->columnCount(); ++column)
        ListServerTrovati->resizeColumnToContents(column);
}

void TFormOpzioni::searchFinished()
{
    setBusy(false);
    if (!m_foundServers.isEmpty()) {
        LabelEsito->setText(QStringLiteral("Scegli un server per usarne l'indirizzo e la porta."));
        return;
    }
    ListServerTrovati->hide();
    // An empty error string means the search ran and found nothing; otherwise the reason it did
    // not start is appended.
    const QString reason = m_finder->errorString();
    LabelEsito->setText(ServerFinder::nothingFoundText()
                        + (reason.isEmpty() ? QString() : QStringLiteral(" La ricerca non è partita: %1.").arg(reason)));
}

// The chosen server's address and port go in the fields; its TLS port when
// the connection is to be encrypted.
void TFormOpzioni::ListServerTrovatiChange(QTreeWidgetItem *current)
{
    if (!current)
        return;
    // The row keeps its server's index in m_foundServers, set in addFoundServer.
    const FoundServer &server = m_foundServers.at(current->data(NameColumn, Qt::UserRole).toInt());
    // Example: port 5000 with tlsPort 5001 and the box ticked gives 5001; with tlsPort 0 it gives
    // 5000 even when the box is ticked.
    const bool encrypted = CheckBoxConnessioneCifrata->isChecked() && server.reply.tlsPort != 0;
    EditHost->setText(server.address.toString());
    EditPort->setText(QString::number(encrypted ? server.reply.tlsPort : server.reply.port));
}

// Checks the address and port typed, and TLS when its box is ticked.
void TFormOpzioni::ButtonVerificaClick()
{
    const std::optional<quint16> port = Ports::parse(EditPort->text());
    if (!port) {
        // In the words "Salva" uses for a port that is none.
        ClientSettings unused;
        QString error;
        takeConnectionFields(fieldsFromControls(), unused, &error);
        showResults(nullptr, error);
        return;
    }
    // The self-test is made once and reused, so its two connections are made only once.
    if (!m_selfTest) {
        m_selfTest = new ConnectionSelfTest(this);
        connect(m_selfTest, &ConnectionSelfTest::checked, this, &TFormOpzioni::addCheckLine);
        connect(m_selfTest, &ConnectionSelfTest::finished, this, &TFormOpzioni::selfTestFinished);
    }
    ListVerifica->clear();
    setBusy(true);
    showResults(ListVerifica, QStringLiteral("Verifica di %1, porta %2…").arg(EditHost->text()).arg(*port));
    m_selfTest->start(EditHost->text(), *port, CheckBoxConnessioneCifrata->isChecked());
}

void TFormOpzioni::addCheckLine(const ConnectionSelfTest::Result &result)
{
    auto *item = new QListWidgetItem(style()->standardIcon(outcomeIcon(result.outcome)), result.text, ListVerifica);
    // The outcome is stored with the line as well as shown by the icon.
    item->setData(Qt::UserRole, QVariant::fromValue(result.outcome));
}

void TFormOpzioni::selfTestFinished()
{
    setBusy(false);
    const QList<ConnectionSelfTest::Result> results = m_selfTest->results();
    // Only Problem outcomes count; NotChecked lines do not. Example: results Ok, Problem, Problem
    // give "2 problemi".
    const auto problems = std::count_if(results.cbegin(), results.cend(), [](const ConnectionSelfTest::Result &result) {
        return result.outcome == ConnectionSelfTest::Outcome::Problem;
    });
    if (problems == 0)
        LabelEsito->setText(QStringLiteral("Verifica finita: nessun problema."));
    else if (problems == 1)
        LabelEsito->setText(QStringLiteral("Verifica finita: un problema."));
    else
        LabelEsito->setText(QStringLiteral("Verifica finita: %1 problemi.").arg(problems));
}

void TFormOpzioni::done(int result)
{
    // FormClose runs first, so every close that passes through done, whether "Salva", "Annulla" or
    // Esc, leaves the controls equal to the record.
    FormClose();
    QDialog::done(result);
}

// Whatever closes the dialog, the controls, the style and the main chat
// window's look end equal to the record: after "Salva" it holds the new values.
void TFormOpzioni::FormClose()
{
    const ClientSettings &record = settings();
    OptionFields fields;
    fields.Username = record.Username;
    fields.Host = record.Host;
    // The port is stored as a number and shown as text, so a bad typed port is replaced by the
    // saved one.
    fields.Port = QString::number(record.Port);
    fields.FileDir = record.FileDir;
    fields.Stile = record.Stile;
    putFieldsInControls(fields);
    // Boxes return to the preferences in use, which change only after a successful save.
    putPreferencesInControls(preferences());
    ApplicaAspetto();
    // A dialog opened again shows no old search or check.
    hideResults();
}

OptionFields TFormOpzioni::fieldsFromControls() const
{
    OptionFields fields;
    fields.Username = EditUsername->text();
    fields.Host = EditHost->text();
    fields.Port = EditPort->text();
    fields.FileDir = EditDirectoryFileIn->text();
    fields.Stile = ComboBoxStili->currentIndex();
    return fields;
}

void TFormOpzioni::putFieldsInControls(const OptionFields &fields)
{
    EditUsername->setText(fields.Username);
    EditHost->setText(fields.Host);
    EditPort->setText(fields.Port);
    setIncomingFolder(fields.FileDir);
    ComboBoxStili->setCurrentIndex(fields.Stile);
}

// Each check box of the pages "Connessione", "Avvisi" and "Cronologia" and the setting it shows.
QList<std::pair<QCheckBox *, bool Preferences::*>> TFormOpzioni::preferenceBoxes() const
{
    // putPreferencesInControls and takePreferencesFromControls both walk this list, so a box
    // listed here is both shown and saved.
    return {
        {CheckBoxConnessioneCifrata, &Preferences::encryptedConnection},
        {CheckBoxNotifiche, &Preferences::desktopNotifications},
        {CheckBoxSoloPrivati, &Preferences::privateOnly},
        {CheckBoxSuono, &Preferences::sound},
        {CheckBoxRiconnessione, &Preferences::autoReconnect},
        {CheckBoxCronologia, &Preferences::saveHistory},
        {CheckBoxPrimaDelCollegamento, &Preferences::showEarlierLines},
    };
}

// Each spin box of the pages "Avvisi" and "Cronologia" and the setting it shows.
QList<std::pair<QSpinBox *, int Preferences::*>> TFormOpzioni::preferenceSpinBoxes() const
{
    return {
        {SpinBoxAssente, &Preferences::awayAfterMinutes},
        {SpinBoxGiorni, &Preferences::keepDays},
        {SpinBoxRighe, &Preferences::historyLines},
    };
}

void TFormOpzioni::takePreferencesFromControls(Preferences &values) const
{
    // values.*field picks the member the pointer names, so, for example, the CheckBoxSuono pair
    // sets values.sound.
    for (const auto &[box, field] : preferenceBoxes())
        values.*field = box->isChecked();
    for (const auto &[spinBox, field] : preferenceSpinBoxes())
        values.*field = spinBox->value();
}

void TFormOpzioni::putPreferencesInControls(const Preferences &values)
{
    for (const auto &[box, field] : preferenceBoxes())
        box->setChecked(values.*field);
    for (const auto &[spinBox, field] : preferenceSpinBoxes())
        spinBox->setValue(values.*field);
}

void TFormOpzioni::setIncomingFolder(const QString &folder)
{
    EditDirectoryFileIn->setText(folder);
    // A long path shows its beginning.
    EditDirectoryFileIn->setCursorPosition(0);
}

void TFormOpzioni::setSampleFont(const FontSettings &font)
{
    m_sampleFont = font;
    // The background sample also shows text in the chosen font and its colour, so text and
    // background are seen together.
    for (QLabel *label : {LabelMainFont, LabelBackColor}) {
        label->setFont(toQFont(font));
        setLabelColor(label, QPalette::WindowText, font.color);
    }
}

void TFormOpzioni::setSampleBackColor(int color)
{
    m_sampleBackColor = color;
    // The background colour goes on both samples, so the font sample shows its text on that
    // background.
    setLabelColor(LabelMainFont, QPalette::Window, color);
    setLabelColor(LabelBackColor, QPalette::Window, color);
}

void TFormOpzioni::setSampleMenuColor(int color)
{
    m_sampleMenuColor = color;
    // The menu colour sample is the only label whose background follows the menu colour.
    setLabelColor(LabelMenuColor, QPalette::Window, color);
}
