#include "file_saving.h"

#include <QSaveFile>

#include <cerrno>
#include <unistd.h>

namespace {

QFileDevice::FileError ErrorOf(const QSaveFile& file)
{
    return file.error() != QFileDevice::NoError ? file.error() : QFileDevice::WriteError;
}

} // namespace

QFileDevice::FileError SaveWholeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // Unbuffered: every write reaches the temporary file at once and its result is seen here.
    // A buffered QSaveFile flushes only inside commit(), which then ignores a failed flush and
    // renames the short file over the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return ErrorOf(file);
    // A write that stops short is repeated for the rest, so that the error behind it (a full
    // disk, a file size limit) is reported by the write that fails outright.
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) {
            const QFileDevice::FileError error = ErrorOf(file);
            file.cancelWriting();
            return error;
        }
        written += n;
    }
    // Some file systems (network file systems, quotas) report a failed write only when the data
    // goes to the disk: commit() syncs too, but does not look at the result.
    if (::fsync(file.handle()) != 0) {
        const bool full = errno == ENOSPC || errno == EDQUOT;
        file.cancelWriting();
        return full ? QFileDevice::ResourceError : QFileDevice::WriteError;
    }
    if (!file.commit())
        return ErrorOf(file);
    return QFileDevice::NoError;
}
