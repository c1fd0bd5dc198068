/*
 * A dialog for searching the conversations the history store keeps. Typing or changing a filter
 * restarts a short single-shot timer; its timeout builds a HistoryQuery from the controls and
 * gives it to the results model. The model reads the store one page of PageSize lines at a time,
 * and the table asks it for the next page through fetchMore as it reaches the end. The status
 * label recounts after each reset or insertion. A double-click fetches the lines around a result
 * into a viewer below the table; when the store cannot be read, a label with the reason takes the
 * results' place.
 */
#include "historysearchdialog.h"

#include <initializer_list>
#include <utility>

#include <QAbstractTableModel>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include "historystore.h"

namespace {

// The pause in typing after which the dialog searches.
constexpr int SearchDelayMs = 150;

// A match, and a result among the lines around it: dark on yellow, as a
// highlighter pen leaves it, whatever the style's colours.
const QString Highlight = QStringLiteral("background-color:#ffe066; color:#000000;");

// Who a line is from; notices name what they tell instead.
QString senderName(const ChatLine &line)
{
    // Notice kinds take a fixed name; every other kind shows the line's sender as it is.
    switch (line.kind) {
    case ChatLine::Kind::Connection:
        return QStringLiteral("Connessione");
    case ChatLine::Kind::Disconnection:
        return QStringLiteral("Disconnessione");
    case ChatLine::Kind::TransferNotice:
    case ChatLine::Kind::TransferEvent:
        return QStringLiteral("Invio file");
    case ChatLine::Kind::DeliveryNotice:
        return QStringLiteral("Recapito");
    default:
        return line.sender;
    }
}

bool isReadable(const HistoryStore &store)
{
    // Ready and ReadOnly both allow searching; any other status makes the dialog show only why the
    // history is unavailable.
    return store.status() == HistoryStore::Status::Ready || store.status() == HistoryStore::Status::ReadOnly;
}

// Paints a cell's rich text on one line, over the item's usual background.
class RichTextDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Lets the style paint the background, selection and focus with the text emptied, then
        // draws the cell's HTML itself inside the text rectangle the style reports.
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QWidget *widget = item.widget;
        const QStyle *style = widget ? widget->style() : QApplication::style();
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
        item.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(item.font);
        QTextOption oneLine;
        oneLine.setWrapMode(QTextOption::NoWrap);
        document.setDefaultTextOption(oneLine);
        // RichTextRole carries the HTML with the highlight spans, while the display text is plain.
        document.setHtml(index.data(HistorySearch::RichTextRole).toString());

        QAbstractTextDocumentLayout::PaintContext context;
        // Picks the text colour as a plain cell would get it: the highlighted text colour on a
        // selected row, taken from the active or inactive group by the window's state.
        const QPalette::ColorGroup group = item.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        const QPalette::ColorRole role =
            item.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
        context.palette.setColor(QPalette::Text, item.palette.color(group, role));
        // The clip starts at 0,0 because the painter is translated to the area's corner below.
        context.clip = QRectF(0, 0, area.width(), area.height());
        painter->save();
        // Centres the one line vertically: with an area 24 pixels high and a document 18 high,
        // drawing starts 3 pixels below the area's top.
        painter->translate(area.left(), area.top() + (area.height() - document.size().height()) / 2);
        painter->setClipRect(context.clip);
        document.documentLayout()->draw(painter, context);
        painter->restore();
    }
};

} // namespace

HistoryQuery HistorySearch::query(const QString &text, const std::optional<QString> &conversation, QDate from,
                                  QDate to)
{
    // A reversed range is turned round, so from the 10th to the 3rd searches the 3rd to the 10th;
    // an invalid date, the one search passes when dates are off, is left as it is and is never
    // swapped.
    if (from.isValid() && to.isValid() && from > to)
        std::swap(from, to);
    HistoryQuery query;
    // Runs of whitespace collapse and the ends are trimmed: "  ciao   mondo " becomes "ciao
    // mondo".
    query.text = text.simplified();
    query.conversation = conversation;
    query.from = from;
    query.to = to;
    // Every query asks for one page; nextPage counts a page as full when exactly this many lines
    // come back.
    query.limit = PageSize;
    return query;
}

QString HistorySearch::conversationName(const QString &conversation)
{
    return conversation.isEmpty() ? QStringLiteral("Chat pubblica") : conversation;
}

HistorySearch::ResultRow HistorySearch::resultRow(const StoredLine &stored)
{
    // matchedText is escaped but for its <mark> tags, which Qt's rich text does not know.
    QString text = stored.matchedText;
    // Each mark pair becomes a bold span with the highlight colours; the rest of the already
    // escaped text is left untouched.
    text.replace(QStringLiteral("<mark>"), QStringLiteral("<span style=\"font-weight:600; %1\">").arg(Highlight))
        .replace(QStringLiteral("</mark>"), QStringLiteral("</span>"));
    // The time follows the system locale's short format.
    return {QLocale::system().toString(stored.line.time, QLocale::ShortFormat),
            conversationName(stored.line.conversation), senderName(stored.line), text};
}

QString HistorySearch::contextHtml(const QList<StoredLine> &lines, qint64 resultId)
{
    QString html;
    for (const StoredLine &stored : lines) {
        const ResultRow row = resultRow(stored);
        // Time and sender are escaped here, while the text is already HTML and goes in unchanged.
        const QString line =
            QStringLiteral("%1 <b>%2</b>: %3").arg(row.time.toHtmlEscaped(), row.sender.toHtmlEscaped(), row.text);
        // Only the searched line gets the highlight and the anchor that showContext scrolls to.
        html += stored.id == resultId
                    ? QStringLiteral("<div style=\"%1\"><a name=\"risultato\"></a>%2</div>").arg(Highlight, line)
                    : QStringLiteral("<div>%1</div>").arg(line);
    }
    return html;
}

// The results of one search, a page at a time: the table asks for the next
// page (fetchMore) when it is scrolled to its end.
class HistorySearchDialog::ResultsModel : public QAbstractTableModel
{
public:
    // ColumnCount follows the last column and gives their number.
    enum Column { TimeColumn, ConversationColumn, SenderColumn, TextColumn, ColumnCount };

    ResultsModel(const HistoryStore &store, QObject *parent)
        : QAbstractTableModel(parent)
        , m_store(store)
    {
    }

    // Shows the first page of the query's results.
    void setQuery(const HistoryQuery &query)
    {
        // Reading the first page happens inside the reset, so views see a single reset with the
        // new rows already present.
        beginResetModel();
        m_query = query;
        m_rows.clear();
        m_read = 0;
        append(nextPage());
        endResetModel();
    }

    // The row must be one the model holds; QList::at does no checking.
    qint64 lineId(int row) const { return m_rows.at(row).id; }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // An invalid index gives an empty value.
        if (!checkIndex(index, CheckIndexOption::IndexIsValid))
            return {};
        const Row &row = m_rows.at(index.row());
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
            case TimeColumn:
                return row.shown.time;
            case ConversationColumn:
                return row.shown.conversation;
            case SenderColumn:
                return row.shown.sender;
            default:
                // The text column's display value is the plain text; the rich-text delegate paints
                // it from RichTextRole instead.
                return row.plainText;
            }
        }
        if (index.column() == TextColumn && role == Qt::ToolTipRole)
            return row.plainText;
        if (index.column() == TextColumn && role == HistorySearch::RichTextRole)
            return row.shown.text;
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const QStringList Titles{QStringLiteral("Ora"), QStringLiteral("Conversazione"),
                                        QStringLiteral("Mittente"), QStringLiteral("Testo")};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return Titles.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    // m_more is set by each nextPage from whether the page came back full.
    bool canFetchMore(const QModelIndex &parent) const override { return !parent.isValid() && m_more; }

    void fetchMore(const QModelIndex &parent) override
    {
        if (parent.isValid())
            return;
        const QList<StoredLine> lines = nextPage();
        // Filtering in nextPage can leave a page empty; then no rows are inserted.
        if (lines.isEmpty())
            return;
        // The inserted range runs from the current end to the last new row: with 100 rows and 40
        // new lines, rows 100 to 139.
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + lines.size() - 1));
        append(lines);
        endInsertRows();
    }

private:
    struct Row
    {
        qint64 id;
        HistorySearch::ResultRow shown;
        QString plainText;
    };

    QList<StoredLine> nextPage()
    {
        // Copies the query so only the offset changes between pages.
        HistoryQuery page = m_query;
        page.offset = m_read;
        QList<StoredLine> lines = m_store.search(page);
        // Counts the lines as the store returned them, before filtering, because the next offset
        // is a position in the store's results.
        m_read += int(lines.size());
        // Decided before filtering: 100 lines back with a page size of 100 means more may follow,
        // even if some are dropped below.
        m_more = lines.size() == page.limit;
        // Lines kept since the first page push the older ones down a page:
        // the ones at its start are shown already.
        if (!m_rows.isEmpty()) {
            const qint64 oldestShown = m_rows.constLast().id;
            // Drops every line whose id is at or above the last shown row's id; with the last
            // shown id 500, a page starting 502, 501, 500, 480 keeps only 480.
            lines.removeIf([oldestShown](const StoredLine &stored) { return stored.id >= oldestShown; });
        }
        return lines;
    }

    void append(const QList<StoredLine> &lines)
    {
        for (const StoredLine &stored : lines) {
            Row row{stored.id, HistorySearch::resultRow(stored), {}};
            // The plain text is taken from the shown HTML, so tags drop out and entities are
            // decoded; it serves as the display text and the tooltip.
            row.plainText = QTextDocumentFragment::fromHtml(row.shown.text).toPlainText();
            m_rows.append(row);
        }
    }

    // Held by reference: the store must outlive the model, as it must the dialog.
    const HistoryStore &m_store;
    HistoryQuery m_query;
    QList<Row> m_rows;
    // Results read from the store so far, the offset of the next page.
    int m_read = 0;
    bool m_more = false;
};

HistorySearchDialog::HistorySearchDialog(const HistoryStore &store, const std::optional<QString> &conversation,
                                         QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_results(new ResultsModel(store, this))
{
    setObjectName(QStringLiteral("FormCercaCronologia"));
    setWindowTitle(QStringLiteral("Cerca nella cronologia"));
    buildControls();
    fillConversations(conversation);
    resize(760, 480);

    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(SearchDelayMs);
    connect(&m_searchTimer, &QTimer::timeout, this, &HistorySearchDialog::search);
    // Each change restarts the timer, so a burst of typing runs one search SearchDelayMs after the
    // last key.
    const auto searchSoon = [this] { m_searchTimer.start(); };
    connect(EditCerca, &QLineEdit::textChanged, this, searchSoon);
    // Return searches at once; search() stops any pending timer so the same query does not run
    // twice.
    connect(EditCerca, &QLineEdit::returnPressed, this, &HistorySearchDialog::search);
    connect(ComboConversazione, &QComboBox::currentIndexChanged, this, searchSoon);
    connect(CheckBoxDate, &QCheckBox::toggled, this, searchSoon);
    connect(DateEditDal, &QDateEdit::dateChanged, this, searchSoon);
    connect(DateEditAl, &QDateEdit::dateChanged, this, searchSoon);
    // The count follows both a new search and each page fetched on scrolling.
    connect(m_results, &QAbstractItemModel::modelReset, this, &HistorySearchDialog::showCount);
    connect(m_results, &QAbstractItemModel::rowsInserted, this, &HistorySearchDialog::showCount);
    connect(TableRisultati, &QAbstractItemView::doubleClicked, this, &HistorySearchDialog::showContext);

    // With an unreadable store the constructor ends here; no query ever reaches the store.
    if (!isReadable(store)) {
        showUnavailable();
        return;
    }
    // The first search runs with the controls as fillConversations and buildControls left them.
    search();
    EditCerca->setFocus();
}

void HistorySearchDialog::buildControls()
{
    EditCerca = new QLineEdit;
    EditCerca->setObjectName(QStringLiteral("EditCerca"));
    EditCerca->setPlaceholderText(QStringLiteral("Parole da cercare"));
    EditCerca->setClearButtonEnabled(true);
    auto *labelCerca = new QLabel(QStringLiteral("&Cerca:"));
    labelCerca->setBuddy(EditCerca);
    ComboConversazione = new QComboBox;
    ComboConversazione->setObjectName(QStringLiteral("ComboConversazione"));
    ComboConversazione->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto *labelConversazione = new QLabel(QStringLiteral("C&onversazione:"));
    labelConversazione->setBuddy(ComboConversazione);

    // The dates apply only while the box is ticked.
    CheckBoxDate = new QCheckBox(QStringLiteral("&Dal"));
    CheckBoxDate->setObjectName(QStringLiteral("CheckBoxDate"));
    auto *dates = new QWidget;
    const QDate today = QDate::currentDate();
    // The default range runs from a month ago to today; it is read only while the box is ticked.
    DateEditDal = new QDateEdit(today.addMonths(-1));
    DateEditDal->setObjectName(QStringLiteral("DateEditDal"));
    DateEditAl = new QDateEdit(today);
    DateEditAl->setObjectName(QStringLiteral("DateEditAl"));
    auto *datesLayout = new QHBoxLayout(dates);
    datesLayout->setContentsMargins(0, 0, 0, 0);
    datesLayout->addWidget(DateEditDal);
    datesLayout->addWidget(new QLabel(QStringLiteral("al")));
    datesLayout->addWidget(DateEditAl);
    for (QDateEdit *date : {DateEditDal, DateEditAl})
        date->setCalendarPopup(true);
    // The date editors start disabled and follow the check box from here on.
    dates->setEnabled(false);
    connect(CheckBoxDate, &QCheckBox::toggled, dates, &QWidget::setEnabled);

    TableRisultati = new QTableView;
    TableRisultati->setObjectName(QStringLiteral("TableRisultati"));
    TableRisultati->setModel(m_results);
    // The delegate paints only the text column; it is parented to the table and deleted with it.
    TableRisultati->setItemDelegateForColumn(ResultsModel::TextColumn, new RichTextDelegate(TableRisultati));
    TableRisultati->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableRisultati->setSelectionMode(QAbstractItemView::SingleSelection);
    TableRisultati->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableRisultati->setShowGrid(false);
    TableRisultati->setWordWrap(false);
    TableRisultati->setAlternatingRowColors(true);
    TableRisultati->verticalHeader()->hide();
    // One line of text a row, as in a list.
    TableRisultati->verticalHeader()->setDefaultSectionSize(TableRisultati->fontMetrics().lineSpacing() + 6);
    QHeaderView *columns = TableRisultati->horizontalHeader();
    columns->setHighlightSections(false);
    columns->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The other columns fit their contents and the text column takes the rest of the width.
    columns->setSectionResizeMode(ResultsModel::TextColumn, QHeaderView::Stretch);

    ViewerContesto = new QTextBrowser;
    ViewerContesto->setObjectName(QStringLiteral("ViewerContesto"));
    // Stays hidden until a row is double-clicked; each new search hides it again.
    ViewerContesto->hide();

    SplitterRisultati = new QSplitter(Qt::Vertical);
    SplitterRisultati->setObjectName(QStringLiteral("SplitterRisultati"));
    // The table and the context viewer cannot be dragged down to nothing.
    SplitterRisultati->setChildrenCollapsible(false);
    SplitterRisultati->addWidget(TableRisultati);
    SplitterRisultati->addWidget(ViewerContesto);

    LabelStato = new QLabel;
    LabelStato->setObjectName(QStringLiteral("LabelStato"));
    // Plain text, so a store's error message shown here is never read as HTML.
    LabelStato->setTextFormat(Qt::PlainText);
    LabelStato->setWordWrap(true);
    ButtonChiudi = new QPushButton(QStringLiteral("Chiudi"));
    ButtonChiudi->setObjectName(QStringLiteral("ButtonChiudi"));
    // Enter in the text field searches at once; it does not close the dialog.
    ButtonChiudi->setAutoDefault(false);
    connect(ButtonChiudi, &QPushButton::clicked, this, &QDialog::reject);

    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(labelCerca);
    searchRow->addWidget(EditCerca, 1);
    searchRow->addSpacing(12);
    searchRow->addWidget(labelConversazione);
    searchRow->addWidget(ComboConversazione);
    auto *datesRow = new QHBoxLayout;
    datesRow->addWidget(CheckBoxDate);
    datesRow->addWidget(dates);
    datesRow->addStretch();
    auto *bottomRow = new QHBoxLayout;
    bottomRow->addWidget(LabelStato, 1);
    bottomRow->addWidget(ButtonChiudi);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(searchRow);
    layout->addLayout(datesRow);
    layout->addWidget(SplitterRisultati, 1);
    layout->addLayout(bottomRow);
}

// "Tutte" has no conversation; the public chat's is "".
void HistorySearchDialog::fillConversations(const std::optional<QString> &conversation)
{
    // Tutte has no item data, so chosenConversation gives no value and the search covers every
    // conversation; the public chat's data is an empty string.
    ComboConversazione->addItem(QStringLiteral("Tutte"));
    ComboConversazione->addItem(HistorySearch::conversationName(QString()), QString());
    for (const QString &peer : m_store.conversations())
        ComboConversazione->addItem(HistorySearch::conversationName(peer), peer);
    if (!conversation) {
        ComboConversazione->setCurrentIndex(0);
        return;
    }
    // A peer with no lines kept yet is no less a choice.
    if (ComboConversazione->findData(*conversation) < 0)
        ComboConversazione->addItem(HistorySearch::conversationName(*conversation), *conversation);
    ComboConversazione->setCurrentIndex(ComboConversazione->findData(*conversation));
}

std::optional<QString> HistorySearchDialog::chosenConversation() const
{
    const QVariant conversation = ComboConversazione->currentData();
    // Only Tutte has no data.
    if (!conversation.isValid())
        return std::nullopt;
    return conversation.toString();
}

void HistorySearchDialog::search()
{
    // Stopped first, so a Return typed during the delay does not make the timer run the same
    // search again.
    m_searchTimer.stop();
    const bool dates = CheckBoxDate->isChecked();
    // With the box unticked both dates are invalid, which leaves the query without a date range.
    m_results->setQuery(HistorySearch::query(EditCerca->text(), chosenConversation(),
                                             dates ? DateEditDal->date() : QDate(),
                                             dates ? DateEditAl->date() : QDate()));
    // The context belongs to the previous results, so it is hidden with them.
    ViewerContesto->hide();
}

void HistorySearchDialog::showCount()
{
    const int rows = m_results->rowCount();
    // While another page can be fetched the count is a lower bound, for example Più di 100 righe
    // after one full page.
    if (m_results->canFetchMore({}))
        LabelStato->setText(QStringLiteral("Più di %1 righe").arg(rows));
    else if (rows == 0)
        LabelStato->setText(QStringLiteral("Nessuna riga trovata"));
    else
        LabelStato->setText(rows == 1 ? QStringLiteral("1 riga") : QStringLiteral("%1 righe").arg(rows));
}

void HistorySearchDialog::showContext(const QModelIndex &index)
{
    const qint64 id = m_results->lineId(index.row());
    // ContextLines lines before and after the result come back together with it.
    const QList<StoredLine> lines = m_store.around(id, HistorySearch::ContextLines, HistorySearch::ContextLines);
    ViewerContesto->setHtml(HistorySearch::contextHtml(lines, id));
    ViewerContesto->show();
    // Scrolls to the anchor contextHtml put on the result's line.
    ViewerContesto->scrollToAnchor(QStringLiteral("risultato"));
}

// The reason takes the results' place; there is nothing to search.
void HistorySearchDialog::showUnavailable()
{
    const QString reason = m_store.errorString();
    auto *unavailable = new QLabel(reason.isEmpty() ? QStringLiteral("Cronologia non disponibile.")
                                                    : QStringLiteral("Cronologia non disponibile: %1.").arg(reason));
    unavailable->setObjectName(QStringLiteral("LabelNonDisponibile"));
    unavailable->setTextFormat(Qt::PlainText);
    unavailable->setWordWrap(true);
    unavailable->setAlignment(Qt::AlignCenter);
    // replaceWidget gives back the layout item that held the splitter, which is deleted; the
    // splitter itself stays a child of the dialog and is only hidden.
    delete layout()->replaceWidget(SplitterRisultati, unavailable);
    SplitterRisultati->hide();
    // Chiudi stays enabled so the dialog can still be closed; with the check box disabled, the
    // dates can never be enabled.
    for (QWidget *control : std::initializer_list<QWidget *>{EditCerca, ComboConversazione, CheckBoxDate})
        control->setEnabled(false);
}
