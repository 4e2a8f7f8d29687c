#include "system_sound.h"

#include <QApplication>
#include <QElapsedTimer>

namespace {
int gBeeps = 0;
// A search that beeps at every solution asks for thousands of sounds a second; the system's
// sound lasts longer than that, so one is started at most this often (each request still
// counts).
constexpr qint64 kBeepIntervalMs = 20;
QElapsedTimer gLastRing;
} // namespace

void SystemBeep()
{
    ++gBeeps;
    if (gLastRing.isValid() && gLastRing.elapsed() < kBeepIntervalMs)
        return;
    gLastRing.start();
    QApplication::beep();
}

int SystemBeepCount()
{
    return gBeeps;
}
