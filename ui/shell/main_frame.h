#pragma once

// The main window: the menus, the toolbar and the keyboard table built from the command table,
// the four-pane status bar, the field view in the middle, and the document commands (new, open,
// save, print, recent files) around the one document of the run.

#include "command_table.h"
#include "core/field/app_state.h"
#include "help_window.h"
#include "recent_files.h"
#include "ui/view/korvalune_doc.h"
#include "ui/view/screen_pacer.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CKorvaluneView;
class QAction;
class QLabel;
class QMenu;
class QPrinter;
class QToolBar;

class CMainFrame : public QMainWindow, public kv::StatusLine
{
    Q_OBJECT

public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    CKorvaluneDoc& Document() { return document_; }
    CKorvaluneView& View() { return *view_; }
    QToolBar* ToolBar() const { return toolBar_; }

    // Status pane 0..3: set the text and repaint the pane at once (paced while a search runs,
    // see ScreenPacer).
    void SetPaneText(int pane, const std::string& text) override;
    void SetPaneText(int pane, const QString& text);
    // The text last given to a pane.
    QString PaneText(int pane) const;
    // Shows at once the texts the pacing held back.
    void FlushPanes();
    QLabel* Pane(int pane) const;

    // The program mode, as the view's search session keeps it.
    std::int32_t ProgramMode() const;
    // The state the enabling rules read, now.
    CommandContext Context() const;
    // Editing with no search under way (a search prepares its tables while the mode is still
    // editing).
    bool EditingIdle() const;
    CommandState StateOf(int id) const { return EvaluateCommand(id, Context()); }
    // Carries out a command, whatever its source, if its rule allows it at this moment; a
    // disabled command does nothing. Returns true when it ran.
    bool RunCommand(int id);
    // Brings every action (menus, toolbar, keys) in line with the rules.
    void UpdateCommandStates();

    // The action of a command in the main menu, the toolbar and the keyboard table.
    QAction* Action(int id) const;
    // The recent-file entries' actions, the placeholder shown while the list is empty.
    QAction* RecentAction(int index) const;
    QAction* RecentPlaceholder() const { return recentPlaceholder_; }
    const std::vector<QMenu*>& Menus() const { return menus_; }

    // A fresh context menu for `mode` (nullptr while interrupting); its actions carry their
    // command numbers as data.
    std::unique_ptr<QMenu> BuildContextMenu(std::int32_t mode);
    void ShowContextMenu(const QPoint& globalPos);

    // The document commands and the steps they share (asking to save a modified field, opening
    // a named file, saving under a path). Each returns false when it was cancelled or failed (and
    // then reported in a message box, leaving the document as it was).
    bool SaveModified();
    bool OnFileNew();
    bool OnFileOpen();
    bool OpenDocumentFile(const QString& path);
    bool OnFileSave();
    bool OnFileSaveAs();
    bool DoSave(const QString& path);
    void OnOpenRecentFile(int index);
    void OnFilePrint();
    void OnFilePrintPreview();
    void OnFilePrintSetup();
    void OnHelp();
    void OnHelpFinder();
    void OnAppAbout();

    RecentFileList& RecentFiles() { return recentFiles_; }
    // Pages the print preview shows: 0 until chosen, then 1 or 2; kept as a setting.
    int PreviewPages() const { return previewPages_; }
    QPrinter& Printer();
    HelpWindow* Help() const { return help_; }

    void UpdateTitle();
    // Writes the settings that are kept at exit (the preview page count when not 0).
    void SaveSettings() const;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The keypad keys of the keyboard table, when the platform did not match their shortcuts.
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void UpdateRecentFileActions();
    void ScheduleIdleUpdate();

    CKorvaluneDoc document_;
    CKorvaluneView* view_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QLabel* panes_[4] = {};
    QString paneTexts_[4];
    std::unique_ptr<ScreenPacer> panePacers_[4];
    std::map<int, QAction*> actions_;
    std::vector<QAction*> recentActions_;
    QAction* recentPlaceholder_ = nullptr;
    std::vector<QMenu*> menus_;
    std::vector<QObject*> quietToolButtons_; // toolbar buttons that show no tooltip
    RecentFileList recentFiles_;
    int previewPages_ = 0;
    std::unique_ptr<QPrinter> printer_;
    QPointer<HelpWindow> help_;
    bool idleUpdatePending_ = false;
};
