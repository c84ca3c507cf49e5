/*
 * Checks how a device list attached to a node turns bus messages into one record per source
 * address. The fixture brings a node up on a fake clock, injects hand-built messages and parses
 * until they are handled, which is how the list sees them. Results are read in two places: the
 * records the list returns, and the request frames the node tried to send. Time moves only when a
 * test advances the clock, so request pacing can be checked exactly.
 */
#include "N2kTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

tN2kMsg claimFrom(unsigned char src, uint64_t name)
{
    tN2kMsg m(src, 6, 60928);
    m.AddUInt64(name);
    return m;
}

// Fields go in wire order: two 2-byte numbers, four 32-byte strings and two single bytes, 134
// bytes in all. The model text therefore starts at byte 4 and the software code at byte 36.
tN2kMsg productFrom(unsigned char src, const char* model)
{
    tN2kMsg m(src, 6, 126996);
    m.Add2ByteUInt(2100);
    m.Add2ByteUInt(77);
    m.AddStr(model, 32);
    m.AddStr("2.0", 32);
    m.AddStr("B", 32);
    m.AddStr("SN1", 32);
    m.AddByte(1);
    m.AddByte(2);
    return m;
}

class CountingList : public tN2kDeviceList
{
public:
    using tN2kDeviceList::tN2kDeviceList;
    int calls = 0;
    void HandleProductInformation(const tN2kMsg& msg) override
    {
        // Counts the call, then forwards it; without the forward the base class would store
        // nothing.
        ++calls;
        tN2kDeviceList::HandleProductInformation(msg);
    }
};

class DeviceList : public ::testing::Test
{
protected:
    // Member order matters: the clock exists before the node, and the node before the list that
    // keeps its address. Destruction runs the other way round.
    TestMillis clock{5000};
    TestNode node;
    CountingList list{&node};
    void SetUp() override
    {
        node.SetMode(N2km_ListenAndNode, 66);
        bringUp(node, clock);
        // Drops the frames sent during bring-up, so requestsTo sees only what a test caused.
        node.sent.clear();
    }
    void feed(const tN2kMsg& m)
    {
        node.injectMsg(m);
        node.parseAll();
    }
    // Lists the PGNs this node asked one address for, oldest first. The destination sits in bits 8
    // to 15 of the CAN id, and the payload is the PGN low byte first: 14 F0 01 gives 0x1F014,
    // which is 126996.
    std::vector<unsigned long> requestsTo(unsigned char dst)
    {
        std::vector<unsigned long> out;
        for (const CanFrame& f : node.sentWithPgn(59904))
            if (((f.id >> 8) & 0xFF) == dst)
                out.push_back(f.data[0] | (f.data[1] << 8) | (unsigned long)(f.data[2]) << 16);
        return out;
    }
};

} // namespace

TEST_F(DeviceList, ClaimGivesTheName)
{
    feed(claimFrom(10, 0x8000AABBCCDDEEFFull));
    const auto* dev = list.LocalFindDeviceBySource(10);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->GetName(), 0x8000AABBCCDDEEFFull);
    EXPECT_EQ(dev->GetSource(), 10);
    // The instance is byte 4 of the NAME, just above the low 32 bits. The manufacturer code is the
    // top 11 bits of those low 32 bits, here 0x666.
    EXPECT_EQ(dev->GetDeviceInstance(), 0xBB);
    EXPECT_EQ(dev->GetManufacturerCode(), (0xCCDDEEFFu >> 21) & 0x7FF);
    EXPECT_EQ(list.LocalFindDeviceBySource(11), nullptr);
    EXPECT_EQ(list.LocalFindDeviceBySource(254), nullptr);
    EXPECT_EQ(list.LocalFindDeviceBySource(255), nullptr);
}

TEST_F(DeviceList, UnknownSenderIsAskedForItsClaimFirst)
{
    feed(headingFrom(12));
    const auto* dev = list.LocalFindDeviceBySource(12);
    ASSERT_NE(dev, nullptr);
    // A name of 0 marks a record whose claim has not arrived yet.
    EXPECT_EQ(dev->GetName(), 0u);
    EXPECT_EQ(dev->GetLastMessageTime(), N2kMillis());
    EXPECT_EQ(requestsTo(12), (std::vector<unsigned long>{60928}));
    // Its claim makes it known: now it is asked what it is, without waiting out the first question.
    feed(claimFrom(12, 4242));
    EXPECT_EQ(list.LocalFindDeviceBySource(12)->GetName(), 4242u);
    EXPECT_EQ(requestsTo(12), (std::vector<unsigned long>{60928, 126996}));
    // The null address never gets a record.
    feed(headingFrom(254));
    EXPECT_EQ(list.Count(), 1);
}

TEST_F(DeviceList, NoRecordWhenTheClaimRequestCannotGo)
{
    // A separate node that skips bringUp, so it is still claiming its address when the message
    // arrives and cannot send the list's request.
    TestNode quiet;
    quiet.SetMode(N2km_ListenAndNode, 66);
    tN2kDeviceList l(&quiet);
    quiet.Open();
    clock.advance(tNMEA2000::StartDelayMs);
    quiet.ParseMessages(); // claiming: only the claim may be sent
    quiet.injectMsg(productFrom(30, "Echo"));
    quiet.parseAll();
    EXPECT_EQ(l.LocalFindDeviceBySource(30), nullptr);
}

TEST_F(DeviceList, ProductInformationIsStoredOnceThroughTheHook)
{
    feed(claimFrom(20, 999));
    feed(productFrom(20, "Depth 1"));
    feed(productFrom(20, "Depth 2"));
    // The hook runs for both messages, yet the first model name stays: stored information is not
    // overwritten while the NAME is unchanged.
    EXPECT_EQ(list.calls, 2);
    const auto* dev = list.LocalFindDeviceBySource(20);
    ASSERT_TRUE(dev->ProductInformationStored());
    EXPECT_STREQ(dev->GetModelID(), "Depth 1");
    EXPECT_STREQ(dev->GetSwCode(), "2.0");
    EXPECT_STREQ(dev->GetModelVersion(), "B");
    EXPECT_STREQ(dev->GetModelSerialCode(), "SN1");
    EXPECT_EQ(dev->GetProductCode(), 77);
    // A truncated message does not parse and stores nothing.
    feed(claimFrom(21, 1000));
    tN2kMsg cut = productFrom(21, "Cut");
    // 40 of 134 bytes: the model is whole, but the software code breaks off after 4 bytes.
    cut.DataLen = 40;
    feed(cut);
    EXPECT_FALSE(list.LocalFindDeviceBySource(21)->ProductInformationStored());
    EXPECT_STREQ(list.LocalFindDeviceBySource(21)->GetModelID(), "");
}

TEST_F(DeviceList, ProductInformationIsRequestedAtAMeasuredPace)
{
    feed(claimFrom(20, 999));
    EXPECT_EQ(requestsTo(20), (std::vector<unsigned long>{126996}));
    // No time has passed since the first request, so traffic alone must not trigger another.
    feed(headingFrom(20));
    EXPECT_EQ(requestsTo(20).size(), 1u);
    clock.advance(tN2kDeviceList::ProductRequestIntervalMs);
    feed(headingFrom(20));
    EXPECT_EQ(requestsTo(20).size(), 2u);
    // Once the answer is stored, even a full interval brings no further request.
    feed(productFrom(20, "X"));
    clock.advance(tN2kDeviceList::ProductRequestIntervalMs);
    feed(headingFrom(20));
    EXPECT_EQ(requestsTo(20).size(), 2u);
}

TEST_F(DeviceList, NewNameReplacesAndMovedNameLeaves)
{
    feed(claimFrom(20, 999));
    feed(productFrom(20, "Old"));
    feed(claimFrom(20, 1001)); // another device at 20
    const auto* dev = list.LocalFindDeviceBySource(20);
    EXPECT_EQ(dev->GetName(), 1001u);
    EXPECT_FALSE(dev->ProductInformationStored());
    EXPECT_STREQ(dev->GetModelID(), "");
    // A NAME belongs to one address at a time, so claiming 25 must also remove the record at 20.
    feed(claimFrom(25, 1001)); // and it moves to 25
    EXPECT_EQ(list.LocalFindDeviceBySource(20), nullptr);
    EXPECT_EQ(list.LocalFindDeviceBySource(25)->GetName(), 1001u);
}

TEST_F(DeviceList, KeepsConfigurationAndPgnLists)
{
    feed(claimFrom(20, 999));
    tN2kMsg cfg(20, 6, 126998);
    cfg.AddVarStr("mast");
    // An empty string in the middle shows that the parser still finds the one after it.
    cfg.AddVarStr("");
    cfg.AddVarStr("Maker");
    feed(cfg);
    tN2kMsg tx(20, 6, 126464);
    tx.AddByte(0);
    tx.Add3ByteUInt(127250);
    tx.Add3ByteUInt(130306);
    feed(tx);
    const auto* dev = list.LocalFindDeviceBySource(20);
    EXPECT_STREQ(dev->GetInstallationDescription1(), "mast");
    EXPECT_STREQ(dev->GetManufacturerInformation(), "Maker");
    EXPECT_EQ(dev->GetTransmitPGNs(), (std::vector<unsigned long>{127250, 130306}));
}

TEST_F(DeviceList, SnapshotIsSafeFromAnotherThread)
{
    std::atomic<bool> stop{false};
    size_t seen = 0;
    std::thread reader([&] {
        while (!stop)
            for (const auto& d : list.Snapshot())
                seen += d.GetSource();
    });
    for (int k = 0; k < 300; ++k) {
        // Names run from 1 to 7 and never reach 0. Name 1 claims address 0 at k = 0 and address 7
        // at k = 7, which frees address 0, so the list cannot grow past seven records.
        feed(claimFrom(uint8_t(k % 200), uint64_t(k % 7) + 1));
        feed(productFrom(uint8_t(k % 200), "Threaded"));
    }
    // Must come before join, or the reader would loop forever.
    stop = true;
    reader.join();
    EXPECT_LE(list.Count(), 7);
}
