#include "N2kTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace {

unsigned long pgnOf(const CanFrame& f)
{
    unsigned char p, s, d;
    unsigned long g;
    CanIdToN2k(f.id, p, g, s, d);
    return g;
}

unsigned char srcOf(const CanFrame& f) { return f.id & 0xFF; }

tN2kMsg claimFrom(unsigned char src, uint64_t name)
{
    tN2kMsg m(src, 6, 60928);
    m.AddUInt64(name);
    return m;
}

tN2kMsg requestFrom(unsigned char src, unsigned char dst, unsigned long pgn)
{
    tN2kMsg m(src);
    SetN2kPGN59904(m, dst, pgn);
    m.Source = src;
    return m;
}

struct Recorder : tNMEA2000::tMsgHandler
{
    Recorder(unsigned long pgn, tNMEA2000* node, std::vector<std::string>* log, std::string tag)
        : tMsgHandler(pgn, node), log(log), tag(std::move(tag)) {}
    void HandleMsg(const tN2kMsg &m) override
    {
        log->push_back(tag + ":" + std::to_string(m.PGN) + ">" + std::to_string(m.Destination));
    }
    std::vector<std::string>* log;
    std::string tag;
};

class InstanceNode : public TestNode
{
public:
    using TestNode::TestNode;
    std::vector<std::array<int, 3>> calls;
    void SetDeviceInformationInstances(unsigned char l, unsigned char u, unsigned char s, int d) override
    {
        calls.push_back({l, u, s});
        tNMEA2000::SetDeviceInformationInstances(l, u, s, d);
    }
};

class Node : public ::testing::Test
{
protected:
    TestMillis clock{5000};
    TestNode node;
    void SetUp() override
    {
        node.SetMode(N2km_ListenAndNode, 66);
        node.SetProductInformation("SERIAL-0123456789-0123456789-0123456789", 0, "Korvane VYR", "1.21.0", "KOVYR");
        node.SetDeviceInformation(12345, 130, 120, 0xFFFF, 4);
        node.SetConfigurationInformation("Maker, example.org", nullptr, nullptr);
    }
};

} // namespace

TEST_F(Node, StartsWithDelayThenClaimsThenBeats)
{
    tN2kMsg any(1, 6, 127250);
    any.AddByte(1);
    EXPECT_TRUE(node.Open());
    EXPECT_FALSE(node.SendMsg(any));           // start delay
    std::vector<std::string> log;
    Recorder all(0, &node, &log, "all");
    node.injectMsg(any);
    node.ParseMessages();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(node.sent.empty());

    // Nothing arrives from now on: the node moves on by itself.
    clock.advance(199);
    node.ParseMessages();
    EXPECT_TRUE(node.sent.empty());
    clock.advance(1);
    node.ParseMessages();
    ASSERT_EQ(node.sent.size(), 1u);
    EXPECT_EQ(pgnOf(node.sent[0]), 60928ul);
    EXPECT_EQ(srcOf(node.sent[0]), 66);
    EXPECT_FALSE(node.SendMsg(any));           // during the claim only the claim may go
    EXPECT_TRUE(node.SendMsg(claimFrom(0, node.GetDeviceName())));

    clock.advance(tNMEA2000::ClaimWaitMs);
    node.ParseMessages();
    EXPECT_TRUE(node.IsRunning());
    EXPECT_EQ(node.sentWithPgn(126993).size(), 1u);
    EXPECT_TRUE(node.SendMsg(any));
    EXPECT_EQ(srcOf(node.sent.back()), 66);

    clock.advance(59999);
    node.ParseMessages();
    EXPECT_EQ(node.sentWithPgn(126993).size(), 1u);
    clock.advance(1);
    node.ParseMessages();
    const auto beats = node.sentWithPgn(126993);
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(hexOf(beats[1].data, 8), "701701FFFFFFFFFF"); // 60 s in 0.01 s, sequence 1
}

TEST_F(Node, HeartbeatKeepsTimeAcrossTheClockWrap)
{
    clock.set(0xFFFFFFFFu - 30000);
    bringUp(node, clock);
    ASSERT_EQ(node.sentWithPgn(126993).size(), 1u);
    clock.advance(60000); // wraps past zero
    node.ParseMessages();
    EXPECT_EQ(node.sentWithPgn(126993).size(), 2u);
}

TEST_F(Node, OpenRetriesAreRateLimited)
{
    node.openOk = false;
    EXPECT_FALSE(node.Open());
    EXPECT_FALSE(node.Open());
    EXPECT_EQ(node.openCalls, 1);
    clock.advance(1000);
    EXPECT_FALSE(node.Open());
    EXPECT_EQ(node.openCalls, 2);
    tN2kMsg m(1, 6, 127250);
    m.AddByte(1);
    EXPECT_FALSE(node.SendMsg(m)); // cannot open
    node.openOk = true;
    clock.advance(1000);
    EXPECT_TRUE(node.Open());
    EXPECT_TRUE(node.Open());
    EXPECT_EQ(node.openCalls, 3);
}

TEST_F(Node, UnusablePreferredAddressIsKeptButNotUsed)
{
    for (unsigned char a : {252, 253, 254, 255}) {
        TestNode n;
        n.SetMode(N2km_ListenAndNode, a);
        EXPECT_EQ(n.GetPreferredAddress(), a);
        bringUp(n, clock);
        EXPECT_LE(n.GetN2kSource(), 251);
        EXPECT_LE(srcOf(n.sentWithPgn(60928).at(0)), 251);
    }
}

TEST_F(Node, LowerNameWinsTheAddress)
{
    bringUp(node, clock);
    const uint64_t own = node.GetDeviceName();
    // A higher NAME claiming our address: we defend it.
    node.injectMsg(claimFrom(66, own + 1));
    node.parseAll();
    EXPECT_EQ(node.sentWithPgn(60928).size(), 2u);
    EXPECT_EQ(node.GetN2kSource(), 66);
    // An equal NAME decides nothing.
    node.injectMsg(claimFrom(66, own));
    node.parseAll();
    EXPECT_EQ(node.GetN2kSource(), 66);
    // 67 is taken; a lower NAME takes 66 from us and we move to the next free address.
    node.injectMsg(claimFrom(67, 5));
    node.injectMsg(claimFrom(66, own - 1));
    node.parseAll();
    EXPECT_EQ(node.GetN2kSource(), 68);
    EXPECT_EQ(srcOf(node.sentWithPgn(60928).back()), 68);
}

TEST(NodePair, SamePreferredAddressEndsOnDifferentAddresses)
{
    TestMillis clock;
    TestBus bus;
    TestNode a(&bus), b(&bus);
    a.SetMode(N2km_ListenAndNode, 40);
    b.SetMode(N2km_ListenAndNode, 40);
    a.SetDeviceInformation(111, 130, 120);
    b.SetDeviceInformation(222, 130, 120);
    a.Open();
    b.Open();
    for (int step = 0; step < 20; ++step) {
        clock.advance(50);
        a.ParseMessages();
        b.ParseMessages();
    }
    EXPECT_TRUE(a.IsRunning());
    EXPECT_TRUE(b.IsRunning());
    EXPECT_EQ(a.GetN2kSource(), 40); // the lower NAME keeps it
    EXPECT_NE(b.GetN2kSource(), 40);
}

TEST_F(Node, AnswersIsoRequestsAndRefusesUnknownOnes)
{
    bringUp(node, clock);
    node.sent.clear();
    struct Case
    {
        unsigned long pgn;
        unsigned char dst;
        unsigned long answer;
        size_t frames;
    } cases[] = {
        {60928, 255, 60928, 1},
        {60928, 66, 60928, 1},
        {126996, 66, 126996, 20},
        {126998, 66, 126998, 4},
        {126464, 66, 126464, 4 + 3},
        {65000, 66, 59392, 1},   // addressed to us: NAK
        {65000, 255, 0, 0},      // global: silence
        {126996, 77, 0, 0},      // for another node
    };
    for (const Case& c : cases) {
        node.sent.clear();
        // Each answered in turn, a second apart, within the share of the bus.
        clock.advance(1000);
        node.injectMsg(requestFrom(20, c.dst, c.pgn));
        node.parseAll();
        size_t n = 0;
        for (const CanFrame& f : node.sent)
            n += pgnOf(f) == c.answer ? 1 : 0;
        EXPECT_EQ(n, c.frames) << c.pgn << " to " << int(c.dst);
        EXPECT_EQ(node.sent.size(), c.frames) << c.pgn;
        if (c.answer == 59392) {
            EXPECT_EQ(node.sent[0].id & 0xFFFF00, 0xE81400ul); // to the requester
            EXPECT_EQ(hexOf(node.sent[0].data, 8), "01FFFFFFFFE8FD00");
        }
    }
}

TEST_F(Node, TheSameRequestIsAnsweredAtMostOnceASecond)
{
    bringUp(node, clock);
    struct Step
    {
        const char* what;
        unsigned char from, dst;
        unsigned long pgn;
        uint32_t wait;
        size_t frames;
    } steps[] = {
        // Answers of 20 frames come 200 ms apart, as the share of the bus allows.
        {"first product information request", 20, 66, 126996, 0, 20},
        {"the same at once", 20, 66, 126996, 0, 0},
        {"another requester", 21, 66, 126996, 200, 20},
        {"the same PGN for global", 20, 255, 126996, 200, 20},
        {"global again, from the same", 20, 255, 126996, 0, 0},
        {"global, from someone else", 22, 255, 126996, 200, 20},
        {"another PGN", 20, 66, 126998, 0, 4},
        {"an unknown PGN gets its NAK", 20, 66, 65000, 0, 1},
        {"but only once", 20, 66, 65000, 0, 0},
        {"the same 999 ms after the first", 20, 66, 126996, 399, 0},
        {"a second after the first", 20, 66, 126996, 1, 20},
        {"the claim, for global", 23, 255, 60928, 0, 1},
        {"the claim for global from another requester", 24, 255, 60928, 0, 1},
        {"and from a third", 25, 255, 60928, 0, 1},
        {"the claim again from the first", 23, 255, 60928, 0, 0},
    };
    uint32_t unanswered = 0;
    for (const Step& step : steps) {
        node.sent.clear();
        clock.advance(step.wait);
        node.injectMsg(requestFrom(step.from, step.dst, step.pgn));
        node.parseAll();
        EXPECT_EQ(node.sent.size(), step.frames) << step.what;
        unanswered += step.frames == 0 ? 1 : 0;
    }
    EXPECT_EQ(node.RequestsDropped(), unanswered);

    // A flood of 100 requests a second for two seconds draws two answers.
    node.sent.clear();
    clock.advance(1000);
    for (int i = 0; i < 200; ++i) {
        node.injectMsg(requestFrom(30, 66, 126996));
        node.parseAll();
        clock.advance(10);
    }
    EXPECT_EQ(node.sent.size(), 2u * 20u);
}

TEST_F(Node, ProductAndConfigurationTextsAreCutAndOrdered)
{
    EXPECT_EQ(std::string(node.GetOwnDevice().GetModelSerialCode()).size(), 32u);
    std::string longText(90, 'x');
    node.SetConfigurationInformation("maker", longText.c_str(), "two");
    EXPECT_EQ(std::string(node.GetOwnDevice().GetInstallationDescription1()).size(), 70u);
    EXPECT_EQ(node.GetOwnDevice().GetLoadEquivalency(), 1);
    EXPECT_EQ(node.GetOwnDevice().GetN2kVersion(), 2101);
    EXPECT_EQ(node.GetOwnDevice().GetManufacturerCode(), 2046);
    EXPECT_EQ(node.GetOwnDevice().GetUniqueNumber(), 12345u);
    node.SetConfigurationInformation("maker", "one", "two");
    bringUp(node, clock);
    node.sent.clear();
    node.injectMsg(requestFrom(20, 66, 126998));
    node.parseAll();
    ASSERT_EQ(node.sent.size(), 3u);
    // Length byte 17, then desc1, desc2, manufacturer information.
    EXPECT_EQ(hexOf(node.sent[0].data, 8), "0011" "05016F6E6505");
    EXPECT_EQ(hexOf(node.sent[1].data, 8), "01" "0174776F" "07016D");
}

TEST_F(Node, OversizeFramesAreDropped)
{
    std::vector<std::string> log;
    Recorder all(0, &node, &log, "all");
    bringUp(node, clock);
    CanFrame fd;
    fd.id = N2ktoCanID(2, 127250, 12, 255);
    fd.len = 12;
    node.inject(fd);
    fd.len = 8;
    node.inject(fd);
    node.parseAll();
    EXPECT_EQ(log, (std::vector<std::string>{"all:127250>255"}));
}

TEST_F(Node, HandlersRunInPgnOrderAndSeeMessagesForOthers)
{
    std::vector<std::string> log;
    Recorder heading1(127250, &node, &log, "h1");
    Recorder all1(0, &node, &log, "a1");
    Recorder heading2(127250, &node, &log, "h2");
    auto all2 = std::make_unique<Recorder>(0, &node, &log, "a2");
    Recorder other(130306, &node, &log, "w");
    node.AttachMsgHandler(&heading1); // no-op
    bringUp(node, clock);
    tN2kMsg m(12, 2, 127250);
    m.AddByte(1);
    node.injectMsg(m);
    node.parseAll();
    EXPECT_EQ(log, (std::vector<std::string>{"a1:127250>255", "a2:127250>255", "h1:127250>255", "h2:127250>255"}));
    log.clear();
    all2.reset(); // the destructor detaches
    tN2kMsg toOther(12, 6, 59904);
    SetN2kPGN59904(toOther, 99, 126996);
    toOther.Source = 12;
    node.injectMsg(toOther);
    node.parseAll();
    EXPECT_EQ(log, (std::vector<std::string>{"a1:59904>99"}));
}

TEST_F(Node, RefusedFramesWaitInTheQueue)
{
    bringUp(node, clock);
    node.sent.clear();
    node.sendOk = false;
    tN2kMsg m(0, 3, 129029);
    for (int k = 0; k < 43; ++k)
        m.AddByte(uint8_t(k));
    EXPECT_TRUE(node.SendMsg(m));
    EXPECT_TRUE(node.sent.empty());
    node.sendOk = true;
    node.ParseMessages();
    ASSERT_EQ(node.sent.size(), 7u);
    EXPECT_EQ(node.sent[0].data[1], 43);
    // A queue that cannot take the message refuses it whole.
    node.sendOk = false;
    int accepted = 0;
    for (int k = 0; k < 40; ++k) {
        // Slower than the share of the bus refills: only the queue can refuse.
        clock.advance(100);
        accepted += node.SendMsg(m) ? 1 : 0;
    }
    EXPECT_EQ(accepted, int(tNMEA2000::MaxQueuedFrames / 7));
}

TEST(NodeGroupFunction, CommandsReachTheVirtualHookAndAreAcknowledged)
{
    TestMillis clock;
    InstanceNode node;
    node.SetMode(N2km_ListenAndNode, 66);
    node.tNMEA2000::SetDeviceInformationInstances(5, 9, 255, 0); // instance 77
    bringUp(node, clock);
    node.sent.clear();

    tN2kMsg cmd(20, 3, 126208);
    cmd.Destination = 66;
    cmd.AddByte(1);
    cmd.Add3ByteUInt(60928);
    cmd.AddByte(0xF8); // priority unchanged
    cmd.AddByte(3);
    cmd.AddByte(3);  cmd.AddByte(3);   // lower instance 3
    cmd.AddByte(8);  cmd.AddByte(20);  // system instance out of range
    cmd.AddByte(5);  cmd.AddByte(1);   // device function: read-only
    node.injectMsg(cmd);
    node.parseAll();
    ASSERT_EQ(node.calls.size(), 1u);
    EXPECT_EQ(node.calls[0], (std::array<int, 3>{3, 255, 255}));
    EXPECT_EQ(node.GetDeviceInstance(), 75);
    EXPECT_EQ(node.sentWithPgn(60928).size(), 1u); // the new NAME is claimed at once
    const auto ack = node.sentWithPgn(126208);
    ASSERT_EQ(ack.size(), 2u);
    // Fast packet: length 8; 2, PGN 60928, errors 0, 3 parameters packed 4 bits each (0, 3, 4).
    EXPECT_EQ(hexOf(ack[0].data + 1, 7), "080200EE000003");
    EXPECT_EQ(hexOf(ack[1].data + 1, 2), "30F4");

    node.sent.clear();
    tN2kMsg hb(20, 3, 126208);
    hb.Destination = 66;
    hb.AddByte(1);
    hb.Add3ByteUInt(126993);
    hb.AddByte(0xF8);
    hb.AddByte(1);
    hb.AddByte(1);
    hb.Add2ByteUInt(1000); // 10 s
    node.injectMsg(hb);
    node.parseAll();
    EXPECT_EQ(node.GetHeartbeatInterval(), 10000u);
    node.sent.clear();
    clock.advance(10000);
    node.ParseMessages();
    EXPECT_EQ(node.sentWithPgn(126993).size(), 1u);

    // Unsupported PGN: PGN error 1.
    node.sent.clear();
    tN2kMsg bad(20, 3, 126208);
    bad.Destination = 66;
    bad.AddByte(1);
    bad.Add3ByteUInt(65000);
    bad.AddByte(0xF8);
    bad.AddByte(0);
    node.injectMsg(bad);
    node.parseAll();
    ASSERT_EQ(node.sentWithPgn(126208).size(), 1u);
    EXPECT_EQ(node.sentWithPgn(126208)[0].data[6], 0x01);
}

namespace {

std::vector<CanFrame> claimsFromNode(const TestNode& node)
{
    return node.sentWithPgn(60928);
}

// Lets the node's own work run on a quiet bus, a parse every 50 ms.
void idle(TestNode& node, TestMillis& clock, uint32_t ms)
{
    for (uint32_t t = 0; t < ms; t += 50) {
        clock.advance(50);
        node.ParseMessages();
    }
}

// Claims of random NAMEs (within `mask`) at random addresses 0-251: 2,000 a second for `seconds`.
// Returns the milliseconds the node spent without an address.
int claimStorm(TestNode& node, TestMillis& clock, std::mt19937_64& rng, uint64_t mask, int seconds)
{
    int without = 0;
    for (int ms = 0; ms < seconds * 1000; ms += 10) {
        for (int k = 0; k < 20; ++k)
            node.injectMsg(claimFrom(uint8_t(rng() % 252), rng() & mask));
        node.parseAll();
        without += node.HasAddress() ? 0 : 10;
        clock.advance(10);
    }
    return without;
}

} // namespace

TEST_F(Node, AfterAStormOfClaimsItHoldsAnAddressAndAnswersForIt)
{
    const struct
    {
        const char* name;
        uint64_t mask;
        bool addressThroughout;
    } storms[] = {
        // A quarter of them are above ours: addresses it may take.
        {"random NAMEs", ~uint64_t(0), true},
        {"NAMEs that win every contest", 0x0FFFFFFFFFFFFFFFull, false},
    };
    for (const auto& storm : storms) {
        SCOPED_TRACE(storm.name);
        TestNode n;
        setUpAsDisplay(n);
        bringUp(n, clock);
        std::mt19937_64 rng(7);
        const int without = claimStorm(n, clock, rng, storm.mask, 20);
        if (storm.addressThroughout)
            EXPECT_EQ(without, 0);
        // Whoever is gone after the storm is found out on the next try.
        idle(n, clock, tNMEA2000::DefaultClaimRetryMs + tNMEA2000::ClaimWaitMs + 100);
        ASSERT_TRUE(n.HasAddress());
        ASSERT_LE(n.GetN2kSource(), 251);

        n.sent.clear();
        n.injectMsg(requestFrom(7, 255, 60928));
        n.parseAll();
        idle(n, clock, 200);
        const auto claims = claimsFromNode(n);
        ASSERT_FALSE(claims.empty());
        EXPECT_EQ(srcOf(claims.back()), n.GetN2kSource());
        EXPECT_EQ(hexOf(claims.back().data, 8), hexOf(framesOf(claimFrom(0, n.GetDeviceName()))[0].data, 8));
    }
}

TEST_F(Node, WithEveryAddressClaimedItTakesOneAHigherNameHoldsOrTriesAgainLater)
{
    bringUp(node, clock);
    const uint64_t own = node.GetDeviceName();
    for (int a = 0; a < 252; ++a)
        if (a != 66)
            node.injectMsg(claimFrom(uint8_t(a), a == 100 ? own + 1 : uint64_t(a + 1)));
    node.injectMsg(claimFrom(66, 1000));
    node.parseAll();
    // Its NAME wins 100 from the higher one there.
    EXPECT_EQ(node.GetN2kSource(), 100);

    // Now every address is held by a lower NAME: no address until the next try.
    node.sent.clear();
    node.injectMsg(claimFrom(100, 2000));
    node.parseAll();
    EXPECT_FALSE(node.HasAddress());
    EXPECT_EQ(node.GetN2kSource(), 254);
    ASSERT_EQ(claimsFromNode(node).size(), 1u);
    EXPECT_EQ(srcOf(claimsFromNode(node)[0]), 254); // "cannot claim"

    node.sent.clear();
    idle(node, clock, tNMEA2000::DefaultClaimRetryMs - 50);
    EXPECT_TRUE(node.sent.empty());
    idle(node, clock, 50);
    // It asks everyone for their claims from the null address; only 66 and 67 answer.
    const auto asked = node.sentWithPgn(59904);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(srcOf(asked[0]), 254);
    EXPECT_EQ(asked[0].id & 0xFF00, 0xFF00u);
    EXPECT_EQ(hexOf(asked[0].data, asked[0].len), "00EE00");
    node.injectMsg(claimFrom(66, 1000));
    node.injectMsg(claimFrom(67, 67));
    node.parseAll();
    idle(node, clock, tNMEA2000::ClaimWaitMs);
    EXPECT_EQ(node.GetN2kSource(), 68) << "the first free address from the preferred one";
    idle(node, clock, tNMEA2000::ClaimWaitMs);
    EXPECT_TRUE(node.IsRunning());
    EXPECT_EQ(srcOf(claimsFromNode(node).back()), 68);
}

TEST_F(Node, AFullTableOfAnsweredRequestsStillLetsANewNodeIn)
{
    const struct
    {
        const char* name;
        std::function<void(TestNode&)> fill;
    } fills[] = {
        {"one node asking for 600 PGNs within 0.6 s",
         [&](TestNode& n) {
             for (int i = 0; i < 600; ++i) {
                 n.injectMsg(requestFrom(20, 66, 65000 + i));
                 n.parseAll();
                 clock.advance(1);
             }
         }},
        {"every other node asking for claims, to us and to everyone, and some for more",
         [&](TestNode& n) {
             for (int a = 0; a < 254; ++a) {
                 for (unsigned char to : {66, 255})
                     if (a != 66 && !(a == 100 && to == 255))
                         n.injectMsg(requestFrom(uint8_t(a), to, 60928));
             }
             for (int a = 0; a < 7; ++a)
                 n.injectMsg(requestFrom(uint8_t(a), 66, 126998));
             n.parseAll();
         }},
    };
    for (const auto& fill : fills) {
        SCOPED_TRACE(fill.name);
        TestNode n;
        n.SetMode(N2km_ListenAndNode, 66);
        bringUp(n, clock);
        fill.fill(n);
        idle(n, clock, 200); // what the filling asked for goes out
        n.sent.clear();
        // A node at power-up asks everyone for their claims: answered within a second.
        n.injectMsg(requestFrom(100, 255, 60928));
        n.parseAll();
        idle(n, clock, 1000);
        EXPECT_EQ(claimsFromNode(n).size(), 1u);
    }
}

namespace {

// A request to the node at 66 from the requester `k` of ever-new ones: for product information or
// PGN lists, to it or to everyone, for a PGN it does not send, or a transport session to it.
tN2kMsg requestOfKind(int kind, int k)
{
    const unsigned char from = uint8_t(k % 253 < 66 ? k % 253 : k % 253 + 1);
    switch (kind % 5) {
    case 0: return requestFrom(from, 66, 126996);
    case 1: return requestFrom(from, 255, 126996);
    case 2: return requestFrom(from, 255, 126464);
    case 3: return requestFrom(from, 66, uint32_t(65000 + k % 200));
    default: {
        tN2kMsg rts(from, 7, 60416);
        rts.Destination = 66;
        for (int b : {16, 20, 0, 3, 0xFF, 0x14, 0xF0, 0x01})
            rts.AddByte(uint8_t(b));
        return rts;
    }
    }
}

} // namespace

TEST_F(Node, AnswersToEverNewRequestersTakeAtMostTheirShareOfTheBus)
{
    bringUp(node, clock);
    node.sent.clear();
    constexpr int cSeconds = 3;
    uint32_t askedAt = 0, answeredAt = 0;
    int k = 0;
    // 2,000 requests a second, one every half millisecond.
    for (int ms = 0; ms < cSeconds * 1000; ms += 10) {
        for (int i = 0; i < 20; ++i, ++k)
            node.injectMsg(requestOfKind(k, k / 5));
        if (ms == 1500) {
            // A node at power-up asks everyone for their claims in the middle of it all.
            askedAt = TestMillis::now();
            node.injectMsg(requestFrom(250, 255, 60928));
        }
        node.parseAll();
        if (askedAt && !answeredAt && !claimsFromNode(node).empty())
            answeredAt = TestMillis::now();
        clock.advance(10);
    }
    ASSERT_NE(answeredAt, 0u);
    EXPECT_LE(answeredAt - askedAt, 1000u);
    EXPECT_EQ(claimsFromNode(node).size(), 1u);
    const size_t answers = node.sent.size() - claimsFromNode(node).size();
    EXPECT_LE(answers, tNMEA2000::SendBurstFrames + cSeconds * tNMEA2000::SendFramesPerSecond);
    EXPECT_GE(answers, cSeconds * tNMEA2000::SendFramesPerSecond / 2) << "the share is used";
    EXPECT_GT(node.RequestsDropped(), uint32_t(cSeconds * 1000));
}

TEST_F(Node, ClaimRequestsFromEverNewRequestersShareTheClaimsSent)
{
    bringUp(node, clock);
    node.sent.clear();
    constexpr int cSeconds = 2;
    int k = 0;
    // 500 requests a second: as many as there are requesters (each asking us and everyone), so
    // none asks again within its second.
    for (int ms = 0; ms < cSeconds * 1000; ms += 10) {
        for (int i = 0; i < 5; ++i, ++k) {
            const unsigned char from = uint8_t(k % 253 < 66 ? k % 253 : k % 253 + 1);
            node.injectMsg(requestFrom(from, k % 2 ? 255 : 66, 60928));
        }
        node.parseAll();
        clock.advance(10);
    }
    const size_t duringFlood = claimsFromNode(node).size();
    EXPECT_LE(duringFlood, tNMEA2000::ClaimBurst + cSeconds * tNMEA2000::ClaimsPerSecond + 1);
    EXPECT_GE(duringFlood, cSeconds * tNMEA2000::ClaimsPerSecond);
    // The requests of the last moments are answered by the next claim.
    idle(node, clock, 1000 / tNMEA2000::ClaimsPerSecond);
    EXPECT_EQ(claimsFromNode(node).size(), duringFlood + 1);
    idle(node, clock, 1000);
    EXPECT_EQ(claimsFromNode(node).size(), duringFlood + 1);
}

namespace {

// A group-function command to the node at 66 setting its lower device instance and system instance.
tN2kMsg instanceCommand(unsigned char from, unsigned char lower, unsigned char system)
{
    tN2kMsg cmd(from, 3, 126208);
    cmd.Destination = 66;
    cmd.AddByte(1);
    cmd.Add3ByteUInt(60928);
    cmd.AddByte(0xF8);
    cmd.AddByte(2);
    cmd.AddByte(3);
    cmd.AddByte(lower);
    cmd.AddByte(8);
    cmd.AddByte(system);
    return cmd;
}

struct Flood
{
    const char* name;
    // The k-th message of the flood; `from` is a sender address other than ours.
    std::function<void(TestNode&, int k, unsigned char from, std::mt19937_64&)> next;
};

// Frames the node sent in each 10 ms step, without its heartbeats.
struct SentLog
{
    std::vector<size_t> perStep;
    size_t maxInAnySecond() const
    {
        size_t most = 0, window = 0;
        for (size_t i = 0; i < perStep.size(); ++i) {
            window += perStep[i];
            if (i >= 100)
                window -= perStep[i - 100];
            most = std::max(most, window);
        }
        return most;
    }
};

size_t sentButHeartbeats(const TestNode& node)
{
    return node.sent.size() - node.sentWithPgn(126993).size();
}

} // namespace

// Whatever a flood brings (new NAMEs, requests from new requesters, instance commands, our own
// commands sent without pause), what the node sends besides its heartbeats stays within its share
// of the bus in every second, bursts included, and every device still on the bus is asked for its
// product information in the end.
TEST(NodeShareOfTheBus, FloodsOfEveryKindKeepWhatItSendsWithinTheShare)
{
    const Flood floods[] = {
        {"claims of new NAMEs", [](TestNode& n, int, unsigned char from, std::mt19937_64& rng) {
             n.injectMsg(claimFrom(from, 0xF000000000000000ull | (rng() >> 4)));
         }},
        {"product information of new devices", [](TestNode& n, int k, unsigned char from, std::mt19937_64& rng) {
             n.injectMsg(claimFrom(from, 0xF000000000000000ull | (rng() >> 4)));
             tN2kMsg p(from, 6, 126996);
             p.Add2ByteUInt(2100);
             p.Add2ByteUInt(1);
             for (int t = 0; t < 4; ++t)
                 p.AddStr(("M" + std::to_string(k)).c_str(), 32);
             p.AddByte(1);
             p.AddByte(1);
             n.injectMsg(p);
         }},
        {"data from unknown senders", [](TestNode& n, int, unsigned char from, std::mt19937_64&) {
             n.injectMsg(headingFrom(from));
         }},
        {"requests from new requesters", [](TestNode& n, int k, unsigned char from, std::mt19937_64&) {
             n.injectMsg(requestFrom(from, k % 2 ? 66 : 255, k % 3 ? 126996 : 60928));
         }},
        {"requests for any PGN", [](TestNode& n, int k, unsigned char from, std::mt19937_64& rng) {
             n.injectMsg(requestFrom(from, k % 2 ? 66 : 255, uint32_t(rng() % 0x20000)));
         }},
        {"instance commands", [](TestNode& n, int k, unsigned char from, std::mt19937_64&) {
             n.injectMsg(instanceCommand(from, uint8_t(k % 8), uint8_t(k % 16)));
         }},
        {"commands of our own", [](TestNode& n, int k, unsigned char, std::mt19937_64&) {
             tN2kMsg own(66, 3, 130845);
             for (int b = 0; b < 14; ++b)
                 own.AddByte(uint8_t(k + b));
             n.SendMsg(own);
         }},
    };
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.name);
        TestMillis clock{5000};
        TestNode node;
        setUpAsDisplay(node);
        tN2kDeviceList list(&node);
        bringUp(node, clock);
        node.sent.clear();
        std::mt19937_64 rng(89);
        SentLog log, requests;
        int k = 0;
        // 2,000 messages a second for three seconds, from 40 addresses.
        for (int ms = 0; ms < 3000; ms += 10) {
            const size_t before = sentButHeartbeats(node);
            const size_t requestsBefore = node.sentWithPgn(59904).size();
            for (int i = 0; i < 20; ++i, ++k)
                flood.next(node, k, uint8_t(k % 40 < 30 ? k % 40 : k % 40 + 40), rng);
            node.parseAll();
            log.perStep.push_back(sentButHeartbeats(node) - before);
            requests.perStep.push_back(node.sentWithPgn(59904).size() - requestsBefore);
            clock.advance(10);
        }
        EXPECT_LE(log.maxInAnySecond(), size_t(tNMEA2000::SendShareFrames));
        EXPECT_LE(requests.maxInAnySecond(), size_t(tN2kDeviceList::RequestsPerSecond + tN2kDeviceList::RequestBurst));
        EXPECT_TRUE(node.HasAddress());

        // After the flood every device still on the bus answers what it is asked; each is asked
        // for its product information in the end, at a few requests a second.
        for (int ms = 0; ms < 60000; ms += 50) {
            const size_t before = node.sent.size();
            clock.advance(50);
            node.ParseMessages();
            for (size_t f = before; f < node.sent.size(); ++f) {
                if (pgnOf(node.sent[f]) != 59904)
                    continue;
                const unsigned char to = (node.sent[f].id >> 8) & 0xFF;
                const unsigned long pgn =
                    node.sent[f].data[0] | (node.sent[f].data[1] << 8) | (unsigned long)(node.sent[f].data[2]) << 16;
                if (pgn == 60928)
                    node.injectMsg(claimFrom(to, 0xE000000000000000ull | to));
                else if (pgn == 126996)
                    node.injectMsg(tN2kMsg([&] {
                        tN2kMsg p(to, 6, 126996);
                        p.Add2ByteUInt(2100);
                        p.Add2ByteUInt(1);
                        for (int t = 0; t < 4; ++t)
                            p.AddStr("Answered", 32);
                        p.AddByte(1);
                        p.AddByte(1);
                        return p;
                    }()));
            }
            node.parseAll();
        }
        for (int a = 0; a < 254; ++a) {
            const auto* dev = list.LocalFindDeviceBySource(uint8_t(a));
            if (!dev)
                continue;
            EXPECT_TRUE(dev->ProductInformationStored()) << "device at " << a;
            EXPECT_NE(dev->GetName(), 0u) << "device at " << a;
        }
    }
}

// A driver that wakes only for frames and when the node says its work is due still asks every
// device that waits to be asked, at the pace of the requests.
TEST(NodeShareOfTheBus, DueWorkIsToldSoADriverThatWakesOnlyForItAsksEveryDevice)
{
    TestMillis clock{5000};
    TestNode node;
    node.SetMode(N2km_ListenAndNode, 66);
    tN2kDeviceList list(&node);
    bringUp(node, clock);
    EXPECT_EQ(node.MillisToDueWork(), tNMEA2000::DefaultHeartbeatMs);
    for (unsigned char a = 10; a < 30; ++a)
        node.injectMsg(claimFrom(a, 0xF000000000000000ull | a));
    node.parseAll();
    const uint32_t start = TestMillis::now();
    int wakes = 0;
    while (node.sentWithPgn(59904).size() < 20 && wakes < 1000) {
        const uint32_t due = node.MillisToDueWork();
        ASSERT_LE(due, 1000u / tN2kDeviceList::RequestsPerSecond);
        clock.advance(due);
        node.ParseMessages();
        ++wakes;
    }
    EXPECT_EQ(node.sentWithPgn(59904).size(), 20u);
    // Twenty devices at four a second, two at once to begin with.
    EXPECT_GE(TestMillis::now() - start,
              1000u * (20 - tN2kDeviceList::RequestBurst) / tN2kDeviceList::RequestsPerSecond);
}

// A burst of instance changes announces the new NAME by claims at the claim credit's pace, the
// last claim carrying the last NAME.
TEST(NodeShareOfTheBus, InstanceChangesAreClaimedAtThePaceOfClaimsTheLastWinning)
{
    TestMillis clock{5000};
    InstanceNode node;
    node.SetMode(N2km_ListenAndNode, 66);
    bringUp(node, clock);
    node.sent.clear();
    for (int ms = 0; ms < 2000; ms += 10) {
        for (int i = 0; i < 6; ++i)
            node.injectMsg(instanceCommand(20, uint8_t((ms / 10 + i) % 8), uint8_t(i)));
        node.parseAll();
        clock.advance(10);
    }
    node.injectMsg(instanceCommand(20, 6, 9));
    node.parseAll();
    const size_t duringBurst = claimsFromNode(node).size();
    EXPECT_LE(duringBurst, tNMEA2000::ClaimBurst + 2 * tNMEA2000::ClaimsPerSecond + 1);
    idle(node, clock, 500);
    const auto claims = claimsFromNode(node);
    ASSERT_FALSE(claims.empty());
    uint64_t last = 0;
    for (int b = 7; b >= 0; --b)
        last = (last << 8) | claims.back().data[b];
    EXPECT_EQ(last, node.GetDeviceName());
    EXPECT_EQ(node.GetDeviceInstanceLower(), 6);
    EXPECT_EQ(node.GetSystemInstance(), 9);
    // A command that changes nothing claims nothing.
    idle(node, clock, 1000);
    const size_t settled = claimsFromNode(node).size();
    node.injectMsg(instanceCommand(21, 6, 9));
    node.parseAll();
    idle(node, clock, 1000);
    EXPECT_EQ(claimsFromNode(node).size(), settled);
}

namespace {

class AddressNode : public TestNode
{
public:
    using TestNode::TestNode;
    std::vector<int> claimed;

protected:
    void AddressClaimed(unsigned char address) override { claimed.push_back(address); }
};

} // namespace

// Each address the node moves to is told when its claim goes out, never its null address and
// never the preferred one it starts on.
TEST(NodeShareOfTheBus, TheAddressClaimedIsToldWhenTheClaimGoes)
{
    TestMillis clock{5000};
    AddressNode node;
    setUpAsDisplay(node);
    bringUp(node, clock);
    EXPECT_TRUE(node.claimed.empty());
    // Lower NAMEs chase it from every address in turn, then stop.
    for (int round = 0; round < 300; ++round) {
        node.injectMsg(claimFrom(node.GetN2kSource() == 254 ? uint8_t(round % 252) : node.GetN2kSource(), 1));
        node.parseAll();
        clock.advance(10);
    }
    idle(node, clock, tNMEA2000::DefaultClaimRetryMs + 2 * tNMEA2000::ClaimWaitMs + 500);
    ASSERT_TRUE(node.HasAddress());
    ASSERT_FALSE(node.claimed.empty());
    EXPECT_EQ(node.claimed.back(), node.GetN2kSource());
    for (int a : node.claimed)
        EXPECT_LT(a, 252);
}

namespace {

// A node whose driver checks each frame as it leaves: one the share of the bus was taken for, or
// the node's own heartbeat. Anything else left without its share.
class ShareCheckedNode : public TestNode
{
public:
    std::vector<unsigned long> outsideShare;
    size_t withinShare = 0;

protected:
    bool CANSendFrame(unsigned long id, unsigned char len, const unsigned char* data, bool wait) override
    {
        if (!TestNode::CANSendFrame(id, len, data, wait))
            return false;
        if (FramesWithinShare() > withinShare)
            ++withinShare;
        else
            outsideShare.push_back(pgnOf(sent.back()));
        return true;
    }
};

// A transport session's control frame from `from` to the node at 66.
CanFrame transportControl(unsigned char from, std::initializer_list<unsigned char> bytes)
{
    CanFrame f;
    f.id = N2ktoCanID(7, 60416, from, 66);
    f.len = 8;
    std::copy(bytes.begin(), bytes.end(), f.data);
    return f;
}

CanFrame transportData(unsigned char from, unsigned char sequence)
{
    CanFrame f;
    f.id = N2ktoCanID(7, 60160, from, 66);
    f.len = 8;
    std::memset(f.data, sequence, 8);
    f.data[0] = sequence;
    return f;
}

tN2kMsg groupFunction(unsigned char from, std::initializer_list<unsigned char> bytes)
{
    tN2kMsg m(from, 3, 126208);
    m.Destination = 66;
    for (unsigned char b : bytes)
        m.AddByte(b);
    return m;
}

} // namespace

// Every way the node sends (its own messages at once or after waiting, the device list's requests,
// answers, refusals, acknowledgements, transport replies, claims of every cause and the null
// address's request for claims): each frame leaves with its share of the bus taken, but for the
// heartbeat.
TEST(NodeShareOfTheBus, EveryFrameButTheHeartbeatLeavesWithItsShareTaken)
{
    const struct
    {
        const char* name;
        std::function<void(ShareCheckedNode&, TestMillis&)> act;
        // The frames the row sends at least, heartbeats aside.
        size_t frames;
    } cases[] = {
        {"a message of its own, one frame", [](ShareCheckedNode& n, TestMillis&) {
             tN2kMsg m(66, 6, 59904);
             SetN2kPGN59904(m, 20, 126996);
             ASSERT_TRUE(n.SendMsg(m));
         }, 1},
        {"a message of its own, a fast packet", [](ShareCheckedNode& n, TestMillis&) {
             ASSERT_TRUE(n.SendMsg(groupFunction(66, {1, 0x00, 0xEE, 0x00, 0xF8, 1, 3, 2})));
         }, 2},
        {"messages of its own that waited for the share", [](ShareCheckedNode& n, TestMillis& clock) {
             for (int k = 0; k < 40; ++k) {
                 tN2kMsg own(66, 3, 130845);
                 for (int b = 0; b < 14; ++b)
                     own.AddByte(uint8_t(k + b));
                 ASSERT_TRUE(n.SendMsg(own));
             }
             idle(n, clock, 2000);
         }, 120},
        {"the device list asks for a claim and product information", [](ShareCheckedNode& n, TestMillis& clock) {
             n.injectMsg(headingFrom(30));
             n.injectMsg(claimFrom(31, 0xF000000000000031ull));
             n.parseAll();
             idle(n, clock, 1000);
         }, 2},
        {"answers to requests", [](ShareCheckedNode& n, TestMillis&) {
             for (unsigned long pgn : {60928ul, 126996ul, 126998ul, 126464ul, 126993ul})
                 n.injectMsg(requestFrom(20, 66, pgn));
             n.parseAll();
         }, 1 + 20 + 1 + 7},
        {"a refusal of a PGN it does not send", [](ShareCheckedNode& n, TestMillis&) {
             n.injectMsg(requestFrom(20, 66, 65000));
             n.parseAll();
         }, 1},
        {"acknowledgements of group functions", [](ShareCheckedNode& n, TestMillis&) {
             n.injectMsg(groupFunction(20, {0, 0x14, 0xF0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
             n.injectMsg(groupFunction(21, {3, 0x14, 0xF0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
             n.injectMsg(instanceCommand(22, 3, 2));
             n.parseAll();
         }, 3},
        {"replies in a transport session to it", [](ShareCheckedNode& n, TestMillis&) {
             // 20 bytes of PGN 126208 in three packets, one per clear-to-send.
             n.inject(transportControl(20, {16, 20, 0, 3, 1, 0x08, 0xED, 0x01}));
             for (unsigned char seq = 1; seq <= 3; ++seq)
                 n.inject(transportData(20, seq));
             n.parseAll();
         }, 4},
        {"claims that defend its address and that take another", [](ShareCheckedNode& n, TestMillis& clock) {
             n.injectMsg(claimFrom(66, n.GetDeviceName() + 1));
             n.parseAll();
             clock.advance(1000);
             n.injectMsg(claimFrom(66, 1));
             n.parseAll();
             idle(n, clock, 1000);
         }, 2},
        {"the null address's claim and its request for claims", [](ShareCheckedNode& n, TestMillis& clock) {
             for (int a = 0; a < 252; ++a)
                 n.injectMsg(claimFrom(uint8_t(a), uint64_t(a + 1)));
             n.parseAll();
             idle(n, clock, tNMEA2000::DefaultClaimRetryMs + 2 * tNMEA2000::ClaimWaitMs + 500);
         }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestMillis clock{5000};
        ShareCheckedNode node;
        setUpAsDisplay(node);
        node.SetProductInformation("SERIAL", 0, "Korvane VYR", "1.21.0", "KOVYR");
        tN2kDeviceList list(&node);
        bringUp(node, clock);
        ASSERT_TRUE(node.IsRunning());
        const auto butHeartbeats = [&] { return node.sent.size() - node.sentWithPgn(126993).size(); };
        const size_t before = butHeartbeats();
        c.act(node, clock);
        EXPECT_GE(butHeartbeats() - before, c.frames);
        for (unsigned long pgn : node.outsideShare)
            EXPECT_EQ(pgn, 126993ul) << "a frame of PGN " << pgn << " left without its share";
        EXPECT_EQ(node.withinShare, node.FramesWithinShare()) << "a share taken for a frame that never left";
    }
}

// With the share spent on messages of its own, the node's claims still go at once; answers,
// acknowledgements and the device list's requests wait for the share or are refused.
TEST(NodeShareOfTheBus, ClaimsGoFirstWhenTheShareIsSpent)
{
    TestMillis clock{5000};
    TestNode node;
    setUpAsDisplay(node);
    tN2kDeviceList list(&node);
    bringUp(node, clock);
    for (int k = 0; k < 40; ++k) {
        tN2kMsg own(66, 3, 130845);
        for (int b = 0; b < 14; ++b)
            own.AddByte(uint8_t(k + b));
        ASSERT_TRUE(node.SendMsg(own));
    }
    node.sent.clear();
    const uint32_t dropped = node.RequestsDropped();
    node.injectMsg(requestFrom(20, 66, 126996));
    node.injectMsg(groupFunction(21, {3, 0x14, 0xF0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    node.injectMsg(headingFrom(30));
    node.injectMsg(claimFrom(66, node.GetDeviceName() + 1));
    node.parseAll();
    ASSERT_EQ(node.sent.size(), 1u);
    EXPECT_EQ(pgnOf(node.sent[0]), 60928ul);
    EXPECT_EQ(node.RequestsDropped(), dropped + 2);
    EXPECT_TRUE(node.sentWithPgn(59904).empty());
}
