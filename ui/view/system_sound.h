#pragma once

// The system's beep, counted so that tests can tell that a refused action sounded it.

void SystemBeep();
int SystemBeepCount();
