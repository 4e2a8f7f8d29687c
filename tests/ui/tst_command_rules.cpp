// The enabling and check rules of every command, in every program mode and state.

#include "core/field/app_state.h"
#include "ui/shell/command_table.h"

#include <QtTest>

namespace {

// The rules as the command tables state them, written out independently of the code.
enum class Rule {
    // Holds whatever the mode, the piece file and the counts are.
    Always,
    Editing,
    EditingWithPieces,
    EditingOrShowing,
    // The With variants put a second condition on top of the mode: here at least one solution, for
    // the others a piece file or a recent file.
    EditingWithSolutions,
    Searching,
    SearchingWithPieces,
    Showing,
    EditingWithRecentFiles,
};

// One row pairs a command id with the single rule that decides whether it is enabled; check marks
// are tested separately.
struct Expected
{
    int id;
    Rule rule;
};

// The data function below crosses these rows with 32 contexts, so one row added here gives 32 more
// test rows. Each id must be known to FindCommand, because the row name is read through the
// pointer it returns. The recent file commands are sampled at offsets 0 and 9 from
// ID_FILE_MRU_FILE1.
const Expected kExpected[] = {
    { ID_FIELD_DATA, Rule::Editing },
    { ID_FIELD_CLEAR, Rule::Editing },
    { ID_FIELD_TO_CLIPBOARD, Rule::EditingOrShowing },
    { ID_VIEW_BACKGROUND, Rule::Always },
    { ID_FILL_GREY, Rule::Always },
    { ID_FILL_RED, Rule::Always },
    { ID_FILL_GREEN, Rule::Always },
    { ID_FILL_BLUE, Rule::Always },
    { ID_FILL_YELLOW, Rule::Always },
    { ID_VIEW_SOUND, Rule::Always },
    { ID_PIECES_OPEN, Rule::Editing },
    { ID_PIECES_SHOW, Rule::EditingWithPieces },
    { ID_SEARCH_GO, Rule::EditingWithPieces },
    { ID_SEARCH_SPECIAL, Rule::EditingWithPieces },
    { ID_SEARCH_UNIQUE, Rule::Editing },
    { ID_SEARCH_NEXT_FIRST, Rule::Searching },
    { ID_SEARCH_INTERRUPT, Rule::SearchingWithPieces },
    { ID_SOLUTIONS_SHOW_BW, Rule::EditingWithSolutions },
    { ID_SOLUTIONS_SHOW_COLOUR, Rule::EditingWithSolutions },
    { ID_SOLUTIONS_FIRST, Rule::Showing },
    { ID_SOLUTIONS_NEXT, Rule::Showing },
    { ID_SOLUTIONS_PREVIOUS, Rule::Showing },
    { ID_SOLUTIONS_LAST, Rule::Showing },
    { ID_SOLUTIONS_GOTO, Rule::Showing },
    { ID_SOLUTIONS_SAVE_PICTURE, Rule::Showing },
    { ID_SOLUTIONS_ALL_TO_PDF, Rule::Showing },
    { ID_SOLUTIONS_DONE, Rule::Showing },
    { ID_FILE_NEW, Rule::Editing },
    { ID_FILE_OPEN, Rule::Editing },
    { ID_FILE_SAVE, Rule::Editing },
    { ID_FILE_SAVE_AS, Rule::Editing },
    { ID_FILE_PRINT, Rule::Always },
    { ID_FILE_PRINT_PREVIEW, Rule::Always },
    { ID_FILE_PRINT_SETUP, Rule::Always },
    { ID_FILE_MRU_FILE1, Rule::EditingWithRecentFiles },
    { ID_FILE_MRU_FILE1 + 9, Rule::EditingWithRecentFiles },
    { ID_APP_EXIT, Rule::Always },
    { ID_VIEW_TOOLBAR, Rule::Always },
    { ID_VIEW_STATUS_BAR, Rule::Always },
    { ID_HELP_FINDER, Rule::Always },
    { ID_APP_ABOUT, Rule::Always },
    { ID_HELP, Rule::Always },
};

// Works out the expected answer from the context alone, without calling the command table, so a
// mistake in the table cannot repeat itself in the expectation. While interrupting, only
// Rule::Always gives true. Example: EditingWithSolutions with solutionCount 5 is true in
// ModeEditing and false in ModeSearching.
bool ExpectedEnabled(Rule rule, const CommandContext& c)
{
    const bool editing = c.mode == kv::ModeEditing;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a rule added to the enum but not here.
    switch (rule) {
    case Rule::Always:
        return true;
    case Rule::Editing:
        return editing;
    case Rule::EditingWithPieces:
        return editing && c.pieceFileSet;
    case Rule::EditingOrShowing:
        return editing || c.mode == kv::ModeShowingSolutions;
    case Rule::EditingWithSolutions:
        return editing && c.solutionCount > 0;
    case Rule::Searching:
        return c.mode == kv::ModeSearching;
    case Rule::SearchingWithPieces:
        return c.mode == kv::ModeSearching && c.pieceFileSet;
    case Rule::Showing:
        return c.mode == kv::ModeShowingSolutions;
    case Rule::EditingWithRecentFiles:
        return editing && c.recentFileCount > 0;
    }
    // Reached only for a value that is none of the enumerators; the command then counts as
    // disabled.
    return false;
}

// The result becomes part of the test row names, so each mode needs its own text to keep the rows
// apart. ModeShowingSolutions has no case of its own and takes the default, as would an unknown
// value.
const char* ModeName(int mode)
{
    switch (mode) {
    case kv::ModeEditing:
        return "editing";
    case kv::ModeSearching:
        return "searching";
    case kv::ModeInterrupting:
        return "interrupting";
    default:
        return "showing";
    }
}

} // namespace

// Lets a CommandContext be stored in a test data column. The macro has to stand at global scope,
// hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(CommandContext)

class TestCommandRules : public QObject
{
    Q_OBJECT

private slots:
    void enablingFollowsModeAndState_data();
    void enablingFollowsModeAndState();
    void checkMarksFollowTheirFlags_data();
    void checkMarksFollowTheirFlags();
    void everyCommandHasARuleAndAHandler();
    void unknownCommandIsDisabled();
    void uniqueSolutionsIsCheckableInEditingOnly();
};

// Builds the full product of 4 modes, piece file or not, 0 or 5 solutions and 0 or 3 recent files.
// That is 4 x 2 x 2 x 2 = 32 contexts, each combined with every row of kExpected.
void TestCommandRules::enablingFollowsModeAndState_data()
{
    QTest::addColumn<CommandContext>("context");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("enabled");
    for (const int mode :
        { kv::ModeEditing, kv::ModeSearching, kv::ModeInterrupting, kv::ModeShowingSolutions }) {
        for (const bool pieces : { false, true }) {
            for (const int solutions : { 0, 5 }) {
                for (const int recent : { 0, 3 }) {
                    // Only the four fields that the rules read are set; the rest keep their
                    // initial values.
                    CommandContext context;
                    context.mode = mode;
                    context.pieceFileSet = pieces;
                    context.solutionCount = solutions;
                    context.recentFileCount = recent;
                    for (const Expected& expected : kExpected) {
                        // The name spells out the whole context, so a failing row can be
                        // understood without a debugger. The "(10)" suffix keeps the two recent
                        // file rows apart even if both ids lead to the same name.
                        const QByteArray name = QByteArray(ModeName(mode))
                            + (pieces ? " pieces" : " no-pieces")
                            + " solutions=" + QByteArray::number(solutions) + " recent="
                            + QByteArray::number(recent) + " " + FindCommand(expected.id)->name
                            + (expected.id == ID_FILE_MRU_FILE1 + 9 ? "(10)" : "");
                        // Values must be streamed in the order in which the columns were added,
                        // and with the same types.
                        QTest::newRow(name.constData())
                            << context << expected.id << ExpectedEnabled(expected.rule, context);
                    }
                }
            }
        }
    }
}

// Runs once for each row. The names and types given to QFETCH must match the columns of the data
// function.
void TestCommandRules::enablingFollowsModeAndState()
{
    QFETCH(CommandContext, context);
    QFETCH(int, id);
    QFETCH(bool, enabled);
    QCOMPARE(EvaluateCommand(id, context).enabled, enabled);
}

// Five fill commands against five current fills give 25 rows, of which the 5 with equal indexes
// expect a check mark. Sound, toolbar and status bar each add one row with the flag on and one
// with it off.
void TestCommandRules::checkMarksFollowTheirFlags_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("fill");
    QTest::addColumn<int>("beep");
    QTest::addColumn<bool>("toolbar");
    QTest::addColumn<bool>("statusBar");
    QTest::addColumn<bool>("checked");
    // The position in this array is the fill index that each command stands for, so the order
    // matters: ID_FILL_GREEN is at 2 and is checked when fillColourIndex is 2.
    const int fills[] = { ID_FILL_GREY, ID_FILL_RED, ID_FILL_GREEN, ID_FILL_BLUE, ID_FILL_YELLOW };
    for (int command = 0; command < 5; ++command) {
        for (int current = 0; current < 5; ++current) {
            QTest::addRow("fill %d with %d current", command, current)
                << fills[command] << current << 1 << true << true << (command == current);
        }
    }
    // The casts give the exact type of the int column, which the test data checks when a value is
    // streamed.
    QTest::newRow("sound on") << int(ID_VIEW_SOUND) << 0 << 1 << true << true << true;
    QTest::newRow("sound off") << int(ID_VIEW_SOUND) << 0 << 0 << true << true << false;
    QTest::newRow("toolbar shown") << int(ID_VIEW_TOOLBAR) << 0 << 1 << true << true << true;
    QTest::newRow("toolbar hidden") << int(ID_VIEW_TOOLBAR) << 0 << 1 << false << true << false;
    QTest::newRow("status bar shown") << int(ID_VIEW_STATUS_BAR) << 0 << 1 << true << true << true;
    QTest::newRow("status bar hidden")
        << int(ID_VIEW_STATUS_BAR) << 0 << 1 << true << false << false;
}

void TestCommandRules::checkMarksFollowTheirFlags()
{
    QFETCH(int, id);
    QFETCH(int, fill);
    QFETCH(int, beep);
    QFETCH(bool, toolbar);
    QFETCH(bool, statusBar);
    QFETCH(bool, checked);
    // Checks are the same in every mode, and these commands stay enabled throughout.
    for (const int mode :
        { kv::ModeEditing, kv::ModeSearching, kv::ModeInterrupting, kv::ModeShowingSolutions }) {
        // A new context for each mode, so nothing carries over from the previous pass.
        CommandContext context;
        context.mode = mode;
        context.fillColourIndex = fill;
        context.beepOnSolution = beep;
        context.toolbarVisible = toolbar;
        context.statusBarVisible = statusBar;
        const CommandState state = EvaluateCommand(id, context);
        QVERIFY(state.enabled);
        QVERIFY(state.checkable);
        QCOMPARE(state.checked, checked);
    }
}

// Walks the table first, then the menus, so that neither a table entry without functions nor a
// menu item without a table entry gets through.
void TestCommandRules::everyCommandHasARuleAndAHandler()
{
    for (const CommandInfo& info : CommandTable()) {
        // The second argument is printed on failure and names the offending command.
        QVERIFY2(info.rule != nullptr, info.name);
        QVERIFY2(info.handler != nullptr, info.name);
    }
    for (const MenuInfo& menu : MainMenu()) {
        for (const MenuItem& item : menu.items) {
            // Items with id 0 stand for no command and are not looked up.
            if (item.id != 0)
                QVERIFY2(FindCommand(item.id), item.text);
        }
    }
    // ModeInterrupting is left out because its context menu is null and the loop dereferences the
    // result; the last check of this test covers that mode.
    for (const int mode : { kv::ModeEditing, kv::ModeSearching, kv::ModeShowingSolutions }) {
        for (const MenuItem& item : ContextMenuFor(mode)->items) {
            if (item.id != 0)
                QVERIFY2(FindCommand(item.id), item.text);
        }
    }
    QVERIFY(ContextMenuFor(kv::ModeInterrupting) == nullptr);
}

void TestCommandRules::unknownCommandIsDisabled()
{
    // An id that is not in the table must give a disabled state instead of failing the lookup. The
    // default context is enough, as no rule is involved.
    QVERIFY(!EvaluateCommand(12345, CommandContext {}).enabled);
}

// Being checked and being enabled are independent here: while searching, the command is disabled
// but still shows the mark that uniqueSolutions asks for.
void TestCommandRules::uniqueSolutionsIsCheckableInEditingOnly()
{
    for (const bool on : { false, true }) {
        for (const int mode : { kv::ModeEditing, kv::ModeSearching, kv::ModeInterrupting,
                 kv::ModeShowingSolutions }) {
            CommandContext context;
            context.mode = mode;
            context.uniqueSolutions = on;
            const CommandState state = EvaluateCommand(ID_SEARCH_UNIQUE, context);
            QCOMPARE(state.enabled, mode == kv::ModeEditing);
            QVERIFY(state.checkable);
            QCOMPARE(state.checked, on);
        }
    }
    // The ampersand marks the letter that becomes the keyboard mnemonic, so it is part of the
    // expected text.
    QCOMPARE(QString::fromUtf8(FindCommand(ID_SEARCH_UNIQUE)->menuText),
        QStringLiteral("Alleen &unieke oplossingen"));
}

// Runs without creating an application object, so tests added here must not create widgets.
QTEST_APPLESS_MAIN(TestCommandRules)
#include "tst_command_rules.moc"
