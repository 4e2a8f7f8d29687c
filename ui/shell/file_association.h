#pragma once

// The field-file type on a freedesktop desktop: a desktop entry that opens field files with this
// program, the MIME type application/x-korvalune-field for *.kvf, and the program and field-file
// icons, all in the user's data directory ($XDG_DATA_HOME, else ~/.local/share). The program
// writes them at every start; `cmake --install` puts the same files in the system directories.

#include <QString>
#include <QStringList>

// The user's data directory.
QString UserDataHome();

// The files the association consists of, below UserDataHome().
QStringList AssociationFiles();

// Quotes one argument for the Exec key of a desktop entry.
QString DesktopExecArgument(const QString& argument);

// The desktop entry for the program at `programPath`.
QString DesktopEntryText(const QString& programPath);

// Writes the desktop entry, the MIME type and the icons for the user, and refreshes the user's
// MIME database when the type was new or changed. Failures are silent; returns true when every
// file is in place.
bool RegisterFileType(const QString& programPath);

// Removes the association files. True when none of them is left.
bool UnregisterFileType();

// Removes every setting of the program, and its settings file. True when nothing is left.
bool RemoveSettings();
