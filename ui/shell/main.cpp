#include "korvalune_app.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    CKorvaluneApp app;
    int exitCode = 0;
    if (!app.InitInstance(QCoreApplication::arguments().mid(1), exitCode))
        return exitCode;
    return QApplication::exec();
}
