#include "recent_files.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
const QString kSection = QStringLiteral("Recent File List");

QString EntryKey(int index)
{
    return QStringLiteral("File%1").arg(index + 1);
}

QString Canonical(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}
} // namespace

void RecentFileList::Load()
{
    entries_.clear();
    QSettings settings;
    settings.beginGroup(kSection);
    for (int i = 0; i < kSize; ++i) {
        const QString path = settings.value(EntryKey(i)).toString();
        if (!path.isEmpty())
            entries_ << path;
    }
}

void RecentFileList::Save() const
{
    QSettings settings;
    settings.beginGroup(kSection);
    for (int i = 0; i < kSize; ++i) {
        if (i < Count())
            settings.setValue(EntryKey(i), entries_.at(i));
        else
            settings.remove(EntryKey(i));
    }
}

void RecentFileList::Add(const QString& path)
{
    const QString full = Canonical(path);
    entries_.removeAll(full);
    entries_.prepend(full);
    while (Count() > kSize)
        entries_.removeLast();
}

void RecentFileList::Remove(int index)
{
    if (index >= 0 && index < Count())
        entries_.removeAt(index);
}

QString RecentFileList::DisplayName(const QString& path, const QString& currentDirectory)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(currentDirectory))
        return name;
    const QString full = QDir::toNativeSeparators(info.absoluteFilePath());
    if (full.size() <= kMaxDisplayLength)
        return full;

    // Keep the root (or the first component of a relative path), then as many of the last
    // directories as fit.
    const QChar separator = QDir::separator();
    QStringList parts = full.split(separator);
    const QString fileName = parts.takeLast();
    QString head;
    int next = 0;
    if (!parts.isEmpty()) {
        head = parts.at(0) + separator; // "/" for an absolute path
        next = 1;
    }
    const QString ellipsis = QStringLiteral("...") + separator;
    QString tail = fileName;
    for (qsizetype i = parts.size() - 1; i >= next; --i) {
        const QString longer = parts.at(i) + separator + tail;
        if (head.size() + ellipsis.size() + longer.size() > kMaxDisplayLength)
            break;
        tail = longer;
    }
    const QString shortened = head + ellipsis + tail;
    if (shortened.size() <= kMaxDisplayLength)
        return shortened;
    return fileName;
}

QString RecentFileList::MenuText(int index, const QString& displayName)
{
    QString escaped = displayName;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    const int number = index + 1;
    const QString label = number < 10 ? QStringLiteral("&%1").arg(number) : QStringLiteral("1&0");
    return label + QLatin1Char(' ') + escaped;
}
