/*
 * Drives the options dialog TFormOpzioni through its widgets, found by object name, to check how
 * it loads, previews, saves and undoes the client settings and the preferences. The dialog reads
 * its files when it is built, so each test writes its ClientInfo or preferences file into the test
 * folder before calling createDialog. init calls freshSettings and points clientWindows at this
 * test's settings and preferences. cleanup drops the dialog and puts back the platform style,
 * because styles change the whole application. RecordingLook takes the place of the chat window,
 * so a test can see which font, colours and caption the dialog applied. The PreferenceBoxes and
 * PreferenceSpinBoxes tables drive reading, setting and flipping every preference control.
 */
#include "clientinfofile.h"
#include "optionsdialogtest.h"
#include "widgetstyles.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Stands in for the main chat window: keeps what the dialog last put on it.
class RecordingLook : public ChatWindowLook
{
public:
    void applyMessageFont(const FontSettings &font) override { this->font = font; }
    void applyBackgroundColor(int color) override { background = color; }
    void applyMenuColor(int color) override { menu = color; }
    void setCaption(const QString &caption) override { this->caption = caption; }

    // Each optional stays empty until the dialog applies that value, so a test can tell a value
    // never applied from an applied default.
    std::optional<FontSettings> font;
    std::optional<int> background;
    std::optional<int> menu;
    // Stays empty until setCaption is called, which missingFileKeepsDefaults relies on.
    QString caption;
};

// What an application style looks like: its style name and its window colour, compared whole
// through the defaulted ==.
struct StyleLook
{
    QString styleName;
    QColor window;
    bool operator==(const StyleLook &) const = default;
};

// Reads the look from QApplication as it is now, whatever style the dialog or a test applied last.
StyleLook currentLook()
{
    return {QApplication::style()->name(), QApplication::palette().color(QPalette::Window)};
}

// Applies the style at index, takes its look, then returns to the platform default, so a test
// learns what a style looks like without leaving it applied before the dialog loads.
StyleLook lookOf(int index)
{
    WidgetStyles::apply(index);
    const StyleLook look = currentLook();
    WidgetStyles::apply(WidgetStyles::PlatformDefault);
    return look;
}

// The whole content of the file, or an empty array when it cannot be opened, so a missing file
// compares equal to an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The message the dialog shows when Save finds no user name.
const QString NoNameWarning = u"Attenzione non hai ancora impostato il nome dell'utente."_s;

// The pages "Connessione", "Avvisi" and "Cronologia": each check box's page,
// name and text and the setting it shows.
struct PreferenceBox
{
    QString page;
    QString name;
    QString text;
    // Pointer to the Preferences member the box shows, so one table serves for reading, setting
    // and flipping every box.
    bool Preferences::*field;
};

// A check box added to those pages needs its row here, or controls, setControls and flipped leave
// it out.
const QList<PreferenceBox> PreferenceBoxes{
    {u"TabSheetConnessione"_s, u"CheckBoxConnessioneCifrata"_s, u"Connessione cifrata (TLS)"_s,
     &Preferences::encryptedConnection},
    {u"TabSheetAvvisi"_s, u"CheckBoxNotifiche"_s, u"Notifiche sul desktop"_s, &Preferences::desktopNotifications},
    {u"TabSheetAvvisi"_s, u"CheckBoxSoloPrivati"_s, u"Solo messaggi privati"_s, &Preferences::privateOnly},
    {u"TabSheetAvvisi"_s, u"CheckBoxSuono"_s, u"Suono"_s, &Preferences::sound},
    {u"TabSheetAvvisi"_s, u"CheckBoxRiconnessione"_s, u"Riconnessione automatica"_s, &Preferences::autoReconnect},
    {u"TabSheetCronologia"_s, u"CheckBoxCronologia"_s, u"Salva la cronologia"_s, &Preferences::saveHistory},
    {u"TabSheetCronologia"_s, u"CheckBoxPrimaDelCollegamento"_s, u"Mostra i messaggi arrivati prima del collegamento"_s,
     &Preferences::showEarlierLines},
};

// The pages "Avvisi" and "Cronologia": each spin box's page and name, the
// setting it shows and a value other than the default.
struct PreferenceSpinBox
{
    QString page;
    QString name;
    int Preferences::*field;
    // Must differ from the default, so that flipped() changes every field.
    int otherValue;
};

const QList<PreferenceSpinBox> PreferenceSpinBoxes{
    {u"TabSheetCronologia"_s, u"SpinBoxGiorni"_s, &Preferences::keepDays, 30},
    {u"TabSheetCronologia"_s, u"SpinBoxRighe"_s, &Preferences::historyLines, 200},
    {u"TabSheetAvvisi"_s, u"SpinBoxAssente"_s, &Preferences::awayAfterMinutes, 0},
};

// The question the dialog asks before it sends a history clear request.
const QString ClearHistoryQuestion = u"Cancellare tutta la cronologia? L'operazione non si può annullare."_s;

// Every value other than its default.
Preferences flipped()
{
    // Starts from the defaults; each bool is negated, which always changes it, and each int takes
    // otherValue from its row.
    Preferences values;
    for (const PreferenceBox &box : PreferenceBoxes)
        values.*box.field = !(values.*box.field);
    for (const PreferenceSpinBox &spinBox : PreferenceSpinBoxes)
        values.*spinBox.field = spinBox.otherValue;
    return values;
}

} // namespace

// Covers the dialog's file loading, preview and undo, saving, folder choice and preference pages;
// m_dialog, m_settings, m_preferences, m_prompts and m_dir come from OptionsDialogTest.
class TestOptions : public OptionsDialogTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loadsFileAtCreation();
    void missingFileKeepsDefaults();
    void loadErrors_data();
    void loadErrors();
    void closingUndoesPreview_data();
    void closingUndoesPreview();
    void saveKeepsStyleAndWritesFile();
    void saveWithoutNameWarns_data();
    void saveWithoutNameWarns();
    void portThatIsNoNumberStopsSave();
    void saveAfterAStoppedLoadKeepsTheUsualLook();
    void failedWriteStillCloses();
    void folderChoiceTakesFolderPart();
    void pagesShowLoadedPreferences();
    void historyPage();
    void clearHistoryAsksFirst_data();
    void clearHistoryAsksFirst();
    void badPreferencesToldInOneBox();
    void saveWritesPreferences_data();
    void saveWritesPreferences();
    void failedPreferencesSaveKeepsDialogOpen();

private:
    TFormOpzioni *createDialog();
    void writeClientInfo(const QStringList &lines);
    // What the controls of "Avvisi" and "Cronologia" show.
    Preferences controls() const;
    void setControls(const Preferences &values);

    // Handed to every dialog that createDialog builds, and reset in init.
    RecordingLook m_look;
};

void TestOptions::init()
{
    freshSettings();
    // Replacing the whole object empties every optional left behind by the previous test.
    m_look = RecordingLook();
    clientWindows().settings = &m_settings;
    // saveWritesPreferences clears this pointer again before it creates its dialog.
    clientWindows().preferences = &m_preferences;
}

void TestOptions::cleanup()
{
    dropDialog();
    // Tests apply styles to the whole application; without this the next test would start from
    // another look.
    WidgetStyles::apply(WidgetStyles::PlatformDefault);
}

TFormOpzioni *TestOptions::createDialog()
{
    // The constructor already loads ClientInfo and the preferences and applies them to m_look, so
    // every file a test needs must be written before this call.
    m_dialog = std::make_unique<TFormOpzioni>(nullptr, &m_look);
    return m_dialog.get();
}

void TestOptions::writeClientInfo(const QStringList &lines)
{
    // Writes at the path ClientInfoFile gives for the test folder, which is the same file the
    // dialog reads.
    QVERIFY(ClientInfoFile::write(ClientInfoFile::path(m_dir->path()), lines));
}

Preferences TestOptions::controls() const
{
    Preferences values;
    for (const PreferenceBox &box : PreferenceBoxes)
        values.*box.field = child<QCheckBox>(box.name)->isChecked();
    for (const PreferenceSpinBox &spinBox : PreferenceSpinBoxes)
        values.*spinBox.field = child<QSpinBox>(spinBox.name)->value();
    return values;
}

// Sets every preference control from values, the inverse of controls(); together with flipped() it
// touches every control.
void TestOptions::setControls(const Preferences &values)
{
    for (const PreferenceBox &box : PreferenceBoxes)
        child<QCheckBox>(box.name)->setChecked(values.*box.field);
    for (const PreferenceSpinBox &spinBox : PreferenceSpinBoxes)
        child<QSpinBox>(spinBox.name)->setValue(values.*spinBox.field);
}

void TestOptions::loadsFileAtCreation()
{
    // Style 3's look is taken before the load, which must then apply that style from Stile=3.
    const StyleLook cde = lookOf(3);
    // The lowercase key username must still fill Username.
    writeClientInfo({u"Stile=3"_s, u"username=anna"_s, u"Port=7001"_s, u"Host=10.0.0.7"_s,
                     u"FileDir=/srv/arrivi/"_s, u"ColoreSfondo=255"_s, u"Grassetto=True"_s});
    createDialog();

    QCOMPARE(m_settings.Username, u"anna"_s);
    QCOMPARE(m_settings.Host, u"10.0.0.7"_s);
    QCOMPARE(m_settings.Port, 7001);
    QCOMPARE(m_settings.FileDir, u"/srv/arrivi/"_s);
    QCOMPARE(m_settings.Stile, 3);
    QCOMPARE(currentLook(), cde);
    // The dialog title and the chat window caption both carry the name, each behind its own
    // prefix.
    QCOMPARE(m_dialog->windowTitle(), u"Opzioni - anna"_s);
    QCOMPARE(m_look.caption, u"Tramela - anna"_s);
    QCOMPARE(m_look.background, std::optional(255));
    QVERIFY(m_look.font && m_look.font->bold);
    // The sample label must show the loaded background colour.
    QCOMPARE(child<QLabel>(u"LabelBackColor"_s)->palette().color(QPalette::Window), QColor(255, 0, 0));
    QVERIFY(m_prompts->messages.isEmpty());
    QVERIFY(m_prompts->errors.isEmpty());
}

void TestOptions::missingFileKeepsDefaults()
{
    createDialog();
    // With no file, only ProgramDir and FileDir differ from the defaults, and both become the test
    // folder.
    ClientSettings expected;
    expected.ProgramDir = m_dir->path();
    expected.FileDir = m_dir->path();
    QCOMPARE(m_settings, expected);
    QCOMPARE(m_dialog->windowTitle(), u"Opzioni"_s);
    QVERIFY(m_look.caption.isEmpty());
    // The default menu colour is applied even though nothing was loaded, while the caption stays
    // untouched.
    QCOMPARE(m_look.menu, std::optional(expected.ColoreMenu));
    QVERIFY(m_prompts->messages.isEmpty());
}

void TestOptions::loadErrors_data()
{
    // lines is the file content, messages the plain messages shown, errors the number of error
    // boxes, caption the dialog title, and lookApplied whether a font reached m_look.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("errors");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("lookApplied");

    // A bad size gives one message rather than an error, and the load goes on: the title takes the
    // name and the look is applied.
    QTest::newRow("size is a word")
        << QStringList{u"Username=bruno"_s, u"DimensioneCarattere=grande"_s, u"ColoreSfondo=0"_s}
        << QStringList{u"Impossibile caricare le informazioni dall'utente"_s} << 0 << u"Opzioni - bruno"_s << true;
    // The port fails only when converted after the keys: the rest of the load is skipped.
    QTest::newRow("port is a word") << QStringList{u"Username=bruno"_s, u"Port=seimila"_s} << QStringList() << 1
                                    << u"Opzioni Tramella"_s << false;
}

void TestOptions::loadErrors()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, messages);
    QFETCH(int, errors);
    QFETCH(QString, caption);
    QFETCH(bool, lookApplied);

    writeClientInfo(lines);
    createDialog();
    QCOMPARE(m_prompts->messages, messages);
    QCOMPARE(m_prompts->errors.size(), errors);
    // In both rows the name is read and the caption set before the failure, and the background
    // stays at its default whatever the file says.
    QCOMPARE(m_settings.Username, u"bruno"_s);
    QCOMPARE(m_look.caption, u"Tramela - bruno"_s);
    QCOMPARE(m_dialog->windowTitle(), caption);
    QCOMPARE(m_look.font.has_value(), lookApplied);
    QCOMPARE(m_settings.ColoreSfondo, ClientSettings().ColoreSfondo);
}

void TestOptions::closingUndoesPreview_data()
{
    // The ways to close the dialog: its Annulla button, close() as from the title bar, or the
    // Escape key.
    QTest::addColumn<QString>("how");
    QTest::newRow("Annulla") << u"Annulla"_s;
    QTest::newRow("title bar") << u"close"_s;
    QTest::newRow("Escape key") << u"escape"_s;
}

void TestOptions::closingUndoesPreview()
{
    QFETCH(QString, how);
    // Taken before the dialog loads Stile=6; after closing, the look must match this one again.
    const StyleLook saved = currentLook();
    const StyleLook motif = lookOf(1);
    writeClientInfo({u"Username=anna"_s, u"Stile=6"_s});
    createDialog();
    // The settings and file bytes as loaded, the state that every kind of close must return to.
    const ClientSettings record = m_settings;
    const QByteArray file = fileBytes(ClientInfoFile::path(m_dir->path()));

    m_dialog->open();
    // Choosing a style previews it at once on the whole application.
    child<QComboBox>(u"ComboBoxStili"_s)->setCurrentIndex(1);
    QCOMPARE(currentLook(), motif);
    const FontSettings chosenFont{u"DejaVu Serif"_s, 16, 255, true, true, false, false};
    // Answers are used in the order of the clicks below: 65280 for the background, 128 for the
    // menu.
    m_prompts->fontAnswers = {chosenFont};
    m_prompts->colorAnswers = {65280, 128};
    child<QPushButton>(u"ButtonFont"_s)->click();
    child<QPushButton>(u"ButtonBackColor"_s)->click();
    child<QPushButton>(u"ButtonMenuColor"_s)->click();
    child<QLineEdit>(u"EditUsername"_s)->setText(u"altro"_s);
    child<QLineEdit>(u"EditPort"_s)->setText(u"9999"_s);
    // Every preference control is also moved away from its default.
    setControls(flipped());
    QCOMPARE(m_look.font, std::optional(chosenFont));
    QCOMPARE(m_look.background, std::optional(65280));
    QCOMPARE(m_look.menu, std::optional(128));
    QCOMPARE(child<QLabel>(u"LabelMainFont"_s)->font().family(), u"DejaVu Serif"_s);

    if (how == u"Annulla")
        child<QPushButton>(u"ButtonAnnulla"_s)->click();
    else if (how == u"close")
        m_dialog->close();
    else
        QTest::keyClick(m_dialog.get(), Qt::Key_Escape);

    QVERIFY(!m_dialog->isVisible());
    // Every preview is undone: style, font, colours, edits and preference controls go back to the
    // loaded values, and neither file is written.
    QCOMPARE(currentLook(), saved);
    QCOMPARE(child<QComboBox>(u"ComboBoxStili"_s)->currentIndex(), 6);
    QCOMPARE(m_look.font, std::optional(record.Carattere));
    QCOMPARE(m_look.background, std::optional(record.ColoreSfondo));
    QCOMPARE(m_look.menu, std::optional(record.ColoreMenu));
    QCOMPARE(child<QLabel>(u"LabelMainFont"_s)->font().family(), record.Carattere.family);
    QCOMPARE(child<QLineEdit>(u"EditUsername"_s)->text(), u"anna"_s);
    // 6255 is the port the load left behind, because the file gives none.
    QCOMPARE(child<QLineEdit>(u"EditPort"_s)->text(), u"6255"_s);
    QCOMPARE(m_settings, record);
    QCOMPARE(fileBytes(ClientInfoFile::path(m_dir->path())), file);
    QCOMPARE(controls(), Preferences());
    QCOMPARE(m_preferences, Preferences());
    QVERIFY(!QFile::exists(PreferencesFile::path(m_dir->path())));
}

void TestOptions::saveKeepsStyleAndWritesFile()
{
    const StyleLook motif = lookOf(1);
    createDialog();
    m_dialog->open();
    child<QComboBox>(u"ComboBoxStili"_s)->setCurrentIndex(1);
    child<QLineEdit>(u"EditUsername"_s)->setText(u"anna"_s);
    // The background colour picked through the colour prompt, which the save must keep.
    m_prompts->colorAnswers = {123456};
    child<QPushButton>(u"ButtonBackColor"_s)->click();
    child<QPushButton>(u"ButtonSalva"_s)->click();

    QVERIFY(m_prompts->messages.isEmpty());
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_dialog->windowTitle(), u"Opzioni - anna"_s);
    QCOMPARE(m_look.caption, u"Tramela - anna"_s);
    // After saving, the previewed style stays applied.
    QCOMPARE(currentLook(), motif);
    QCOMPARE(m_settings.Stile, 1);
    QCOMPARE(m_settings.ColoreSfondo, 123456);
    QCOMPARE(m_look.background, std::optional(123456));

    const QByteArray written = fileBytes(ClientInfoFile::path(m_dir->path()));
    // The file holds exactly the lines ClientInfoFile makes from the saved settings, each ended by
    // CRLF, with Username first.
    QCOMPARE(written, ClientInfoFile::lines(m_settings).join(u"\r\n"_s).toUtf8() + "\r\n");
    QVERIFY(written.startsWith("Username=anna\r\n"));
    QVERIFY(written.contains("\r\nStile=1\r\n"));
}

void TestOptions::saveWithoutNameWarns_data()
{
    QTest::addColumn<QString>("name");
    // Both an empty name and the placeholder text Username count as no name.
    QTest::newRow("empty") << QString();
    QTest::newRow("placeholder") << u"Username"_s;
}

void TestOptions::saveWithoutNameWarns()
{
    QFETCH(QString, name);
    writeClientInfo({u"Username=anna"_s});
    createDialog();
    m_dialog->open();
    child<QLineEdit>(u"EditUsername"_s)->setText(name);
    child<QPushButton>(u"ButtonSalva"_s)->click();

    // The save still happens: the settings and the file take the name as typed, but the title and
    // caption lose it and the warning is shown.
    QCOMPARE(m_prompts->messages, QStringList{NoNameWarning});
    QCOMPARE(m_dialog->windowTitle(), u"Opzioni"_s);
    QCOMPARE(m_look.caption, u"Tramela"_s);
    QCOMPARE(m_settings.Username, name);
    QVERIFY(fileBytes(ClientInfoFile::path(m_dir->path())).startsWith("Username=" + name.toUtf8() + "\r\n"));
}

void TestOptions::portThatIsNoNumberStopsSave()
{
    writeClientInfo({u"Username=anna"_s, u"Host=10.0.0.1"_s});
    const QByteArray file = fileBytes(ClientInfoFile::path(m_dir->path()));
    createDialog();
    m_dialog->open();
    child<QLineEdit>(u"EditHost"_s)->setText(u"10.0.0.2"_s);
    // A port with letters in it; after Save, the file and the open dialog must stay as they were.
    child<QLineEdit>(u"EditPort"_s)->setText(u"62x55"_s);
    child<QComboBox>(u"ComboBoxStili"_s)->setCurrentIndex(0);
    child<QPushButton>(u"ButtonSalva"_s)->click();

    QCOMPARE(m_prompts->errors.size(), 1);
    QVERIFY(m_prompts->errors.constFirst().contains(u"62x55"_s));
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(child<QLineEdit>(u"EditPort"_s)->text(), u"62x55"_s);
    QCOMPARE(fileBytes(ClientInfoFile::path(m_dir->path())), file);
    // Host is already copied when the port fails, while Port and Stile keep the loaded 6255 and 6
    // though the combo shows 0, so the save copies the host before the port and the style after
    // it.
    QCOMPARE(m_settings.Host, u"10.0.0.2"_s);
    QCOMPARE(m_settings.Port, 6255);
    QCOMPARE(m_settings.Stile, 6);
}

// A load stopped by its port never applies the file's look; a save once the
// port is mended writes the look the samples show, not black on black.
void TestOptions::saveAfterAStoppedLoadKeepsTheUsualLook()
{
    writeClientInfo({u"Username=anna"_s, u"Port=seimila"_s, u"ColoreSfondo=255"_s, u"ColoreMenu=255"_s});
    createDialog();
    QCOMPARE(m_prompts->errors.size(), 1);
    m_dialog->open();
    child<QLineEdit>(u"EditPort"_s)->setText(u"6000"_s);
    child<QPushButton>(u"ButtonSalva"_s)->click();

    // The defaults: the file's 255 colours never reached the settings, because the load stopped at
    // the port.
    const ClientSettings usual;
    const QByteArray file = fileBytes(ClientInfoFile::path(m_dir->path()));
    QVERIFY(file.contains("\r\nColoreSfondo=" + QByteArray::number(usual.ColoreSfondo) + "\r\n"));
    QVERIFY(file.contains("\r\nColoreMenu=" + QByteArray::number(usual.ColoreMenu) + "\r\n"));
    QVERIFY(file.contains("\r\nPort=6000\r\n"));
}

void TestOptions::failedWriteStillCloses()
{
    createDialog();
    // A folder in the file's place cannot be replaced by a file.
    QVERIFY(QDir(m_dir->path()).mkdir(u"ClientInfo"_s));
    m_dialog->open();
    child<QLineEdit>(u"EditUsername"_s)->setText(u"anna"_s);
    child<QPushButton>(u"ButtonSalva"_s)->click();

    // Unlike a bad port, a failed write shows a message and still closes the dialog, and the
    // settings keep the new name.
    QCOMPARE(m_prompts->messages, QStringList{u"Impossibile salvare i dati su file."_s});
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_settings.Username, u"anna"_s);
}

void TestOptions::folderChoiceTakesFolderPart()
{
    createDialog();
    auto *folder = child<QLineEdit>(u"EditDirectoryFileIn"_s);
    // The field is read-only, so only the button can change it.
    QVERIFY(folder->isReadOnly());
    // A path whose last part is the name the dialog proposes; only the part up to the last slash
    // is kept.
    const QString chosen = u"/home/anna/file in arrivo/Clicca su apri per Selezionare la Cartella"_s;
    m_prompts->fileAnswers = {chosen};
    child<QPushButton>(u"ButtonDirectorySelect"_s)->click();
    QCOMPARE(folder->text(), u"/home/anna/file in arrivo/"_s);
    // The cursor is at 0 so a long path shows from its start.
    QCOMPARE(folder->cursorPosition(), 0);

    // Cancelling changes nothing; the dialog proposes the path it returned last.
    child<QPushButton>(u"ButtonDirectorySelect"_s)->click();
    QCOMPARE(folder->text(), u"/home/anna/file in arrivo/"_s);
    QCOMPARE(m_prompts->dialogTitles, QStringList(2, u"Seleziona la cartella"_s));
    QCOMPARE(m_prompts->proposedNames, QStringList({u"Clicca su apri per Selezionare la Cartella"_s, chosen}));
}

void TestOptions::pagesShowLoadedPreferences()
{
    // Every preference differs from its default, so controls that match prove their values came
    // from the file.
    QVERIFY(PreferencesFile::save(m_dir->path(), flipped()));
    createDialog();

    for (const PreferenceBox &box : PreferenceBoxes) {
        QCOMPARE(child<QCheckBox>(box.name)->text(), box.text);
        // Each control must sit directly on its own page.
        QCOMPARE(child<QCheckBox>(box.name)->parentWidget(), child<QWidget>(box.page));
    }
    for (const PreferenceSpinBox &spinBox : PreferenceSpinBoxes)
        QCOMPARE(child<QSpinBox>(spinBox.name)->parentWidget(), child<QWidget>(spinBox.page));
    QCOMPARE(m_preferences, flipped());
    QCOMPARE(controls(), flipped());
    QVERIFY(m_prompts->errors.isEmpty());
}

void TestOptions::historyPage()
{
    createDialog();
    auto *pages = child<QTabWidget>(u"PageControl"_s);
    // Cronologia must come right after Avvisi.
    const int alerts = pages->indexOf(child<QWidget>(u"TabSheetAvvisi"_s));
    QCOMPARE(pages->tabText(alerts), u"Avvisi"_s);
    QCOMPARE(pages->widget(alerts + 1), child<QWidget>(u"TabSheetCronologia"_s));
    QCOMPARE(pages->tabText(alerts + 1), u"Cronologia"_s);
    QCOMPARE(child<QPushButton>(u"ButtonCancellaCronologia"_s)->text(), u"Cancella la cronologia…"_s);

    // The spin boxes take what the file takes, and no more.
    auto *days = child<QSpinBox>(u"SpinBoxGiorni"_s);
    auto *lines = child<QSpinBox>(u"SpinBoxRighe"_s);
    QCOMPARE(days->minimum(), 0);
    QCOMPARE(days->maximum(), Preferences::MaxKeepDays);
    QCOMPARE(lines->minimum(), 0);
    QCOMPARE(lines->maximum(), Preferences::MaxHistoryLines);

    // With the default of 0 days the box reads sempre; 1 takes the singular, 30 the plural.
    QCOMPARE(days->value(), 0);
    QCOMPARE(days->text(), u"sempre"_s);
    days->setValue(1);
    QCOMPARE(days->text(), u"1 giorno"_s);
    days->setValue(30);
    QCOMPARE(days->text(), u"30 giorni"_s);
    QCOMPARE(lines->text(), u"50"_s);
}

void TestOptions::clearHistoryAsksFirst_data()
{
    // answers is the queued reply to the confirmation, and requests the number of clear signals
    // expected.
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<int>("requests");
    QTest::newRow("Sì") << QList<bool>{true} << 1;
    QTest::newRow("No") << QList<bool>{false} << 0;
}

void TestOptions::clearHistoryAsksFirst()
{
    QFETCH(QList<bool>, answers);
    QFETCH(int, requests);
    createDialog();
    QSignalSpy cleared(m_dialog.get(), &TFormOpzioni::historyClearRequested);
    QSignalSpy changed(m_dialog.get(), &TFormOpzioni::preferencesChanged);
    m_dialog->open();
    m_prompts->confirmAnswers = answers;
    child<QPushButton>(u"ButtonCancellaCronologia"_s)->click();

    // The question is asked exactly once, whatever the answer.
    QCOMPARE(m_prompts->questions, QStringList{ClearHistoryQuestion});
    QCOMPARE(cleared.size(), requests);
    // Clearing is no saving: the dialog stays open and the preferences untouched.
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(changed.size(), 0);
    QVERIFY(!QFile::exists(PreferencesFile::path(m_dir->path())));
}

// The good lines apply; however many lines are bad, one box tells of them.
void TestOptions::badPreferencesToldInOneBox()
{
    QFile file(PreferencesFile::path(m_dir->path()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A bad value for Suono, one good line, and Volume, a key that no setting has.
    file.write("Suono=forse\nRiconnessioneAutomatica=False\nVolume=3\n");
    file.close();
    createDialog();

    QCOMPARE(m_prompts->errors.size(), 1);
    // QVERIFY2 prints the whole message if it does not start as expected.
    QVERIFY2(m_prompts->errors.constFirst().startsWith(
                 u"Impossibile leggere le preferenze: Valore non valido per Suono: \"forse\"."_s),
             qPrintable(m_prompts->errors.constFirst()));
    // Only the good line applies, so Suono keeps its default.
    Preferences expected;
    expected.autoReconnect = false;
    QCOMPARE(m_preferences, expected);
    QCOMPARE(controls(), expected);
}

void TestOptions::saveWritesPreferences_data()
{
    // registered tells whether clientWindows points at a preferences record.
    QTest::addColumn<bool>("registered");
    QTest::newRow("registered record") << true;
    QTest::newRow("no registered record") << false;
}

void TestOptions::saveWritesPreferences()
{
    QFETCH(bool, registered);
    if (!registered)
        clientWindows().preferences = nullptr;
    createDialog();
    QSignalSpy changed(m_dialog.get(), &TFormOpzioni::preferencesChanged);
    m_dialog->open();
    child<QLineEdit>(u"EditUsername"_s)->setText(u"anna"_s);
    setControls(flipped());
    child<QPushButton>(u"ButtonSalva"_s)->click();

    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(changed.size(), 1);
    QVERIFY(m_prompts->errors.isEmpty());
    // Without a record, the file is still written and the signal still sent, but m_preferences
    // stays at its defaults.
    QCOMPARE(m_preferences, registered ? flipped() : Preferences());
    QCOMPARE(controls(), flipped());
    Preferences written;
    QVERIFY(PreferencesFile::load(m_dir->path(), written));
    QCOMPARE(written, flipped());
    // Preference lines end in LF, unlike ClientInfo's CRLF, and the two history values are written
    // one after the other.
    QVERIFY(fileBytes(PreferencesFile::path(m_dir->path())).contains("\nGiorniCronologia=30\nRigheCronologia=200\n"));
}

void TestOptions::failedPreferencesSaveKeepsDialogOpen()
{
    createDialog();
    QSignalSpy changed(m_dialog.get(), &TFormOpzioni::preferencesChanged);
    // A folder in the file's place cannot be replaced by a file.
    QVERIFY(QDir(m_dir->path()).mkdir(PreferencesFile::FileName));
    m_dialog->open();
    child<QLineEdit>(u"EditUsername"_s)->setText(u"anna"_s);
    setControls(flipped());
    child<QPushButton>(u"ButtonSalva"_s)->click();

    // Unlike a failed ClientInfo write, a failed preferences write keeps the dialog open, sends no
    // signal and leaves the record alone, while the controls keep the edits.
    QCOMPARE(m_prompts->errors.size(), 1);
    QVERIFY(m_prompts->errors.constFirst().startsWith(u"Impossibile salvare le preferenze: "_s));
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(changed.size(), 0);
    QCOMPARE(m_preferences, Preferences());
    QCOMPARE(controls(), flipped());

    // Annulla then puts the controls back to the values in the record.
    child<QPushButton>(u"ButtonAnnulla"_s)->click();
    QCOMPARE(controls(), Preferences());
}

QTEST_MAIN(TestOptions)
#include "tst_options.moc"
