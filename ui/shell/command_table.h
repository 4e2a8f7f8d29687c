#pragma once

// The one table of the program's commands: numbers, menu texts with their shortcut texts,
// prompts, tooltips, keys, toolbar places, the rule that enables (and checks) each command in
// every program mode, and the handler that carries it out. The main menu, the toolbar, the
// keyboard table and the context menus are all built from it, its rules are evaluated again just
// before any command runs, and the command then runs through its entry's handler: a new command
// is one entry here (and its place in the menus below).

#include <QKeySequence>

#include <cstdint>
#include <vector>

enum CommandId : int {
    ID_FIELD_DATA = 32771,
    ID_PIECES_OPEN = 32772,
    ID_FIELD_CLEAR = 32773,
    ID_VIEW_BACKGROUND = 32774,
    ID_FILL_GREY = 32775,
    ID_FILL_RED = 32776,
    ID_FILL_GREEN = 32777,
    ID_FILL_BLUE = 32778,
    ID_FILL_YELLOW = 32779,
    ID_FIELD_TO_CLIPBOARD = 32785,
    ID_PIECES_SHOW = 32786,
    ID_SEARCH_GO = 32788,
    ID_SEARCH_SPECIAL = 32789,
    ID_VIEW_SOUND = 32792,
    ID_SEARCH_INTERRUPT = 32793,
    ID_SOLUTIONS_SHOW_BW = 32794,
    ID_SOLUTIONS_NEXT = 32795,
    ID_SOLUTIONS_DONE = 32796,
    ID_SOLUTIONS_PREVIOUS = 32797,
    ID_SOLUTIONS_LAST = 32799,
    ID_SOLUTIONS_FIRST = 32801,
    ID_SOLUTIONS_SHOW_COLOUR = 32802,
    ID_SEARCH_NEXT_FIRST = 32804,
    ID_SEARCH_UNIQUE = 32805,
    ID_SOLUTIONS_SAVE_PICTURE = 32806,
    ID_SOLUTIONS_ALL_TO_PDF = 32807,
    ID_SOLUTIONS_GOTO = 32808,

    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_MRU_FILE1 = 57616,
    ID_FILE_MRU_FILE10 = 57625,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_HELP_FINDER = 57667,
    ID_HELP = 57670,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

inline constexpr int kRecentFileCount = 10;

// What the rules read.
struct CommandContext
{
    std::int32_t mode = 1; // the program mode, SearchSession::Mode
    bool pieceFileSet = false; // the first character of PieceFilePath is not NUL
    std::int32_t solutionCount = 0;
    int fillColourIndex = 0;
    std::int32_t beepOnSolution = 1;
    bool uniqueSolutions = false; // searches keep one solution per symmetry class
    int recentFileCount = 0;
    bool toolbarVisible = true;
    bool statusBarVisible = true;
};

struct CommandState
{
    bool enabled = false;
    bool checkable = false; // the command shows a check mark (or a pressed button)
    bool checked = false;
};

using CommandRule = CommandState (*)(const CommandContext&);

class CMainFrame;
// Carries out the command `id` in the window. Commands that share a handler (the fill colours,
// the recent files) tell themselves apart by their number.
using CommandHandler = void (*)(CMainFrame& frame, int id);

struct CommandInfo
{
    int id;
    const char* name;
    const char* menuText; // main menu text; a shortcut text follows a tab
    const char* prompt; // pane 0 while the item or button is highlighted
    const char* tooltip; // nullptr: no tooltip
    QKeyCombination key; // Qt::Key_unknown: no key
    int toolbarButton; // 1..10, 0: not on the toolbar
    CommandRule rule;
    CommandHandler handler;
};

// Every command the menus, the toolbar, the context menus or a key can issue. The recent-file
// commands are represented by their first entry.
const std::vector<CommandInfo>& CommandTable();
const CommandInfo* FindCommand(int id);

// The command's rule in this context; an unknown command is disabled.
CommandState EvaluateCommand(int id, const CommandContext& context);

// One item of a menu: a command (with the text the menu gives it) or a separator (id 0). The
// recent-file placeholder stands for the whole list.
struct MenuItem
{
    int id;
    const char* text;
};

struct MenuInfo
{
    const char* title;
    std::vector<MenuItem> items;
};

// The seven menus of the main menu, in order.
const std::vector<MenuInfo>& MainMenu();

// The context menu for a program mode: 132 editing, 102 searching, 133 showing solutions; none
// (nullptr) while interrupting.
const MenuInfo* ContextMenuFor(std::int32_t mode);

// The toolbar: the commands of buttons 1..10 in order, with 0 where a separator stands.
const std::vector<int>& ToolbarLayout();

inline constexpr const char* kIdleText = "Voor hulp, toets F1";
inline constexpr const char* kApplicationTitleText = "Korvalune";
