#pragma once

// The command line: an option starts with '-' or '/' (case does not matter), the first other
// argument is the file name, and after /pt the next three are the printer, its driver and its
// port. Since absolute paths start with '/' on this platform, '/' makes an option only of the
// words the program knows (p, pt, dde, Unregister, Unregserver, Embedding, Automation); any other
// such argument is a file name.

#include <QString>
#include <QStringList>

struct CommandLineInfo
{
    enum ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppUnregister };
    ShellCommand shellCommand = FileNew;
    QString fileName;
    QString printerName;
    QString driverName;
    QString portName;
};

// `arguments` without the program's own name.
CommandLineInfo ParseCommandLine(const QStringList& arguments);
