/*
 * Builds the main window from the command table and sends menu, toolbar, keyboard and context-menu
 * input through RunCommand, which tests a command's rule against a fresh Context before it calls
 * the handler. Context reads the document, the view's search session and the window's own bars,
 * and UpdateCommandStates applies the same rules to the actions. Status texts are stored first and
 * painted through one pacer per pane, so painting can lag behind during a search until FlushPanes
 * catches up. The document commands share SaveModified, OpenDocumentFile and DoSave, whose false
 * result stops the caller.
 */
#include "main_frame.h"

#include "core/field/hex_geometry.h"
#include "help_window.h"
#include "ui/dialogs/about_dlg.h"
#include "ui/view/korvalune_view.h"
#include "ui/view/system_sound.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QSettings>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace {

const QString kTitle = QString::fromLatin1(kApplicationTitleText);
const QString kFieldFilter = QStringLiteral("Korvalune Files (*.kvf)");
const QString kPuzzleFilter = QStringLiteral("Korvalune-puzzels (*.kvt)");
const QString kAllFilesFilter = QStringLiteral("All Files (*)");
const QString kPreviewPagesKey = QStringLiteral("Settings/PreviewPages");

QString Text(const char* text)
{
    return QString::fromUtf8(text);
}

// A toolbar image of 16 x 15 pixels.
QIcon ToolbarIcon(int id)
{
    // Ids without an image file fall through to the drawn square below, so a new toolbar command
    // that is not a fill colour needs its own case here.
    switch (id) {
    case ID_FILE_NEW:
        return QIcon(QStringLiteral(":/icons/toolbar-new.svg"));
    case ID_FILE_OPEN:
        return QIcon(QStringLiteral(":/icons/toolbar-open.svg"));
    case ID_FILE_SAVE:
        return QIcon(QStringLiteral(":/icons/toolbar-save.svg"));
    case ID_FILE_PRINT:
        return QIcon(QStringLiteral(":/icons/toolbar-print.svg"));
    case ID_APP_ABOUT:
        return QIcon(QStringLiteral(":/icons/toolbar-about.svg"));
    default:
        break;
    }
    // The fill colours: plain squares in the colour of the blocked cell they make.
    QPixmap square(16, 15);
    // A new QPixmap holds undefined pixels, so the margin around the square has to be cleared
    // first.
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.setPen(Qt::black);
    // The distance from ID_FILL_GREY is added to the first blocked-cell code: ID_FILL_GREY itself
    // gives CELL_BLOCKED_BASE, the next id gives that plus 1. The fill ids must therefore be
    // consecutive and in the order of the cell codes.
    painter.setBrush(ColourOf(kv::CodeColour(kv::CELL_BLOCKED_BASE + (id - ID_FILL_GREY))));
    // The one-pixel outline adds a pixel to each dimension, so the square covers columns 2 to 13
    // and rows 1 to 12 of the 16 x 15 image.
    painter.drawRect(2, 1, 11, 11);
    painter.end();
    return QIcon(square);
}

// Two of the widest printable character in the label's font.
QString WidestPieceName(const QLabel& label)
{
    const QFontMetrics metrics = label.fontMetrics();
    QChar widest = QLatin1Char('W');
    for (char c = '!'; c <= '~'; ++c) {
        // The strict comparison keeps the earlier character on a tie, and W stays when nothing is
        // wider.
        if (metrics.horizontalAdvance(QLatin1Char(c)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(c);
    }
    return QString(2, widest);
}

// The width a label needs to show `text` unclipped.
int PaneWidthFor(QLabel* label, const QString& text)
{
    // Measures with the label's own size hint, which takes in its frame, indent and font, so those
    // must be set before the call. The old text is put back afterwards.
    const QString before = label->text();
    label->setText(text);
    const int width = label->sizeHint().width();
    label->setText(before);
    return width;
}

} // namespace

// The order of the steps matters: the menus and the toolbar look up actions that CreateActions has
// made, and the closing UpdateCommandStates reads the view, the recent files and both bars.
CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent)
{
    view_ = new CKorvaluneView(document_, this);
    setCentralWidget(view_);
    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    // Registered after the panes exist, because SetPaneText drops a text for a pane that has no
    // pacer yet.
    kv::SetStatusLine(this);

    recentFiles_.Load();
    previewPages_ = QSettings().value(kPreviewPagesKey, 0).toInt();

    connect(view_, &CKorvaluneView::ContextMenuRequested, this, &CMainFrame::ShowContextMenu);
    connect(view_, &CKorvaluneView::HelpRequested, this, [this] { RunCommand(ID_HELP); });
    view_->SearchHost().RunStateChanged = [this] { UpdateCommandStates(); };
    // Before the search session waits, drawing that was held back is brought to the screen, so the
    // user does not look at an outdated field or status bar meanwhile.
    view_->SearchHost().BeforeWait = [this] {
        view_->FlushDrawing();
        FlushPanes();
    };
    setAcceptDrops(true);
    resize(800, 600);
    UpdateTitle();
    UpdateCommandStates();
    view_->setFocus();
}

CMainFrame::~CMainFrame()
{
    // A frame that is destroyed without having been closed still keeps its settings this way;
    // after closeEvent the same value is just written again.
    SaveSettings();
    // The registration is cleared only when it is still this frame's, so a status line set by
    // another object stays in place.
    if (kv::CurrentStatusLine() == this)
        kv::SetStatusLine(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Construction

void CMainFrame::CreateActions()
{
    for (const CommandInfo& info : CommandTable()) {
        // This one table entry stands for a whole run of recent-file commands, which get their own
        // actions below.
        if (info.id == ID_FILE_MRU_FILE1)
            continue;
        auto* action = new QAction(Text(info.menuText), this);
        action->setStatusTip(Text(info.prompt));
        if (info.tooltip)
            action->setToolTip(Text(info.tooltip));
        // Qt::Key_unknown marks a command without a keyboard shortcut.
        if (info.key.key() != Qt::Key_unknown)
            action->setShortcut(QKeySequence(info.key));
        action->setShortcutContext(Qt::WindowShortcut);
        // Whether an action can be checked is settled once, from a default context, so a rule has
        // to give the same checkable answer in every program state. Only the checked state is
        // refreshed later.
        action->setCheckable(info.rule(CommandContext {}).checkable);
        action->setData(info.id);
        const int id = info.id;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
        actions_[info.id] = action;
    }
    // F1 has no menu item; it is in the keyboard table only.
    addAction(actions_.at(ID_HELP));

    recentPlaceholder_ = new QAction(Text(FindCommand(ID_FILE_MRU_FILE1)->menuText), this);
    recentPlaceholder_->setEnabled(false);
    recentPlaceholder_->setStatusTip(Text(FindCommand(ID_FILE_MRU_FILE1)->prompt));
    // The entries are a fixed pool, made once and hidden. UpdateRecentFileActions only changes
    // their text and visibility, so the menus that hold them need no rebuilding.
    for (int i = 0; i < RecentFileList::kSize; ++i) {
        auto* action = new QAction(this);
        action->setStatusTip(Text(FindCommand(ID_FILE_MRU_FILE1)->prompt));
        action->setData(ID_FILE_MRU_FILE1 + i);
        action->setVisible(false);
        // Entry i has the id ID_FILE_MRU_FILE1 + i, the third one ID_FILE_MRU_FILE1 + 2. The kSize
        // ids from the first one on must therefore stay free of other commands.
        const int id = ID_FILE_MRU_FILE1 + i;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
        recentActions_.push_back(action);
    }
}

void CMainFrame::CreateMenus()
{
    for (const MenuInfo& info : MainMenu()) {
        QMenu* menu = menuBar()->addMenu(Text(info.title));
        for (const MenuItem& item : info.items) {
            if (item.id == 0) {
                menu->addSeparator();
            } else if (item.id == ID_FILE_MRU_FILE1) {
                menu->addAction(recentPlaceholder_);
                for (QAction* action : recentActions_)
                    menu->addAction(action);
            } else {
                // at() throws for an id that has no action, so each command named in a menu must
                // also be in the command table.
                QAction* action = actions_.at(item.id);
                action->setText(Text(item.text));
                menu->addAction(action);
            }
        }
        // Refreshing just before a menu opens makes its items match the state at that moment, even
        // if no command has run since it changed.
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
        menus_.push_back(menu);
    }
}

void CMainFrame::CreateToolBar()
{
    toolBar_ = new QToolBar(QStringLiteral("Werkbalk"), this);
    toolBar_->setObjectName(QStringLiteral("Werkbalk"));
    toolBar_->setIconSize(QSize(16, 15));
    toolBar_->setAllowedAreas(Qt::AllToolBarAreas);
    for (const int id : ToolbarLayout()) {
        if (id == 0) {
            toolBar_->addSeparator();
            continue;
        }
        QAction* action = actions_.at(id);
        action->setIcon(ToolbarIcon(id));
        toolBar_->addAction(action);
        QWidget* button = toolBar_->widgetForAction(action);
        // Qt makes a tooltip from the action's text when none was set, so leaving it out of the
        // table is not enough: eventFilter has to swallow the tooltip event for these buttons.
        if (!FindCommand(id)->tooltip && button) {
            button->installEventFilter(this);
            quietToolButtons_.push_back(button);
        }
    }
    addToolBar(Qt::TopToolBarArea, toolBar_);
}

void CMainFrame::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(bar);
        label->setTextFormat(Qt::PlainText);
        panes_[i] = label;
        // Shown at once, also while a command runs without returning to the event loop; while a
        // search runs, at its next round of event processing, in one pass with the field.
        panePacers_[i] = std::make_unique<ScreenPacer>([this, i] {
            // The label takes the text even while it is hidden, so it is up to date when the bar
            // is shown again; only the painting is skipped.
            panes_[i]->setText(paneTexts_[i]);
            if (!panes_[i]->isVisible())
                return;
            if ((ProgramMode() == kv::ModeSearching && view_->Session().IsRunning())
                || !ScreenPacer::MayRepaintNow())
                panes_[i]->update();
            else
                panes_[i]->repaint();
        });
    }
    // Pane 0 stretches over the rest of the bar and has no border.
    panes_[0]->setFrameStyle(QFrame::NoFrame);
    // With the Ignored policy and a minimum of one pixel, a long prompt is clipped instead of
    // forcing the window to grow.
    panes_[0]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    panes_[0]->setMinimumWidth(1);
    bar->addWidget(panes_[0], 1);
    // The loop starts at pane 1, so the 0 only keeps the indexes equal to the pane numbers.
    const int widths[4] = { 0, 70, 20, 50 };
    for (int i = 1; i < 4; ++i) {
        panes_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panes_[i]->setFixedWidth(widths[i]);
        bar->addPermanentWidget(panes_[i]);
    }
    // Pane 2 holds a piece's two-character name: wide enough for the widest one in the bar's
    // font, frame and indent included.
    panes_[2]->setFixedWidth(
        std::max(widths[2], PaneWidthFor(panes_[2], WidestPieceName(*panes_[2]))));
    SetPaneText(0, QString::fromLatin1(kIdleText));
}

// ---------------------------------------------------------------------------------------------
// Status bar

void CMainFrame::SetPaneText(int pane, const std::string& text)
{
    // Text in a std::string is taken to be in the system's local 8-bit encoding, unlike the menu
    // texts, which Text reads as UTF-8.
    SetPaneText(pane, QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

void CMainFrame::SetPaneText(int pane, const QString& text)
{
    if (pane < 0 || pane > 3 || !panePacers_[pane])
        return;
    // Stored before the pacer is told, since its callback reads paneTexts_ when it runs. Several
    // changes held back during a search thus end up as one painting of the last text.
    paneTexts_[pane] = text;
    panePacers_[pane]->Changed(ProgramMode() == kv::ModeSearching);
}

QString CMainFrame::PaneText(int pane) const
{
    // Gives the text that was asked for, which the label itself may not show yet while the pacer
    // holds it back.
    return pane >= 0 && pane < 4 ? paneTexts_[pane] : QString();
}

void CMainFrame::FlushPanes()
{
    for (const auto& pacer : panePacers_) {
        if (pacer)
            pacer->Flush();
    }
}

QLabel* CMainFrame::Pane(int pane) const
{
    return pane >= 0 && pane < 4 ? panes_[pane] : nullptr;
}

bool CMainFrame::event(QEvent* event)
{
    // Handled here and not passed on, because QMainWindow would show the tip as a temporary status
    // bar message, which covers the normal panes.
    if (event->type() == QEvent::StatusTip) {
        // A highlighted item's prompt, or the idle text once nothing is highlighted.
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        SetPaneText(0, tip.isEmpty() ? QString::fromLatin1(kIdleText) : tip);
        return true;
    }
    return QMainWindow::event(event);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true ends the event here, so the button never gets to show its tooltip.
    if (event->type() == QEvent::ToolTip
        && std::find(quietToolButtons_.begin(), quietToolButtons_.end(), watched)
            != quietToolButtons_.end())
        return true;
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Commands

std::int32_t CMainFrame::ProgramMode() const
{
    return view_->Session().Mode();
}

bool CMainFrame::EditingIdle() const
{
    return ProgramMode() == kv::ModeEditing && !view_->Session().IsRunning();
}

CommandContext CMainFrame::Context() const
{
    // In numbers of cases: idle editing gives ModeEditing, editing with a running session gives 0,
    // and another mode gives itself.
    CommandContext context;
    // While a search prepares its tables it processes events with the mode still at editing;
    // no mode-bound command may run then, so the rules see no mode at all.
    context.mode = EditingIdle() || ProgramMode() != kv::ModeEditing ? ProgramMode() : 0;
    // An empty path, one whose first character is the terminator, means that the field has no
    // piece file.
    context.pieceFileSet = document_.FieldRecord.PieceFilePath[0] != 0;
    context.solutionCount = view_->Session().SolutionCount;
    context.fillColourIndex = view_->FillColourIndex();
    context.beepOnSolution = view_->Session().BeepOnSolution();
    context.uniqueSolutions = view_->UniqueSolutions();
    context.recentFileCount = recentFiles_.Count();
    // isVisibleTo tells whether the bar would show if the frame did, so the check marks are also
    // right while the frame itself is still hidden. The toolbar pointer is tested because it stays
    // null until CreateToolBar has run.
    context.toolbarVisible = toolBar_ && toolBar_->isVisibleTo(this);
    context.statusBarVisible = statusBar()->isVisibleTo(this);
    return context;
}

QAction* CMainFrame::Action(int id) const
{
    const auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : found->second;
}

QAction* CMainFrame::RecentAction(int index) const
{
    return index >= 0 && index < static_cast<int>(recentActions_.size())
        ? recentActions_[static_cast<std::size_t>(index)]
        : nullptr;
}

void CMainFrame::UpdateCommandStates()
{
    // Cleared at the start, so a request that comes after this pass can queue a new one.
    idleUpdatePending_ = false;
    // One context serves the whole loop, so the actions are all judged by the same state.
    const CommandContext context = Context();
    for (const auto& [id, action] : actions_) {
        const CommandState state = EvaluateCommand(id, context);
        action->setEnabled(state.enabled);
        // setChecked emits toggled but not triggered, so bringing the marks up to date does not
        // run the commands.
        if (state.checkable)
            action->setChecked(state.checked);
    }
    UpdateRecentFileActions();
}

void CMainFrame::UpdateRecentFileActions()
{
    const CommandState state = EvaluateCommand(ID_FILE_MRU_FILE1, Context());
    // The names shown depend on the working directory, so they are worked out again at each update
    // and not stored with the entries.
    const QString here = QDir::currentPath();
    recentPlaceholder_->setVisible(recentFiles_.Count() == 0);
    for (int i = 0; i < RecentFileList::kSize; ++i) {
        QAction* action = recentActions_[static_cast<std::size_t>(i)];
        if (i < recentFiles_.Count()) {
            const QString path = recentFiles_.Entries().at(i);
            action->setText(RecentFileList::MenuText(i, RecentFileList::DisplayName(path, here)));
            action->setVisible(true);
            action->setEnabled(state.enabled);
        } else {
            action->setVisible(false);
        }
    }
}

void CMainFrame::ScheduleIdleUpdate()
{
    // Requests made while one is waiting are merged into it.
    if (idleUpdatePending_)
        return;
    idleUpdatePending_ = true;
    // A zero timer fires once control is back in an event loop, when state that changes after a
    // handler has returned can be seen. With the frame as its context, the call is dropped if the
    // frame is destroyed first.
    QTimer::singleShot(0, this, &CMainFrame::UpdateCommandStates);
}

bool CMainFrame::RunCommand(int id)
{
    // The rule is tested again here even though actions are disabled, because the action's state
    // may be out of date and keypad keys and context menus call this method directly.
    const CommandInfo* command = FindCommand(id);
    if (command == nullptr || !EvaluateCommand(id, Context()).enabled) {
        // A checkable action that was clicked has already switched itself: put it back.
        UpdateCommandStates();
        return false;
    }
    // A handler can run an event loop of its own in which the frame might be destroyed. The
    // guarded pointer is then null and no member is touched afterwards.
    QPointer<CMainFrame> self(this);
    command->handler(*this, id);
    if (self) {
        // Whatever a search held back is shown now that the command is over.
        view_->FlushDrawing();
        FlushPanes();
        UpdateCommandStates();
        ScheduleIdleUpdate();
    }
    // True means that the handler was called, not that the command succeeded: a cancelled dialog
    // also ends here.
    return true;
}

// ---------------------------------------------------------------------------------------------
// Context menus

std::unique_ptr<QMenu> CMainFrame::BuildContextMenu(std::int32_t mode)
{
    const MenuInfo* info = ContextMenuFor(mode);
    if (!info)
        return nullptr;
    // The frame is the parent for placement and style, while the unique_ptr decides the lifetime;
    // a QMenu deleted first takes itself out of its parent's children.
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QString::fromLatin1(info->title));
    const CommandContext context = Context();
    const QString here = QDir::currentPath();
    for (const MenuItem& item : info->items) {
        if (item.id == 0) {
            menu->addSeparator();
            continue;
        }
        const CommandInfo* command = FindCommand(item.id);
        if (item.id == ID_FILE_MRU_FILE1) {
            if (recentFiles_.Count() == 0) {
                QAction* placeholder = menu->addAction(Text(item.text));
                // The placeholder is disabled and carries no data, so it cannot lead to a command.
                placeholder->setEnabled(false);
                placeholder->setStatusTip(Text(command->prompt));
                continue;
            }
            const CommandState state = EvaluateCommand(item.id, context);
            for (int i = 0; i < recentFiles_.Count(); ++i) {
                QAction* entry = menu->addAction(RecentFileList::MenuText(
                    i, RecentFileList::DisplayName(recentFiles_.Entries().at(i), here)));
                entry->setData(ID_FILE_MRU_FILE1 + i);
                entry->setEnabled(state.enabled);
                entry->setStatusTip(Text(command->prompt));
            }
            continue;
        }
        const CommandState state = EvaluateCommand(item.id, context);
        // These actions are new and not connected to RunCommand. The id stored as data is the only
        // link to the command, and ShowContextMenu has to act on it.
        QAction* action = menu->addAction(Text(item.text));
        action->setData(item.id);
        action->setEnabled(state.enabled);
        action->setCheckable(state.checkable);
        action->setChecked(state.checked);
        action->setStatusTip(Text(command->prompt));
    }
    return menu;
}

void CMainFrame::ShowContextMenu(const QPoint& globalPos)
{
    // The mode goes in as it is, so while a search prepares its tables the editing menu still
    // appears, but its items are judged with mode 0 from Context.
    std::unique_ptr<QMenu> menu = BuildContextMenu(ProgramMode());
    if (!menu)
        return;
    QAction* chosen = menu->exec(globalPos);
    // Read before the menu is reset, which destroys the chosen action. Zero stands for a menu that
    // was dismissed.
    const int id = chosen ? chosen->data().toInt() : 0;
    // The menu is gone before the command starts, as a handler may open a dialog or run for long.
    // RunCommand tests the rule again, since the state may have changed while the menu was open.
    menu.reset();
    if (id != 0)
        RunCommand(id);
}

// ---------------------------------------------------------------------------------------------
// Documents

void CMainFrame::UpdateTitle()
{
    setWindowTitle(document_.Title() + QStringLiteral(" - ") + kTitle);
}

bool CMainFrame::SaveModified()
{
    // True tells the caller to go on and replace or close the document, either because nothing
    // would be lost or because the user accepted the loss.
    if (!document_.IsModified())
        return true;
    // Named by the file's name, or "Untitled".
    QMessageBox box(QMessageBox::Warning, kTitle,
        QStringLiteral("Save changes to %1?").arg(document_.Title()),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Yes);
    switch (box.exec()) {
    case QMessageBox::Yes:
        // The result of the save is passed on, so a failed write or a cancelled Save As stops the
        // caller just as Cancel does.
        return OnFileSave();
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

bool CMainFrame::OnFileNew()
{
    // The mode is tested first, so no save question appears when the command could not go on
    // anyway.
    if (ProgramMode() != kv::ModeEditing || !SaveModified())
        return false;
    document_.OnNewDocument();
    UpdateTitle();
    view_->OnInitialUpdate();
    return true;
}

bool CMainFrame::OnFileOpen()
{
    if (ProgramMode() != kv::ModeEditing)
        return false;
    QFileDialog dialog(this, QStringLiteral("Open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({ kFieldFilter, kPuzzleFilter, kAllFilesFilter });
    dialog.setDefaultSuffix(QStringLiteral("kvf"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // The question about unsaved changes comes from OpenDocumentFile, after a file was chosen, so
    // cancelling the file dialog never raises it.
    return OpenDocumentFile(dialog.selectedFiles().constFirst());
}

bool CMainFrame::OpenDocumentFile(const QString& path)
{
    if (ProgramMode() != kv::ModeEditing || !SaveModified())
        return false;
    // Made absolute so that the recent-file entry still points to the same file after the working
    // directory changes.
    const QString full = QFileInfo(path).absoluteFilePath();
    QString error;
    if (!document_.OnOpenDocument(full, error)) {
        QMessageBox::warning(this, kTitle, error);
        return false;
    }
    // Reached only after a successful open, so a file that fails to load does not enter the list
    // through this call.
    recentFiles_.Add(full);
    recentFiles_.Save();
    UpdateTitle();
    view_->OnInitialUpdate();
    UpdateCommandStates();
    return true;
}

bool CMainFrame::OnFileSave()
{
    if (ProgramMode() != kv::ModeEditing)
        return false;
    // A document without a path has never been given a file, so the first save has to ask for one.
    if (document_.PathName().isEmpty())
        return OnFileSaveAs();
    return DoSave(document_.PathName());
}

bool CMainFrame::OnFileSaveAs()
{
    if (ProgramMode() != kv::ModeEditing)
        return false;
    QFileDialog dialog(this, QStringLiteral("Save As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({ kFieldFilter, kAllFilesFilter });
    // Added by the dialog when the typed name has no extension: "veld" becomes "veld.kvf".
    dialog.setDefaultSuffix(QStringLiteral("kvf"));
    if (document_.PathName().isEmpty())
        dialog.selectFile(document_.Title() + QStringLiteral(".kvf"));
    else
        dialog.selectFile(document_.PathName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    return DoSave(dialog.selectedFiles().constFirst());
}

bool CMainFrame::DoSave(const QString& path)
{
    const QString full = QFileInfo(path).absoluteFilePath();
    QString error;
    // The list, the title and the command states are left alone when writing fails, and false
    // reaches SaveModified, which keeps a close or an open from going ahead.
    if (!document_.OnSaveDocument(full, error)) {
        QMessageBox::warning(this, kTitle, error);
        return false;
    }
    recentFiles_.Add(full);
    recentFiles_.Save();
    UpdateTitle();
    UpdateCommandStates();
    return true;
}

void CMainFrame::OnOpenRecentFile(int index)
{
    if (index < 0 || index >= recentFiles_.Count())
        return;
    const QString path = recentFiles_.Entries().at(index);
    // Both tests are needed: the open also returns false when the user cancels the save question,
    // and a file that still exists must then keep its entry.
    if (!OpenDocumentFile(path) && !QFileInfo::exists(path)) {
        // An entry that no longer opens leaves the list.
        recentFiles_.Remove(index);
        recentFiles_.Save();
    }
}

// ---------------------------------------------------------------------------------------------
// Printing

QPrinter& CMainFrame::Printer()
{
    // Made on first use and then shared by print, preview and page setup, so a page layout or
    // printer chosen in one is still set in the others during this run.
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *printer_;
}

void CMainFrame::OnFilePrint()
{
    QPrinter& printer = Printer();
    QPrintDialog dialog(&printer, this);
    dialog.setMinMax(1, 1); // the field is always one page
    if (dialog.exec() != QDialog::Accepted)
        return;
    view_->PrintField(printer);
}

void CMainFrame::OnFilePrintPreview()
{
    QPrintPreviewDialog preview(&Printer(), this);
    // Connected before exec, because the preview asks for its page while it is open, and again
    // when the layout changes.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
        [this](QPrinter* printer) { view_->PrintField(*printer); });
    // The dialog has no public access to its preview widget, so it is looked up among the
    // children; without it the preview still works but the page count is neither applied nor read.
    auto* widget = preview.findChild<QPrintPreviewWidget*>();
    if (widget)
        widget->setViewMode(previewPages_ == 2 ? QPrintPreviewWidget::FacingPagesView
                                               : QPrintPreviewWidget::SinglePageView);
    preview.exec();
    if (widget) {
        const int pages = widget->viewMode() == QPrintPreviewWidget::FacingPagesView ? 2 : 1;
        // Zero means never chosen and is kept while the user stays with a single page: 0 with one
        // page stays 0, 0 with facing pages becomes 2, and 2 with one page becomes 1.
        if (previewPages_ != 0 || pages != 1)
            previewPages_ = pages;
    }
}

void CMainFrame::OnFilePrintSetup()
{
    QPageSetupDialog dialog(&Printer(), this);
    dialog.exec();
}

// ---------------------------------------------------------------------------------------------
// Help and About

void CMainFrame::OnHelp()
{
    // The window is kept between calls. The QPointer turns null if the window has been deleted,
    // and a new one is then made.
    if (!help_)
        help_ = new HelpWindow(this);
    help_->ShowPage(QString::fromLatin1(HelpWindow::kFirstPage));
}

void CMainFrame::OnHelpFinder()
{
    if (!help_)
        help_ = new HelpWindow(this);
    help_->ShowPage(QString::fromLatin1(HelpWindow::kContentsPage));
}

void CMainFrame::OnAppAbout()
{
    ShowAboutBox(this);
}

// ---------------------------------------------------------------------------------------------
// Closing, settings and dropped files

void CMainFrame::SaveSettings() const
{
    // Zero is not written, so the setting stays absent until the user has picked a view, and the
    // constructor then reads its default of 0.
    if (previewPages_ != 0)
        QSettings().setValue(kPreviewPagesKey, previewPages_);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // While a search prepares, runs or unwinds, or solutions are shown, a close only beeps.
    if (!EditingIdle()) {
        SystemBeep();
        event->ignore();
        return;
    }
    // A cancelled question or a failed save keeps the window open with the changes still in it.
    if (!SaveModified()) {
        event->ignore();
        return;
    }
    SaveSettings();
    if (help_)
        help_->close();
    event->accept();
}

void CMainFrame::keyPressEvent(QKeyEvent* event)
{
    // On X11 a shortcut made of the keypad modifier and a key never matches: the key press comes
    // to the field view instead, which passes it up to the window. A key that some shortcut did
    // match never gets here, so nothing runs twice.
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Shift is let through, while a keypad key with Ctrl, Alt or Meta is left to the base class.
    if (modifiers.testFlag(Qt::KeypadModifier)
        && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        for (const CommandInfo& info : CommandTable()) {
            if (info.key.keyboardModifiers() == Qt::KeypadModifier
                && info.key.key() == event->key()) {
                event->accept();
                // The key counts as handled even when the rule refuses the command, so it does not
                // travel on to the base class.
                RunCommand(info.id);
                return;
            }
        }
    }
    QMainWindow::keyPressEvent(event);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* mime = event->mimeData();
    // Missing mime data or data without URLs gives an empty list, for which any_of is false, so
    // the drag is refused.
    const QList<QUrl> urls = mime && mime->hasUrls() ? mime->urls() : QList<QUrl>();
    const bool localFile = std::any_of(
        urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile(); });
    // One local file among the URLs is enough to accept the drag; dropEvent passes over the
    // others.
    if (localFile && EditingIdle())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    // Tested again because a search may have started between the drag entering the window and the
    // drop.
    if (!EditingIdle() || !mime || !mime->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Opened in turn, each with its save prompt: the last one stays open.
    const QList<QUrl> urls = mime->urls();
    // A file that fails to open, or whose save question is cancelled, does not stop the ones after
    // it.
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            OpenDocumentFile(url.toLocalFile());
    }
    UpdateCommandStates();
}
