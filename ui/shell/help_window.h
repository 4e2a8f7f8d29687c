#pragma once

// The program's own help: Dutch pages compiled into the program, shown in a small window with a
// contents button and the browser's back and forward steps. F1 and the view's help request open
// the first page, "&Hulponderwerpen" the contents. Escape and Ctrl+W close it.

#include <QString>
#include <QWidget>

class QTextBrowser;

class HelpWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char* kFirstPage = "index.html";
    static constexpr const char* kContentsPage = "contents.html";

    explicit HelpWindow(QWidget* parent = nullptr);

    // Where the pages are: ":/help/" by default (a directory path ending in '/').
    static QString HelpRoot();
    static void SetHelpRoot(const QString& root);

    // Shows `page` and brings the window to the front. When the page is missing, shows
    // "Hulpbestand %s is er niet" and returns false without showing the window.
    bool ShowPage(const QString& page);

    QTextBrowser* Browser() const { return browser_; }

private:
    QTextBrowser* browser_ = nullptr;
};
