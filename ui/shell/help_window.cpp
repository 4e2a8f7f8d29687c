#include "help_window.h"

#include "ui/view/message_boxes.h"

#include <QAction>
#include <QFile>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace {
QString gHelpRoot = QStringLiteral(":/help/");

QUrl PageUrl(const QString& path)
{
    if (path.startsWith(QLatin1Char(':')))
        return QUrl(QStringLiteral("qrc") + path);
    return QUrl::fromLocalFile(path);
}
} // namespace

HelpWindow::HelpWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Korvalune - Hulp"));
    resize(640, 560);
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    auto* contents = new QPushButton(QStringLiteral("&Inhoud"), this);
    auto* back = new QPushButton(QStringLiteral("&Terug"), this);
    auto* forward = new QPushButton(QStringLiteral("&Vooruit"), this);
    buttons->addWidget(contents);
    buttons->addWidget(back);
    buttons->addWidget(forward);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    browser_ = new QTextBrowser(this);
    browser_->setOpenExternalLinks(false);
    layout->addWidget(browser_, 1);
    connect(contents, &QPushButton::clicked, this,
        [this] { ShowPage(QString::fromLatin1(kContentsPage)); });
    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
    back->setEnabled(false);
    forward->setEnabled(false);

    // Closed from the keyboard as a dialog is: Escape, and the platform's close key (Ctrl+W).
    auto* closeAction = new QAction(this);
    QList<QKeySequence> keys { QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W) };
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close)) {
        if (!keys.contains(key))
            keys << key;
    }
    closeAction->setShortcuts(keys);
    closeAction->setShortcutContext(Qt::WindowShortcut);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);
}

QString HelpWindow::HelpRoot()
{
    return gHelpRoot;
}

void HelpWindow::SetHelpRoot(const QString& root)
{
    gHelpRoot = root;
}

bool HelpWindow::ShowPage(const QString& page)
{
    const QString path = gHelpRoot + page;
    if (!QFile::exists(path)) {
        ShowProgramMessage(parentWidget() ? parentWidget()->window() : nullptr,
            QStringLiteral("Hulpbestand %1 is er niet").arg(path).toLocal8Bit().toStdString(),
            "Oei", kv::MessageIcon::Exclamation);
        return false;
    }
    browser_->setSource(PageUrl(path));
    show();
    raise();
    activateWindow();
    return true;
}
