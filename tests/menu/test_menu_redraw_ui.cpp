// A setting from the network while a lighting digit is open, on the built display under Xvfb with
// the fake microcontroller and a peer on the virtual bus: the digit's live preview on the
// backlight is undone when the value is saved, and config.json keeps what the user chose. The
// picture after the save is ui-shots/redraw-lighting.png.
#include "EventLoop.h"
#include "PeerDisplayUiFixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

class RedrawUi : public PeerDisplayUiTest
{
protected:
    // The backlight percent config.json holds for a lighting level; -1 when it is not there.
    int savedPercent(int level) const
    {
        const QJsonObject config = QJsonDocument::fromJson(root.readFile("/opt/VYR/config.json")).object();
        for (const QJsonValue &entry : config.value("lighting").toArray()) {
            if (entry.toObject().value("level").toInt() == level)
                return entry.toObject().value("percent").toInt(-1);
        }
        return -1;
    }
};

TEST_F(RedrawUi, UnitFromTheNetworkUnderAnOpenLightingDigit)
{
    start();
    // Main Menu > This Display > Lighting, the row "Low" (third) opened.
    press(cMenu);
    press(cDown, 3);
    press(cMenu);
    press(cMenu);
    press(cDown, 2);
    press(cMenu);
    // Its units digit: "High", in use, previews Low's 1 %; one step Up previews 2 %. The hold keeps
    // the step clear of the preview's 100 ms throttle.
    qsizetype before = fake->received().size();
    ASSERT_TRUE(display.press(cMenu, 250));
    ASSERT_TRUE(fake->waitForReceived("L0001\n", 30000, before)) << fake->received().mid(before).constData();
    // A preview within 100 ms of the last is dropped: however late a busy machine sent "L0001",
    // the step reaches the display more than that after it, as a user's would. The throttle keeps
    // the display's real clock: the time passes.
    QElapsedTimer sincePreview;
    sincePreview.start();
    waitUntil([&] { return sincePreview.elapsed() > 150; });
    before = fake->received().size();
    press(cUp);
    ASSERT_TRUE(fake->waitForReceived("L0002\n", 30000, before)) << fake->received().mid(before).constData();

    // Another display sets the wind speed unit to m/s: stored, and the menu asked to redraw.
    peer->sendFast(130845, 40, 255, QByteArray::fromHex("419FFFFFFFFF03140001 01"));
    ASSERT_TRUE(waitUntil([&] { return root.readFile("/opt/VYR/database.json").contains(R"("speed w":"1")"); },
                                30000))
        << root.readFile("/opt/VYR/database.json").constData();

    // Saved and closed: "High" is back at 100 %, "Low" keeps 2 %.
    press(cMenu);
    press(cPage);
    EXPECT_TRUE(waitUntil([&] { return savedPercent(0) == 100 && savedPercent(1) == 2; }, 30000));
    EXPECT_EQ(savedPercent(0), 100);
    EXPECT_EQ(savedPercent(1), 2);
    EXPECT_TRUE(LiveDisplay::grabScreen(VYR_GRAB, QStringLiteral(VYR_SHOTS_DIR "/redraw-lighting.png")));
}

} // namespace
