#pragma once

// bench_live's check that its floor draws the display's page: both drawn in turn on an X screen of
// 800x600 (the size the display draws offscreen) with the same traffic, grabbed, and compared pixel
// by pixel; the display is grabbed again once its first minute is over, by when a display short of
// its board files has shown its warning strip. The pictures and the difference are kept in `folder`.

#include <QCanBusFrame>
#include <QList>
#include <QString>

namespace LiveBench {
class XScreen;
}

namespace LivePictureCheck {

// Exit code 0 when no picture of the display differs from the floor's in more than a handful of
// pixels. Drawn on `screen`, or without one on the X screen of $DISPLAY.
int run(const QString &program, const QString &folder, const QList<QCanBusFrame> &all,
        const LiveBench::XScreen *screen);

} // namespace LivePictureCheck
