#pragma once

#include "BusPeer.h"
#include "DisplayUiFixture.h"

#include <memory>

// The built display on a virtual bus that a BusPeer hosts.
class PeerDisplayUiTest : public DisplayUiTest
{
protected:
    void TearDown() override
    {
        DisplayUiTest::TearDown();
        peer.reset();
    }

    // The peer hosts the bus; the display joins and claims its address.
    void start()
    {
        const QString interfaceName = processBus();
        peer = std::make_unique<BusPeer>();
        ASSERT_TRUE(peer->open(interfaceName));
        startDisplay(interfaceName);
        ASSERT_TRUE(peer->waitForDisplay(60000));
    }

    std::unique_ptr<BusPeer> peer;
};
