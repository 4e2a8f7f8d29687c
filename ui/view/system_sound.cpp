#include "system_sound.h"

#include <QApplication>

namespace {
int gBeeps = 0;
}

void SystemBeep()
{
    ++gBeeps;
    QApplication::beep();
}

int SystemBeepCount()
{
    return gBeeps;
}
