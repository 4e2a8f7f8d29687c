// The About dialog: title, program icon, version text and its default OK button.

#include "tst_window_support.h"
#include "ui/dialogs/about_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class TestAboutDlg : public kvtest::WindowTest
{
    Q_OBJECT

private slots:
    void showsTheProgramIconAndTheVersion();
    void aboutBoxRunsModallyUntilOk();
};

void TestAboutDlg::showsTheProgramIconAndTheVersion()
{
    QPixmap icon(32, 32);
    icon.fill(Qt::cyan);
    QApplication::setWindowIcon(QIcon(icon));
    CAboutDlg dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("About Korvalune"));
    QVERIFY(dialog.OkButton()->isDefault());
    QCOMPARE(dialog.OkButton()->text(), QStringLiteral("OK"));
    QStringList texts;
    QLabel* iconLabel = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            texts << label->text();
        if (!label->pixmap().isNull())
            iconLabel = label;
    }
    QCOMPARE(texts, QStringList { "Korvalune Version 1.1a" });
    QVERIFY(iconLabel);
    QCOMPARE(iconLabel->pixmap().toImage().pixelColor(16, 16), QColor(Qt::cyan));
    // The icon stands left of the text, the OK button right of it.
    QVERIFY(iconLabel->geometry().right() < dialog.OkButton()->geometry().left());
}

void TestAboutDlg::aboutBoxRunsModallyUntilOk()
{
    QString seenTitle;
    bool closedByOk = false;
    int polls = 0;
    auto* poll = new QTimer(qApp);
    connect(poll, &QTimer::timeout, qApp, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* about = qobject_cast<CAboutDlg*>(modal)) {
            poll->stop();
            seenTitle = about->windowTitle();
            QTest::keyClick(about, Qt::Key_Return); // the default button
            closedByOk = !about->isVisible() && about->result() == QDialog::Accepted;
            if (about->isVisible())
                about->reject(); // never hang
        } else if (++polls > 500 && modal) {
            modal->close(); // never hang
        }
    });
    poll->start(10);
    ShowAboutBox(nullptr);
    poll->stop();
    poll->deleteLater();
    QCOMPARE(seenTitle, QStringLiteral("About Korvalune"));
    QVERIFY(closedByOk);
}

QTEST_MAIN(TestAboutDlg)

#include "tst_about_dlg.moc"
