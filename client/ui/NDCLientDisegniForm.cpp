/*
 * A tool dialog for choosing, creating and deleting text drawings and proverbs, and for placing
 * the chosen one into a chat window's message box. The constructor builds the tabs and the context
 * menu, then loads the library from the program folder while reporting to the splash. Every real
 * show reloads the files and refreshes the lists, and done and closeAfterSending write the library
 * back. A list row is always passed to m_library as row + 1. Text goes to TargetWindow, which
 * SetTargetWindow changes, or else to the main chat window.
 */
#include "NDCLientDisegniForm.h"

#include <QAction>
#include <QBoxLayout>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QTabWidget>
#include <QTextCursor>

#include "NDClientSplashForm.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "prompts.h"

namespace {

// How a splitter first shares its width between a list of names and a
// picture box: the pictures are the wider, and the box shows them whole.
const QList<int> ListAndPictureWidths{120, 180};

// Returns the pointer it was given, so a widget can be created, named and stored in one
// expression.
template<typename Widget>
Widget *named(Widget *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The lines of a multi-line box: none when it is empty, and a final line end
// starts no further line.
QStringList boxLines(const QPlainTextEdit *box)
{
    // Example: "ab\ncd\n" splits into "ab", "cd" and "", and the last is dropped, giving two
    // lines; "ab\n\n" gives "ab" and "".
    const QString text = box->toPlainText();
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(u'\n');
    if (text.endsWith(u'\n'))
        lines.removeLast();
    return lines;
}

// The row the user selected, or -1. The current row alone is no choice: a
// list sets it by itself when it gets the focus.
int selectedRow(const QListWidget *list)
{
    // The first selected item decides; with the list's single selection there is at most one.
    const QList<QListWidgetItem *> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.first());
}

void setBoxLines(QPlainTextEdit *box, const QStringList &lines)
{
    // Lines are joined with no final line end.
    box->setPlainText(lines.join(u'\n'));
}

// Pictures are drawn character by character: every column must line up.
QPlainTextEdit *pictureBox(const char *name)
{
    auto *box = named(new QPlainTextEdit, name);
    // Without wrapping, a long line scrolls rather than breaking onto the next row and spoiling
    // the picture.
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return box;
}

// A column of buttons at the top right of a page.
QVBoxLayout *buttonColumn(std::initializer_list<QPushButton *> buttons)
{
    auto *column = new QVBoxLayout;
    for (QPushButton *button : buttons)
        column->addWidget(button);
    // The stretch pushes the buttons to the top of the column.
    column->addStretch();
    return column;
}

// A labelled panel for a splitter; the caption wraps when the panel narrows.
QWidget *panel(const QString &caption, QWidget *content)
{
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(caption);
    title->setWordWrap(true);
    layout->addWidget(title);
    // Stretch factor 1 gives the content all spare height; the caption keeps only what it needs.
    layout->addWidget(content, 1);
    return widget;
}

} // namespace

TFormDisegni::TFormDisegni(TFormSplash *splash, QWidget *mainChatWindow, QWidget *parent)
    : QDialog(parent)
    , m_library(clientWindows().settings->ProgramDir)
    , TargetWindow(mainChatWindow)
    , m_mainChatWindow(mainChatWindow)
{
    setObjectName(QStringLiteral("FormDisegni"));
    setWindowTitle(QStringLiteral("Scegli o crea il tuo disegno"));
    setWindowFlag(Qt::Tool);
    // The starting size; the layout may widen it to show all the tab captions.
    resize(380, 241);

    PageControlDisegni = named(new QTabWidget, "PageControlDisegni");
    // All four page captions stay in sight; the window widens if they need it.
    PageControlDisegni->setUsesScrollButtons(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(PageControlDisegni);

    // Tabs are added in this order, so each page's index is its place here; showPage and
    // loadAtStartup select pages by such an index.
    createPageSceltaDisegno();
    createPageCreaDisegno();
    createPageProverbio();
    // The Emozioni page is an empty widget with no content.
    PageControlDisegni->addTab(named(new QWidget, "TabSheetEmozioni"), QStringLiteral("Emozioni"));
    // The menu comes after the pages because it connects to both drawing lists, which exist only
    // from here on.
    createPopupMenu();

    loadAtStartup(splash);
}

void TFormDisegni::createPageSceltaDisegno()
{
    ListBoxSelectDisegni = named(new QListWidget, "ListBoxSelectDisegni");
    MemoAnteprimaDisegni = pictureBox("MemoAnteprimaDisegni");
    ButtonInvioDisegni = named(new QPushButton(QStringLiteral("Invia")), "ButtonInvioDisegni");

    SplitterSceltaDisegno = named(new QSplitter, "SplitterSceltaDisegno");
    SplitterSceltaDisegno->addWidget(panel(QStringLiteral("Scegli un disego:"), ListBoxSelectDisegni));
    SplitterSceltaDisegno->addWidget(panel(QStringLiteral("Anteprima del disego"), MemoAnteprimaDisegni));
    // When the window grows, the picture panel takes the extra width.
    SplitterSceltaDisegno->setStretchFactor(1, 1);
    SplitterSceltaDisegno->setSizes(ListAndPictureWidths);

    auto *page = named(new QWidget, "TabSheetSceltaDisegno");
    auto *layout = new QHBoxLayout(page);
    layout->addWidget(SplitterSceltaDisegno, 1);
    layout->addLayout(buttonColumn({ButtonInvioDisegni}));
    PageControlDisegni->addTab(page, QStringLiteral("Scegli il disegno"));

    // A click on the drawing already chosen shows it again, after an edit too.
    connect(ListBoxSelectDisegni, &QListWidget::itemSelectionChanged, this, &TFormDisegni::ListBoxSelectDisegniClick);
    connect(ListBoxSelectDisegni, &QListWidget::itemClicked, this, &TFormDisegni::ListBoxSelectDisegniClick);
    connect(ButtonInvioDisegni, &QPushButton::clicked, this, &TFormDisegni::ButtonInvioDisegniClick);
}

void TFormDisegni::createPageCreaDisegno()
{
    ListBoxDisegniCrea = named(new QListWidget, "ListBoxDisegniCrea");
    EditNomeDisegno = named(new QLineEdit, "EditNomeDisegno");
    MemoCreaDisegno = pictureBox("MemoCreaDisegno");
    ButtonInserisciCrea = named(new QPushButton(QStringLiteral("Inserisci")), "ButtonInserisciCrea");
    // As the default button, Inserisci is pressed by Enter in the name field.
    ButtonInserisciCrea->setDefault(true);
    ButtonPulisciCrea = named(new QPushButton(QStringLiteral("Pulisci")), "ButtonPulisciCrea");

    QWidget *listPanel = panel(QStringLiteral("Se desideri partire da un disegno già salvato sceglilo da qui:"),
                               ListBoxDisegniCrea);

    // The name field and the picture box share the editor panel, so the name
    // field follows the panel's width as the splitter moves.
    auto *editor = new QWidget;
    auto *editorLayout = new QVBoxLayout(editor);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->addWidget(new QLabel(QStringLiteral("Nome del disegno")));
    editorLayout->addWidget(EditNomeDisegno);
    editorLayout->addWidget(new QLabel(QStringLiteral("Disegno")));
    editorLayout->addWidget(MemoCreaDisegno, 1);

    SplitterCreaDisegno = named(new QSplitter, "SplitterCreaDisegno");
    SplitterCreaDisegno->addWidget(listPanel);
    SplitterCreaDisegno->addWidget(editor);
    SplitterCreaDisegno->setStretchFactor(1, 1);
    SplitterCreaDisegno->setSizes(ListAndPictureWidths);

    auto *page = named(new QWidget, "TabSheetCreaDisegno");
    auto *layout = new QHBoxLayout(page);
    layout->addWidget(SplitterCreaDisegno, 1);
    layout->addLayout(buttonColumn({ButtonInserisciCrea, ButtonPulisciCrea}));
    PageControlDisegni->addTab(page, QStringLiteral("Crea un disegno"));

    connect(ListBoxDisegniCrea, &QListWidget::itemSelectionChanged, this, &TFormDisegni::ListBoxDisegniCreaClick);
    connect(ListBoxDisegniCrea, &QListWidget::itemClicked, this, &TFormDisegni::ListBoxDisegniCreaClick);
    connect(ButtonInserisciCrea, &QPushButton::clicked, this, &TFormDisegni::ButtonInserisciCreaClick);
    connect(ButtonPulisciCrea, &QPushButton::clicked, this, &TFormDisegni::ButtonPulisciCreaClick);
}

void TFormDisegni::createPageProverbio()
{
    ListBoxProverbi = named(new QListWidget, "ListBoxProverbi");
    // The field starts out holding a pair of double quotes.
    EditProverbio = named(new QLineEdit(QStringLiteral("\"\"")), "EditProverbio");
    ButtonInviaProverbio = named(new QPushButton(QStringLiteral("Invia")), "ButtonInviaProverbio");
    ButtonEliminaProverbi = named(new QPushButton(QStringLiteral("Elimina")), "ButtonEliminaProverbi");
    ButtonInserisciPoverbio = named(new QPushButton(QStringLiteral("Inserisci")), "ButtonInserisciPoverbio");

    auto *proverbs = new QVBoxLayout;
    proverbs->addWidget(new QLabel(QStringLiteral("Scegli un provcerbio tra quelli sotto elencati:")));
    proverbs->addWidget(ListBoxProverbi, 1);
    proverbs->addWidget(new QLabel(QStringLiteral("Scrivi un nuovo proverbio")));
    proverbs->addWidget(EditProverbio);

    auto *page = named(new QWidget, "TabSheetProverbio");
    auto *layout = new QHBoxLayout(page);
    layout->addLayout(proverbs, 1);
    layout->addLayout(buttonColumn({ButtonInviaProverbio, ButtonEliminaProverbi, ButtonInserisciPoverbio}));
    PageControlDisegni->addTab(page, QStringLiteral("Proverbio"));

    connect(ButtonInviaProverbio, &QPushButton::clicked, this, &TFormDisegni::ButtonInviaProverbioClick);
    connect(ButtonInserisciPoverbio, &QPushButton::clicked, this, &TFormDisegni::ButtonInserisciPoverbioClick);
}

void TFormDisegni::createPopupMenu()
{
    PopupMenuDisegni = named(new QMenu(this), "PopupMenuDisegni");
    EliminaDisegni = named(PopupMenuDisegni->addAction(QStringLiteral("Elimina")), "EliminaDisegni");
    // m_popupList is set by PopupMenuDisegniPopup, so Elimina acts on the list the menu was opened
    // over.
    connect(EliminaDisegni, &QAction::triggered, this, [this] { DeleteDrawing(m_popupList); });

    for (QListWidget *list : {ListBoxSelectDisegni, ListBoxDisegniCrea}) {
        // With CustomContextMenu, a right click emits customContextMenuRequested with a position
        // in the list's viewport.
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QListWidget::customContextMenuRequested, this,
                [this, list](const QPoint &position) { PopupMenuDisegniPopup(list, position); });
    }
}

void TFormDisegni::loadAtStartup(TFormSplash *splash)
{
    // The splash may be null, and then the progress texts go nowhere.
    const auto progress = [splash](const QString &text) {
        if (splash)
            splash->ShowProgress(text);
    };

    progress(QStringLiteral("Caricamento dati."));
    PageControlDisegni->setCurrentIndex(PageSceltaDisegno);
    progress(m_library.disegniPath());
    // A load failure is shown and loading goes on, so one bad file does not stop the other.
    if (!m_library.loadDisegni())
        Prompts::instance().message(m_library.errorString());
    progress(m_library.proverbiPath());
    if (!m_library.loadProverbi())
        Prompts::instance().message(m_library.errorString());
    progress(QStringLiteral("Applicazione dati."));
    // A damaged drawings file is reported but ends the load normally, so the
    // proverbs still show and the splash still goes away.
    RefreshDrawingLists();
    RefreshProverbList();
    progress(QStringLiteral("Caricamento concluso."));
    if (splash)
        splash->LoadingDone();
}

void TFormDisegni::SetTargetWindow(QWidget *window)
{
    TargetWindow = window;
}

QWidget *TFormDisegni::targetWindow() const
{
    // A private chat window may have closed since it opened the dialog.
    return TargetWindow ? TargetWindow : m_mainChatWindow;
}

QPlainTextEdit *TFormDisegni::targetEntryBox() const
{
    QWidget *window = targetWindow();
    // The entry box is found by object name; when the window has none, the callers insert nothing.
    return window ? window->findChild<QPlainTextEdit *>(QStringLiteral("MemoEditMessage")) : nullptr;
}

void TFormDisegni::showPage(int page)
{
    PageControlDisegni->setCurrentIndex(page);
    // show, raise and activateWindow also bring forward a dialog that is already open.
    show();
    raise();
    activateWindow();
}

void TFormDisegni::showEvent(QShowEvent *event)
{
    // Only a real show, not the window system restoring a minimised dialog,
    // which would throw away the changes not yet written.
    if (!event->spontaneous()) {
        centreOnConnectionManager(this);
        // Rereading on each real show discards changes that were never saved.
        reloadLibrary();
    }
    // The base handler runs last, after the dialog has been placed and filled.
    QDialog::showEvent(event);
}

void TFormDisegni::reloadLibrary()
{
    if (!m_library.loadDisegni())
        Prompts::instance().message(m_library.errorString());
    if (!m_library.loadProverbi())
        Prompts::instance().message(m_library.errorString());
    RefreshDrawingLists();
    RefreshProverbList();
}

bool TFormDisegni::saveLibrary()
{
    if (m_library.save())
        return true;
    Prompts::instance().message(m_library.errorString());
    return false;
}

void TFormDisegni::done(int result)
{
    // Every way of closing passes through here. A failed save is reported, but the dialog closes
    // anyway.
    saveLibrary();
    QDialog::done(result);
}

void TFormDisegni::closeAfterSending()
{
    // The library is written first: when that fails, the dialog stays open
    // so that the user's changes are not lost from sight.
    if (saveLibrary())
        QDialog::done(Accepted);
}

bool TFormDisegni::RefreshDrawingLists()
{
    ListBoxDisegniCrea->clear();
    ListBoxSelectDisegni->clear();
    MemoCreaDisegno->clear();
    EditNomeDisegno->clear();
    // The editor and the preview are emptied too, since their contents refer to rows that are
    // about to be rebuilt.
    MemoAnteprimaDisegni->clear();

    const std::optional<QStringList> names = m_library.drawingNames();
    // An empty optional means the drawings could not be read; the lists then stay empty.
    if (!names) {
        Prompts::instance().message(m_library.errorString());
        return false;
    }
    ListBoxDisegniCrea->addItems(*names);
    // Both lists get the same names in the same order, so one row stands for the same drawing in
    // either.
    ListBoxSelectDisegni->addItems(*names);
    return true;
}

void TFormDisegni::RefreshProverbList()
{
    ListBoxProverbi->clear();
    // The proverb list is rebuilt from the library on each call, so it never keeps stale rows.
    ListBoxProverbi->addItems(m_library.proverbNames());
}

bool TFormDisegni::ValidateNewDrawing()
{
    const QStringList refusals = m_library.validateNewDrawing(EditNomeDisegno->text(), boxLines(MemoCreaDisegno));
    // Each refusal comes as a separate message, and only an empty list lets the drawing through.
    for (const QString &refusal : refusals)
        Prompts::instance().message(refusal);
    return refusals.isEmpty();
}

void TFormDisegni::DeleteDrawing(QListWidget *list)
{
    // The list is null only when the menu was never opened over one.
    const int row = list ? selectedRow(list) : -1;
    if (row < 0)
        return;
    // The library numbers drawings from 1, hence row + 1.
    if (!m_library.deleteDrawing(row + 1)) {
        Prompts::instance().message(m_library.errorString());
        return;
    }
    // The lists are rebuilt so that their rows match the library's numbers again after the
    // deletion.
    RefreshDrawingLists();
}

void TFormDisegni::ListBoxSelectDisegniClick()
{
    const int row = selectedRow(ListBoxSelectDisegni);
    if (row < 0)
        return;
    // The preview shows the library's lines for the selected drawing.
    setBoxLines(MemoAnteprimaDisegni, m_library.drawingLines(row + 1));
}

void TFormDisegni::ListBoxDisegniCreaClick()
{
    const int row = selectedRow(ListBoxDisegniCrea);
    if (row < 0)
        return;
    // The user edits a copy under a new name.
    EditNomeDisegno->setText(ListBoxDisegniCrea->item(row)->text() + QStringLiteral("(new)"));
    setBoxLines(MemoCreaDisegno, m_library.drawingLines(row + 1));
}

void TFormDisegni::ButtonInvioDisegniClick()
{
    const QStringList picture = boxLines(MemoAnteprimaDisegni);
    // The preview is empty when nothing has been chosen, or when the drawing has no lines.
    if (picture.isEmpty()) {
        Prompts::instance().message(QStringLiteral("il disegno da inviare è vuoto."));
        return;
    }
    if (QPlainTextEdit *box = targetEntryBox()) {
        // The picture starts on a line of its own after any text already typed.
        QString text = picture.join(u'\n');
        const QString typed = box->toPlainText();
        // Example: with "ciao" typed, the picture starts with a line end; with "ciao\n" it does
        // not.
        if (!typed.isEmpty() && !typed.endsWith(u'\n'))
            text.prepend(u'\n');
        // A separate cursor places the text at the end whatever the position of the box's own
        // cursor.
        QTextCursor end(box->document());
        end.movePosition(QTextCursor::End);
        end.insertText(text);
    }
    MemoAnteprimaDisegni->clear();
    // Sending closes the dialog even when no entry box was found.
    closeAfterSending();
}

void TFormDisegni::ButtonInserisciCreaClick()
{
    if (!ValidateNewDrawing())
        return;
    if (!m_library.insertDrawing(EditNomeDisegno->text(), boxLines(MemoCreaDisegno))) {
        Prompts::instance().message(m_library.errorString());
        return;
    }
    RefreshDrawingLists();
}

void TFormDisegni::ButtonPulisciCreaClick()
{
    EditNomeDisegno->clear();
    // Only the editor is emptied; the library and the lists are left as they are.
    MemoCreaDisegno->clear();
}

void TFormDisegni::ButtonInserisciPoverbioClick()
{
    m_library.addProverb(EditProverbio->text());
    RefreshProverbList();
    // The new proverb shows up through RefreshProverbList, and the focus goes to the list.
    ListBoxProverbi->setFocus();
}

void TFormDisegni::ButtonInviaProverbioClick()
{
    const int row = selectedRow(ListBoxProverbi);
    if (row < 0) {
        Prompts::instance().message(QStringLiteral("Seleziona un proverbio cliccandoci sopra."));
        return;
    }
    if (QPlainTextEdit *box = targetEntryBox()) {
        // Unlike drawings, a proverb goes in at the box's own cursor position.
        box->insertPlainText(ListBoxProverbi->item(row)->text());
        // The chat window is brought forward so that the user can go on typing in it.
        box->window()->activateWindow();
        box->setFocus();
    }
    // The dialog closes after sending even when no entry box was found.
    closeAfterSending();
}

void TFormDisegni::PopupMenuDisegniPopup(QListWidget *list, const QPoint &position)
{
    m_popupList = list;
    // A right click does not select a row by itself, so Elimina is enabled only when a row is
    // already selected.
    EliminaDisegni->setEnabled(selectedRow(list) >= 0);
    // The viewport position is mapped to screen coordinates, as popup requires.
    PopupMenuDisegni->popup(list->viewport()->mapToGlobal(position));
}
