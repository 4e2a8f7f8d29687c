#include "screen_pacer.h"

ScreenPacer::ScreenPacer(std::function<void()> show, QObject* parent)
    : QObject(parent)
    , show_(std::move(show))
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ScreenPacer::Flush);
}

void ScreenPacer::Changed(bool pace)
{
    // Already due within the interval: nothing to decide (and no clock to read).
    if (pace && pending_ && timer_.isActive())
        return;
    pending_ = true;
    if (pace && lastShown_.isValid() && lastShown_.elapsed() < kIntervalMs) {
        if (!timer_.isActive())
            timer_.start(static_cast<int>(kIntervalMs - lastShown_.elapsed()));
        return;
    }
    Flush();
}

void ScreenPacer::Flush()
{
    timer_.stop();
    if (!pending_)
        return;
    pending_ = false;
    show_();
    lastShown_.restart();
}
