/*
 * Reads the arguments in one pass that only collects options and names, and picks the command
 * afterwards, so the last option given does not simply win.
 */
#include "command_line.h"

CommandLineInfo ParseCommandLine(const QStringList& arguments)
{
    CommandLineInfo info;
    bool print = false;
    bool printTo = false;
    bool dde = false;
    bool unregister = false;
    int printToParameters = 0;
    for (const QString& argument : arguments) {
        const QString name = argument.mid(1);
        const auto is = [&name](const char* option) {
            return name.compare(QLatin1String(option), Qt::CaseInsensitive) == 0;
        };
        const bool known = is("p") || is("pt") || is("dde") || is("Unregister") || is("Unregserver")
            || is("Embedding") || is("Automation");
        // Paths start with '/' here, so '/' introduces only the options the program knows;
        // '-' introduces any option, and one it does not know is passed over.
        const bool option = argument.size() > 1
            && (argument.startsWith(QLatin1Char('-'))
                || (argument.startsWith(QLatin1Char('/')) && known));
        // Embedding and Automation are recognised but set nothing; being options, they are kept
        // from becoming the file name.
        if (option) {
            if (is("p"))
                print = true;
            else if (is("pt"))
                printTo = true;
            else if (is("dde"))
                dde = true;
            else if (is("Unregister") || is("Unregserver"))
                unregister = true;
            continue;
        }
        // "/pt a b c d" gives file a, printer b, driver c and port d. The /pt must come before b,
        // since further names are dropped until it has been seen, as is anything after the port.
        if (info.fileName.isEmpty()) {
            info.fileName = argument;
        } else if (printTo && printToParameters < 3) {
            QString* targets[3] = { &info.printerName, &info.driverName, &info.portName };
            *targets[printToParameters++] = argument;
        }
    }
    // Tested in order of precedence: unregistering beats DDE, which beats printing. Printing needs
    // a file name, so "-p" alone leaves the command at FileNew.
    if (unregister)
        info.shellCommand = CommandLineInfo::AppUnregister;
    else if (dde)
        info.shellCommand = CommandLineInfo::FileDDE;
    else if (printTo && !info.fileName.isEmpty())
        info.shellCommand = CommandLineInfo::FilePrintTo;
    else if (print && !info.fileName.isEmpty())
        info.shellCommand = CommandLineInfo::FilePrint;
    else if (!info.fileName.isEmpty())
        info.shellCommand = CommandLineInfo::FileOpen;
    return info;
}
