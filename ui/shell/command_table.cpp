/*
 * Keeps the commands as data and answers questions about them: what belongs to an id, what state
 * it is in, and where it is listed. A table entry joins an id with its texts, key, rule and
 * handler. A rule looks only at a CommandContext and returns a CommandState, so a state can be
 * worked out without the frame; a handler gets the frame and the id and does the work. FindCommand
 * leads from an id to its entry, and EvaluateCommand goes through it. The menus and the toolbar
 * list ids, so a command added to them needs an entry in the table as well.
 */
#include "command_table.h"

#include "core/field/app_state.h"
#include "main_frame.h"
#include "ui/view/korvalune_view.h"

#include <QStatusBar>
#include <QToolBar>

#include <algorithm>

namespace {

// Stands in the key column of commands that have no shortcut. Code that sets up shortcuts has to
// compare with it first.
constexpr QKeyCombination kNoKey(Qt::Key_unknown);

// State of a plain command: it can be enabled or not, but carries no check mark.
CommandState Enabled(bool enabled)
{
    return CommandState { enabled, false, false };
}

// State of a command with a check mark that stays enabled in every mode. The fill colours, the
// sound and both bars use it, so they can be changed during a search too.
CommandState Checked(bool checked)
{
    return CommandState { true, true, checked };
}

// Takes the context only to have the same signature as the other rules, so that it fits in the
// same column of the table.
CommandState Always(const CommandContext&)
{
    return Enabled(true);
}

CommandState Editing(const CommandContext& c)
{
    return Enabled(c.mode == kv::ModeEditing);
}

// Showing the pieces and both ways of searching need a piece file to be set, besides the editing
// mode.
CommandState EditingWithPieces(const CommandContext& c)
{
    return Enabled(c.mode == kv::ModeEditing && c.pieceFileSet);
}

// Used for copying the field to the clipboard, which is thus ruled out during a search.
CommandState EditingOrShowing(const CommandContext& c)
{
    return Enabled(c.mode == kv::ModeEditing || c.mode == kv::ModeShowingSolutions);
}

// Solutions can be opened only from editing and only if there are some; with a count of 0 both
// commands that show them are disabled.
CommandState EditingWithSolutions(const CommandContext& c)
{
    return Enabled(c.mode == kv::ModeEditing && c.solutionCount > 0);
}

CommandState Searching(const CommandContext& c)
{
    return Enabled(c.mode == kv::ModeSearching);
}

// Narrower than Searching: the interrupt command also wants a piece file to be set, while
// "Volgende eerste" asks for the mode alone.
CommandState SearchingWithPieces(const CommandContext& c)
{
    return Enabled(c.mode == kv::ModeSearching && c.pieceFileSet);
}

CommandState Showing(const CommandContext& c)
{
    return Enabled(c.mode == kv::ModeShowingSolutions);
}

// One rule for all ten recent-file ids, because FindCommand leads them to the same entry. It looks
// at whether there are recent files, not at whether a particular one exists.
CommandState RecentFiles(const CommandContext& c)
{
    return Enabled(c.mode == kv::ModeEditing && c.recentFileCount > 0);
}

// The colour is a template argument because a rule receives only the context and not the id. Index
// has to match what FillColour computes: green uses Fill<2>, so ID_FILL_GREEN must be ID_FILL_GREY
// + 2 for the mark and the handler to mean the same colour.
template <int Index> CommandState Fill(const CommandContext& c)
{
    return Checked(c.fillColourIndex == Index);
}

CommandState Sound(const CommandContext& c)
{
    // The setting is compared with 1, so any other value shows as unchecked.
    return Checked(c.beepOnSolution == 1);
}

// Checkable, and changed in editing only.
CommandState UniqueSolutions(const CommandContext& c)
{
    // The mark follows the setting even while the command is disabled, so the choice remains
    // visible during a search.
    return CommandState { c.mode == kv::ModeEditing, true, c.uniqueSolutions };
}

CommandState Toolbar(const CommandContext& c)
{
    return Checked(c.toolbarVisible);
}

CommandState StatusBar(const CommandContext& c)
{
    return Checked(c.statusBarVisible);
}

// The handlers that more than one command shares, or that take more than a call.

void FillColour(CMainFrame& frame, int id)
{
    // The distance from ID_FILL_GREY is the colour index: grey gives 0 and yellow 4. The five ids
    // must therefore stay consecutive and in this order.
    frame.View().OnFillColour(id - ID_FILL_GREY);
}

void ToggleToolBar(CMainFrame& frame, int)
{
    // isVisibleTo tells whether the bar would show if the frame did. isVisible would say no for a
    // bar in a hidden frame, and the toggle would then turn it on instead of off.
    frame.ToolBar()->setVisible(!frame.ToolBar()->isVisibleTo(&frame));
}

void ToggleStatusBar(CMainFrame& frame, int)
{
    frame.statusBar()->setVisible(!frame.statusBar()->isVisibleTo(&frame));
}

} // namespace

// Built at the first call and constant afterwards, so references and pointers into it, such as
// those from FindCommand, stay valid until the program ends.
const std::vector<CommandInfo>& CommandTable()
{
    // Most handlers ignore the id, but the recent-file entry and the fill colours compute with it:
    // ID_FILE_MRU_FILE1 + 2 opens recent file 2, counted from 0. The caller must therefore pass
    // the id that was chosen and not the id of the entry, or every recent file would open the
    // first. A key named after the tab in a menu text is separate from the key column, and the
    // text appears again in the menus below, so a new shortcut has to be changed in each place.
    // ID_HELP has empty texts and is in no menu; F1 is its key.
    static const std::vector<CommandInfo> table {
        // Bestand
        { ID_FILE_NEW, "ID_FILE_NEW", "&Nieuw\tCtrl+N", "Nieuw veld", "Nieuw",
            QKeyCombination(Qt::CTRL, Qt::Key_N), 1, Editing,
            [](CMainFrame& f, int) { f.OnFileNew(); } },
        { ID_FILE_OPEN, "ID_FILE_OPEN", "&Open...\tCtrl+O", "Open een bestaand veld", "Open",
            QKeyCombination(Qt::CTRL, Qt::Key_O), 2, Editing,
            [](CMainFrame& f, int) { f.OnFileOpen(); } },
        { ID_FILE_SAVE, "ID_FILE_SAVE", "Op&slaan\tCtrl+S", "Sla veld op", "Opslaan",
            QKeyCombination(Qt::CTRL, Qt::Key_S), 3, Editing,
            [](CMainFrame& f, int) { f.OnFileSave(); } },
        { ID_FILE_SAVE_AS, "ID_FILE_SAVE_AS", "Ops&laan als...", "Sla veld op met andere naam",
            "Opslaan als", kNoKey, 0, Editing, [](CMainFrame& f, int) { f.OnFileSaveAs(); } },
        { ID_FILE_PRINT, "ID_FILE_PRINT", "&Afdrukken...\tCtrl+P", "Druk het veld af",
            "Veld afdrukken", QKeyCombination(Qt::CTRL, Qt::Key_P), 4, Always,
            [](CMainFrame& f, int) { f.OnFilePrint(); } },
        { ID_FILE_PRINT_PREVIEW, "ID_FILE_PRINT_PREVIEW", "Afdruk&voorbeeld...", "Afdrukvoorbeeld",
            "Voorbeeld", kNoKey, 0, Always, [](CMainFrame& f, int) { f.OnFilePrintPreview(); } },
        { ID_FILE_PRINT_SETUP, "ID_FILE_PRINT_SETUP", "Pagina &instelling",
            "Wijzig printerinstellingen", "Wijzig printerinstellingen", kNoKey, 0, Always,
            [](CMainFrame& f, int) { f.OnFilePrintSetup(); } },
        { ID_FILE_MRU_FILE1, "ID_FILE_MRU_FILE1", "Eerder bewaard veld", "Open dit veld", nullptr,
            kNoKey, 0, RecentFiles,
            [](CMainFrame& f, int id) { f.OnOpenRecentFile(id - ID_FILE_MRU_FILE1); } },
        { ID_APP_EXIT, "ID_APP_EXIT", "E&xit", "Klaar", "Klaar", kNoKey, 0, Always,
            [](CMainFrame& f, int) { f.close(); } },
        // Beeld
        { ID_VIEW_TOOLBAR, "ID_VIEW_TOOLBAR", "&Werkbalk", "Toon of verberg werkbalk", nullptr,
            kNoKey, 0, Toolbar, ToggleToolBar },
        { ID_VIEW_STATUS_BAR, "ID_VIEW_STATUS_BAR", "&Statusbalk", "Toon of verberg statusbalk",
            nullptr, kNoKey, 0, StatusBar, ToggleStatusBar },
        { ID_VIEW_BACKGROUND, "ID_VIEW_BACKGROUND", "&Achtergrondkleur...",
            "Specificeer achtergrondkleur", nullptr, kNoKey, 0, Always,
            [](CMainFrame& f, int) { f.View().OnViewBackground(); } },
        { ID_FILL_GREY, "ID_FILL_GREY", "Vulkleur &grijs", "Vulkleur grijs", nullptr, kNoKey, 6,
            Fill<0>, FillColour },
        { ID_FILL_RED, "ID_FILL_RED", "Vulkleur &rood", "Vulkleur rood", nullptr, kNoKey, 7,
            Fill<1>, FillColour },
        { ID_FILL_GREEN, "ID_FILL_GREEN", "Vulkleur gr&oen", "Vulkleur groen", nullptr, kNoKey, 8,
            Fill<2>, FillColour },
        { ID_FILL_BLUE, "ID_FILL_BLUE", "Vulkleur &blauw", "Vulkleur blauw", nullptr, kNoKey, 9,
            Fill<3>, FillColour },
        { ID_FILL_YELLOW, "ID_FILL_YELLOW", "Vulkleur g&eel", "Vulkleur geel", nullptr, kNoKey, 10,
            Fill<4>, FillColour },
        { ID_VIEW_SOUND, "ID_VIEW_SOUND", "Gel&uid", "Wel of geen piepje bij een oplossing",
            nullptr, kNoKey, 0, Sound, [](CMainFrame& f, int) { f.View().OnViewSound(); } },
        // Veld
        { ID_FIELD_DATA, "ID_FIELD_DATA", "&Veldgegevens...",
            "Specificeer afmetingen veld en marge", nullptr, kNoKey, 0, Editing,
            [](CMainFrame& f, int) { f.View().OnFieldData(); } },
        { ID_FIELD_CLEAR, "ID_FIELD_CLEAR", "Veld &schoonmaken", "Vled geheel schoonmaken", nullptr,
            kNoKey, 0, Editing, [](CMainFrame& f, int) { f.View().OnFieldClear(); } },
        { ID_FIELD_TO_CLIPBOARD, "ID_FIELD_TO_CLIPBOARD", "Veld naar &klembord",
            "Veld naar klembord kopiëren", nullptr, kNoKey, 0, EditingOrShowing,
            [](CMainFrame& f, int) { f.View().OnFieldToClipboard(); } },
        // Korvalune
        { ID_PIECES_OPEN, "ID_PIECES_OPEN", "&Open korvalunebestand...",
            "Open een bestand met specificaties van korvalune", nullptr, kNoKey, 0, Editing,
            [](CMainFrame& f, int) { f.View().OnPiecesOpen(); } },
        { ID_PIECES_SHOW, "ID_PIECES_SHOW", "&Toon korvalune", "Toon alle geladen korvalune",
            nullptr, kNoKey, 0, EditingWithPieces,
            [](CMainFrame& f, int) { f.View().OnPiecesShow(); } },
        // Zoeken
        { ID_SEARCH_GO, "ID_SEARCH_GO", "&Ga zoeken", "Start zoekproces, onderbreken met <ESC>",
            nullptr, kNoKey, 0, EditingWithPieces,
            [](CMainFrame& f, int) { f.View().OnSearchGo(); } },
        { ID_SEARCH_SPECIAL, "ID_SEARCH_SPECIAL", "&Zoeken speciaal",
            "Start zoekproces, stopt bij een oplossing", nullptr, kNoKey, 0, EditingWithPieces,
            [](CMainFrame& f, int) { f.View().OnSearchSpecial(); } },
        { ID_SEARCH_UNIQUE, "ID_SEARCH_UNIQUE", "Alleen &unieke oplossingen",
            "Houd van gedraaide en gespiegelde oplossingen er één", nullptr, kNoKey, 0,
            UniqueSolutions, [](CMainFrame& f, int) { f.View().OnSearchUnique(); } },
        { ID_SEARCH_NEXT_FIRST, "ID_SEARCH_NEXT_FIRST", "&Volgende eerste",
            "Ga zoeken met de volgende eerste korvalun", nullptr, kNoKey, 0, Searching,
            [](CMainFrame& f, int) { f.View().OnSearchNextFirst(); } },
        { ID_SEARCH_INTERRUPT, "ID_SEARCH_INTERRUPT", "&Onderbreek",
            "Onderbreek het zoekproces (kan ook met <ESC>)", nullptr, kNoKey, 0,
            SearchingWithPieces, [](CMainFrame& f, int) { f.View().OnSearchInterrupt(); } },
        // Oplossingen
        { ID_SOLUTIONS_SHOW_BW, "ID_SOLUTIONS_SHOW_BW", "&Toon oplossingen zwart-wit",
            "Toon de zojuist gevonden oplossingen", nullptr, kNoKey, 0, EditingWithSolutions,
            [](CMainFrame& f, int) { f.View().OnSolutionsShow(0); } },
        { ID_SOLUTIONS_SHOW_COLOUR, "ID_SOLUTIONS_SHOW_COLOUR", "Toon oplossingen in kleur",
            "Toon oplossingen in kleur", nullptr, kNoKey, 0, EditingWithSolutions,
            [](CMainFrame& f, int) { f.View().OnSolutionsShow(1); } },
        { ID_SOLUTIONS_FIRST, "ID_SOLUTIONS_FIRST", "&Eerste oplossing\tHome",
            "Toon eerste oplossing", nullptr, QKeyCombination(Qt::Key_Home), 0, Showing,
            [](CMainFrame& f, int) { f.View().OnSolutionsFirst(); } },
        { ID_SOLUTIONS_NEXT, "ID_SOLUTIONS_NEXT", "&Volgende oplossing\tGrijze +",
            "Toon de volgende oplossing", nullptr,
            QKeyCombination(Qt::KeypadModifier, Qt::Key_Plus), 0, Showing,
            [](CMainFrame& f, int) { f.View().OnSolutionsNext(); } },
        { ID_SOLUTIONS_PREVIOUS, "ID_SOLUTIONS_PREVIOUS", "Vo&rige oplossing\tGrijze -",
            "Toon de vorige oplossing", nullptr, QKeyCombination(Qt::KeypadModifier, Qt::Key_Minus),
            0, Showing, [](CMainFrame& f, int) { f.View().OnSolutionsPrevious(); } },
        { ID_SOLUTIONS_LAST, "ID_SOLUTIONS_LAST", "&Laatste oplossing\tEnd",
            "Toon laatste oplossing", nullptr, QKeyCombination(Qt::Key_End), 0, Showing,
            [](CMainFrame& f, int) { f.View().OnSolutionsLast(); } },
        { ID_SOLUTIONS_GOTO, "ID_SOLUTIONS_GOTO", "&Ga naar oplossing...\tCtrl+G",
            "Toon de oplossing met een gekozen nummer", nullptr,
            QKeyCombination(Qt::ControlModifier, Qt::Key_G), 0, Showing,
            [](CMainFrame& f, int) { f.View().OnSolutionsGoTo(); } },
        { ID_SOLUTIONS_SAVE_PICTURE, "ID_SOLUTIONS_SAVE_PICTURE",
            "Oplossing &opslaan als afbeelding...",
            "Sla de getoonde oplossing op als PNG, SVG of PDF", nullptr, kNoKey, 0, Showing,
            [](CMainFrame& f, int) { f.View().OnSolutionsSavePicture(); } },
        { ID_SOLUTIONS_ALL_TO_PDF, "ID_SOLUTIONS_ALL_TO_PDF", "Alle oplossingen naar &PDF...",
            "Zet alle oplossingen op vellen in een PDF-bestand", nullptr, kNoKey, 0, Showing,
            [](CMainFrame& f, int) { f.View().OnSolutionsAllToPdf(); } },
        // Escape: a disabled command's key is no shortcut, so outside the viewer Escape still
        // reaches the field (where it interrupts a search).
        { ID_SOLUTIONS_DONE, "ID_SOLUTIONS_DONE", "&Klaar met oplossingen\tEsc",
            "Sluit het tonen van oplossingen af", nullptr, QKeyCombination(Qt::Key_Escape), 0,
            Showing, [](CMainFrame& f, int) { f.View().OnSolutionsDone(); } },
        // Hulp
        { ID_HELP_FINDER, "ID_HELP_FINDER", "&Hulponderwerpen", "Hulponderwerpen",
            "Hulponderwerpen", kNoKey, 0, Always, [](CMainFrame& f, int) { f.OnHelpFinder(); } },
        { ID_APP_ABOUT, "ID_APP_ABOUT", "&Over korvalune...",
            "Toon programma-informatie en versienummer", "Over", kNoKey, 5, Always,
            [](CMainFrame& f, int) { f.OnAppAbout(); } },
        { ID_HELP, "ID_HELP", "", "", nullptr, QKeyCombination(Qt::Key_F1), 0, Always,
            [](CMainFrame& f, int) { f.OnHelp(); } },
    };
    return table;
}

// Finds the entry of an id, or null for an id the table does not hold, so callers must test the
// result.
const CommandInfo* FindCommand(int id)
{
    // The ten recent-file ids form one consecutive range with a single entry. Asking for
    // ID_FILE_MRU_FILE3 gives the entry whose id is ID_FILE_MRU_FILE1, so the id of the result can
    // differ from the one asked for.
    if (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_FILE10)
        id = ID_FILE_MRU_FILE1;
    const auto& table = CommandTable();
    // Searches from the front, so if an id were entered twice the later entry would never be
    // found.
    const auto found = std::find_if(
        table.begin(), table.end(), [id](const CommandInfo& info) { return info.id == id; });
    return found == table.end() ? nullptr : &*found;
}

// The rule sees nothing but the context, so the answer is as fresh as the context handed in. An id
// without an entry gives a default CommandState instead of a failure.
CommandState EvaluateCommand(int id, const CommandContext& context)
{
    const CommandInfo* info = FindCommand(id);
    return info ? info->rule(context) : CommandState {};
}

// The menu bar from left to right, built once like the command table. An entry with id 0 and no
// text separates groups. The letters after & in the titles are all different (B, D, V, K, Z, O,
// H), which is why "Beel&d" does not use its first letter; a new menu needs a free letter. Of the
// recent files only the first id is listed.
const std::vector<MenuInfo>& MainMenu()
{
    static const std::vector<MenuInfo> menus {
        { "&Bestand",
            { { ID_FILE_NEW, "&Nieuw\tCtrl+N" }, { ID_FILE_OPEN, "&Open...\tCtrl+O" },
                { ID_FILE_SAVE, "Op&slaan\tCtrl+S" }, { ID_FILE_SAVE_AS, "Ops&laan als..." },
                { 0, nullptr }, { ID_FILE_PRINT, "&Afdrukken...\tCtrl+P" },
                { ID_FILE_PRINT_PREVIEW, "Afdruk&voorbeeld..." },
                { ID_FILE_PRINT_SETUP, "Pagina &instelling" }, { 0, nullptr },
                { ID_FILE_MRU_FILE1, "Eerder bewaard veld" }, { 0, nullptr },
                { ID_APP_EXIT, "E&xit" } } },
        { "Beel&d",
            { { ID_VIEW_TOOLBAR, "&Werkbalk" }, { ID_VIEW_STATUS_BAR, "&Statusbalk" },
                { 0, nullptr }, { ID_VIEW_BACKGROUND, "&Achtergrondkleur..." }, { 0, nullptr },
                { ID_FILL_GREY, "Vulkleur &grijs" }, { ID_FILL_RED, "Vulkleur &rood" },
                { ID_FILL_GREEN, "Vulkleur gr&oen" }, { ID_FILL_BLUE, "Vulkleur &blauw" },
                { ID_FILL_YELLOW, "Vulkleur g&eel" }, { 0, nullptr },
                { ID_VIEW_SOUND, "Gel&uid" } } },
        { "&Veld",
            { { ID_FIELD_DATA, "&Veldgegevens..." }, { ID_FIELD_CLEAR, "Veld &schoonmaken" },
                { ID_FIELD_TO_CLIPBOARD, "Veld naar &klembord" } } },
        { "&Korvalune",
            { { ID_PIECES_OPEN, "&Open korvalunebestand..." }, { 0, nullptr },
                { ID_PIECES_SHOW, "&Toon korvalune" } } },
        { "&Zoeken",
            { { ID_SEARCH_GO, "&Ga zoeken" }, { ID_SEARCH_SPECIAL, "&Zoeken speciaal" },
                { ID_SEARCH_UNIQUE, "Alleen &unieke oplossingen" }, { 0, nullptr },
                { ID_SEARCH_NEXT_FIRST, "&Volgende eerste" }, { 0, nullptr },
                { ID_SEARCH_INTERRUPT, "&Onderbreek" } } },
        { "&Oplossingen",
            { { ID_SOLUTIONS_SHOW_BW, "&Toon oplossingen zwart-wit" },
                { ID_SOLUTIONS_SHOW_COLOUR, "Toon oplossingen in kleur" }, { 0, nullptr },
                { ID_SOLUTIONS_FIRST, "&Eerste oplossing\tHome" },
                { ID_SOLUTIONS_NEXT, "&Volgende oplossing\tGrijze +" },
                { ID_SOLUTIONS_PREVIOUS, "Vo&rige oplossing\tGrijze -" },
                { ID_SOLUTIONS_LAST, "&Laatste oplossing\tEnd" },
                { ID_SOLUTIONS_GOTO, "&Ga naar oplossing...\tCtrl+G" }, { 0, nullptr },
                { ID_SOLUTIONS_SAVE_PICTURE, "Oplossing &opslaan als afbeelding..." },
                { ID_SOLUTIONS_ALL_TO_PDF, "Alle oplossingen naar &PDF..." }, { 0, nullptr },
                { ID_SOLUTIONS_DONE, "&Klaar met oplossingen\tEsc" } } },
        { "&Hulp",
            { { ID_HELP_FINDER, "&Hulponderwerpen" }, { 0, nullptr },
                { ID_APP_ABOUT, "&Over korvalune..." } } },
    };
    return menus;
}

// Picks the context menu by mode. The menus are static, so the pointer stays valid and the caller
// must not delete it.
const MenuInfo* ContextMenuFor(std::int32_t mode)
{
    // Every command here has a rule that requires editing. The entries carry their own texts
    // because some differ from the menu bar: ID_FIELD_DATA reads "Veld specificeren" here and
    // "Veldgegevens..." there.
    static const MenuInfo editing { "132",
        { { ID_FIELD_DATA, "&Veld specificeren" }, { ID_FIELD_CLEAR, "Veld &schoonmaken" },
            { 0, nullptr }, { ID_PIECES_OPEN, "&Open korvalunebestand..." },
            { ID_PIECES_SHOW, "Toon korvalune" }, { 0, nullptr }, { ID_SEARCH_GO, "&Ga zoeken" },
            { ID_SEARCH_SPECIAL, "&Zoeken speciaal" }, { 0, nullptr },
            { ID_SOLUTIONS_SHOW_BW, "&Toon oplossingen" },
            { ID_SOLUTIONS_SHOW_COLOUR, "Toon oplossingen in &kleur" }, { 0, nullptr },
            { ID_FILE_MRU_FILE1, "mru" } } };
    // Both commands work only during a search, and without a piece file the second is disabled
    // even then.
    static const MenuInfo searching { "102",
        { { ID_SEARCH_NEXT_FIRST, "&Volgende eerste" }, { 0, nullptr },
            { ID_SEARCH_INTERRUPT, "Onder&breek" } } };
    // A selection from the "Oplossingen" menu: moving through the solutions and leaving them.
    // Saving a picture and writing a PDF are in the menu bar only.
    static const MenuInfo showing { "133",
        { { ID_SOLUTIONS_FIRST, "Eerste oplossing\tHome" },
            { ID_SOLUTIONS_NEXT, "Volgende oplossing\tGrijze +" },
            { ID_SOLUTIONS_PREVIOUS, "Vorige oplossing\tGrijze -" },
            { ID_SOLUTIONS_LAST, "Laatste oplossing\tEnd" },
            { ID_SOLUTIONS_GOTO, "Ga naar oplossing...\tCtrl+G" },
            { ID_SOLUTIONS_DONE, "Klaar met oplossingen\tEsc" } } };
    switch (mode) {
    case kv::ModeEditing:
        return &editing;
    case kv::ModeSearching:
        return &searching;
    case kv::ModeShowingSolutions:
        return &showing;
    default:
        // A mode without a context menu gives null, which the caller must check before using the
        // result.
        return nullptr;
    }
}

// The toolbar from left to right, with 0 marking a gap between groups. The ten commands listed are
// exactly those with a nonzero number in front of their rule in the command table, and they follow
// the order of those numbers, 1 to 10. Keep the two in step when adding a button.
const std::vector<int>& ToolbarLayout()
{
    static const std::vector<int> layout { ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, 0,
        ID_FILE_PRINT, 0, ID_APP_ABOUT, 0, ID_FILL_GREY, ID_FILL_RED, ID_FILL_GREEN, ID_FILL_BLUE,
        ID_FILL_YELLOW };
    return layout;
}
