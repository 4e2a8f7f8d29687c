#pragma once

// Files the window writes whole (the field file, the desktop association files) are replaced in
// one step: the new contents go into a temporary file beside the old one, and only once every
// byte of it is written and on the disk does it take the old file's place. A full disk, a quota
// or an I/O error therefore never leaves a short or empty file where a good one was.

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Replaces the file at `path` by `bytes`. Returns QFileDevice::NoError on success; otherwise
// the error that stopped it (ResourceError for a full disk or quota, PermissionsError when the
// file or its directory may not be written), and the file at `path` is exactly as it was.
QFileDevice::FileError SaveWholeFile(const QString& path, const QByteArray& bytes);
