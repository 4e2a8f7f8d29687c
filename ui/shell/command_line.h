#pragma once

// The command line, parsed as the framework does: an argument that starts with '-' or '/' is an
// option (case does not matter), the first other argument is the file name, and after /pt the
// next three are the printer, its driver and its port.

#include <QString>
#include <QStringList>

struct CommandLineInfo {
    enum ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppUnregister };
    ShellCommand shellCommand = FileNew;
    QString fileName;
    QString printerName;
    QString driverName;
    QString portName;
};

// `arguments` without the program's own name.
CommandLineInfo ParseCommandLine(const QStringList& arguments);
