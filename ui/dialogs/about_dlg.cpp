#include "about_dlg.h"

#include "dialog_data.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {
constexpr int kIconPixels = 32;
}

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Korvalune"));
    setFixedSize(DialogUnitSize(235, 55));

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setGeometry(DialogUnitRect(178, 7, 50, 14));
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("programIcon"));
    icon->setPixmap(qApp->windowIcon().pixmap(kIconPixels, kIconPixels));
    icon->setGeometry(
        QRect(DialogUnitRect(11, 17, 0, 0).topLeft(), QSize(kIconPixels, kIconPixels)));

    auto* text = new QLabel(QStringLiteral("Korvalune Version 1.1a"), this);
    text->setGeometry(DialogUnitRect(40, 10, 119, 8));
}

void ShowAboutBox(QWidget* parent)
{
    CAboutDlg dialog(parent);
    dialog.exec();
}
