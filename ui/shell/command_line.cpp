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
        const bool option = argument.size() > 1
            && (argument.startsWith(QLatin1Char('-')) || argument.startsWith(QLatin1Char('/')));
        if (option) {
            const QString name = argument.mid(1);
            if (name.compare(QStringLiteral("p"), Qt::CaseInsensitive) == 0)
                print = true;
            else if (name.compare(QStringLiteral("pt"), Qt::CaseInsensitive) == 0)
                printTo = true;
            else if (name.compare(QStringLiteral("dde"), Qt::CaseInsensitive) == 0)
                dde = true;
            else if (name.compare(QStringLiteral("Unregister"), Qt::CaseInsensitive) == 0
                || name.compare(QStringLiteral("Unregserver"), Qt::CaseInsensitive) == 0)
                unregister = true;
            continue;
        }
        if (info.fileName.isEmpty()) {
            info.fileName = argument;
        } else if (printTo && printToParameters < 3) {
            QString* targets[3] = { &info.printerName, &info.driverName, &info.portName };
            *targets[printToParameters++] = argument;
        }
    }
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
