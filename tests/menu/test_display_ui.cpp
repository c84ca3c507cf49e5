// The built display under Xvfb, with the fake microcontroller on its serial line and a peer on the
// virtual bus: the keys open the main menu, page, select a cell and open its menu, and a peer's
// MOB notification shows the MOB page. A picture of every step is saved in the build tree
// (ui-shots/) to be looked at.
#include "DisplayUiFixture.h"
#include "EventLoop.h"
#include "VirtualPeer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

class DisplayUi : public DisplayUiTest
{
protected:
    void TearDown() override
    {
        DisplayUiTest::TearDown();
        peer.reset();
    }

    // The built-in document with the MOB page enabled.
    void writeConfig()
    {
        QFile resource(QStringLiteral(VYR_SOURCE_DIR "/resources/config/config.default.json"));
        ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
        QJsonObject config = QJsonDocument::fromJson(resource.readAll()).object();
        config["showmob"] = true;
        root.writeFile("/opt/VYR/config.json", QJsonDocument(config).toJson());
    }

    void start()
    {
        const QString interfaceName = processBus();
        peer = std::make_unique<VirtualPeer>(interfaceName);
        ASSERT_TRUE(peer->connected());
        startDisplay(interfaceName);
        ASSERT_TRUE(peer->waitForDisplay());
    }

    QByteArray iniFile() const { return root.readFile("/opt/VYR/config.ini"); }

    std::unique_ptr<VirtualPeer> peer;
};

TEST_F(DisplayUi, KeysMenusAndAPeersMobOnScreen)
{
    using namespace Picture;
    writeConfig();
    start();
    const QImage first = shot("ui-1-page0", pageZero());
    ASSERT_FALSE(first.isNull());

    // Main Menu: MOB, Timer, Page, This Display, Event Logs, System.
    press(cMenu);
    shot("ui-2-main-menu", rows(6, 0, "the main menu"));
    press(cPage);
    shot("ui-3-back", sameAs(first, QRect(0, 0, 740, 480), true, "page 0 again"));

    press(cPage);
    EXPECT_TRUE(waitUntil([&] { return iniFile().contains("Current%20Page=1"); }, 60000)) << iniFile().data();
    shot("ui-4-page1", pageOne());

    // Up selects the first cell: its title bar turns white.
    press(cUp);
    shot("ui-5-cell0-selected", allOf({pageOne(), pixel(600, 15, cWhite, "the selected cell's title bar")}));
    // Edit Cell: Data Channel, Type, Title Colour, Data Colour, Background Colour, Night Mode, Rules.
    press(cMenu);
    shot("ui-6-cell-menu", rows(7, 0, "the cell's menu"));
    EXPECT_TRUE(picturesDiffer("ui-6-cell-menu", "ui-2-main-menu"));

    // The peer's MOB notification leaves the menu for the MOB page: one cell over two.
    const auto frames = VirtualPeer::loadSections(QStringLiteral(VYR_SOURCE_DIR "/tests/menu/data/peer_frames.txt"));
    peer->send(frames.value("claim"));
    peer->send(frames.value("mob"));
    shot("ui-7-mob-page", allOf({pixel(200, 240, cGrey, "the MOB page's line under its top cell"),
                                 pixel(400, 300, cGrey, "the MOB page's middle line"),
                                 pixel(200, 360, cBlack, "the MOB page has no third row")}));
    EXPECT_TRUE(picturesDiffer("ui-7-mob-page", "ui-4-page1"));
}

} // namespace
