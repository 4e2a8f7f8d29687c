#pragma once

// "About Korvalune": the program's icon, its version text and an OK button.

#include <QDialog>

class QPushButton;

class CAboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QPushButton* OkButton() const { return m_ok; }

private:
    QPushButton* m_ok = nullptr;
};

// Shows the About dialog modally; returns when it is closed by OK, Escape or its close box.
void ShowAboutBox(QWidget* parent);
