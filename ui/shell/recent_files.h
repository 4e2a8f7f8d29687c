#pragma once

// The recent-file list: the full paths of the ten field files opened or saved last, newest
// first, kept in the settings under "Recent File List" as File1..File10.

#include <QString>
#include <QStringList>

class RecentFileList
{
public:
    static constexpr int kSize = 10;
    static constexpr int kMaxDisplayLength = 30;

    // Reads the list from the settings.
    void Load();
    // Writes the list to the settings (entries beyond the list are removed).
    void Save() const;

    // Puts `path` first; an entry for the same file moves up instead of appearing twice.
    void Add(const QString& path);
    void Remove(int index);

    const QStringList& Entries() const { return entries_; }
    int Count() const { return static_cast<int>(entries_.size()); }

    // The name a menu shows for an entry: the bare file name for a file in `currentDirectory`,
    // otherwise the path shortened to at most 30 characters by putting "..." for the
    // directories after the root (the file name itself is always kept whole).
    static QString DisplayName(const QString& path, const QString& currentDirectory);
    // "&1 name" .. "1&0 name", with ampersands of the name doubled.
    static QString MenuText(int index, const QString& displayName);

private:
    QStringList entries_;
};
