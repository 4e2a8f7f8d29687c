#pragma once

// The application: its identity (the settings live under "Quenrik Korvalune" / "Korvalune"),
// the field-file association, the command line, and the one main frame with its document and
// view.

#include "command_line.h"

#include <QObject>
#include <QStringList>

#include <memory>

class CMainFrame;
class QPrinter;

class CKorvaluneApp : public QObject
{
    Q_OBJECT

public:
    CKorvaluneApp();
    ~CKorvaluneApp() override;

    // Organisation and application names, the compiled-in resources and the program's icon.
    // Safe to call more than once.
    static void ConfigureApplication();

    // The start-up. Returns true when the program goes on to its event loop with the main
    // window shown; false when it ends at once, with `exitCode` to end with.
    bool InitInstance(const QStringList& arguments, int& exitCode);

    CMainFrame* MainFrame() const { return frame_.get(); }

    static constexpr const char* kUnregistered
        = "System registry entries have been removed and the INI file (if any) was deleted.";
    static constexpr const char* kNotUnregistered
        = "Not all of the system registry entries (or INI file) were removed.";

private:
    // /p and /pt: prints the open field on one page and tells whether that worked.
    bool PrintFromCommandLine(const CommandLineInfo& info);

    std::unique_ptr<CMainFrame> frame_;
};
