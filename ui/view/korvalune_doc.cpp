#include "korvalune_doc.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <string>

CKorvaluneDoc::CKorvaluneDoc()
{
    kv::FieldDefaults(FieldRecord);
}

bool CKorvaluneDoc::OnNewDocument()
{
    kv::FieldDefaults(FieldRecord);
    pathName_.clear();
    modified_ = false;
    return true;
}

bool CKorvaluneDoc::OnOpenDocument(const QString& path, QString& error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        error = QStringLiteral("%1 was not found.").arg(path);
        return false;
    }
    if (info.isDir() || !info.isReadable()) {
        error = QStringLiteral("Access to %1 was denied.").arg(path);
        return false;
    }
    std::string readError;
    if (!kv::ReadFieldFile(QFile::encodeName(path).toStdString(), FieldRecord, readError)) {
        error = QStringLiteral("An unexpected error occurred while reading %1.").arg(path);
        return false;
    }
    pathName_ = path;
    modified_ = false;
    return true;
}

bool CKorvaluneDoc::OnSaveDocument(const QString& path, QString& error)
{
    const auto bytes = kv::EncodeFieldRecord(FieldRecord);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.error() == QFileDevice::PermissionsError
            ? QStringLiteral("Access to %1 was denied.").arg(path)
            : QStringLiteral("An unexpected error occurred while writing %1.").arg(path);
        return false;
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size || !file.commit()) {
        error = file.error() == QFileDevice::ResourceError
            ? QStringLiteral("The disk is full.")
            : QStringLiteral("An unexpected error occurred while writing %1.").arg(path);
        file.cancelWriting();
        return false;
    }
    pathName_ = path;
    modified_ = false;
    return true;
}

QString CKorvaluneDoc::Title() const
{
    if (pathName_.isEmpty())
        return QStringLiteral("Untitled");
    return QFileInfo(pathName_).fileName();
}
