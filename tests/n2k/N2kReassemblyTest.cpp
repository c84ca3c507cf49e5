/*
 * Checks how multi-frame messages are put back together, by fast packet and by ISO transport.
 * Tests build a message with a known byte ramp, cut it into frames, and pass these with an
 * explicit time to a small wrapper that owns the receiver under test and stores what it completes.
 * No node, bus or clock takes part, so order, loss and time-outs are set by the frames and times
 * fed. Each wrapper keeps open sessions between calls, so unrelated cases need a new one.
 */
#include "N2kTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Fills the payload with seed, seed + 1 and so on, modulo 256, so a lost, swapped or foreign byte
// shows up in the comparison.
tN2kMsg sample(unsigned long pgn, unsigned char src, int len, unsigned char seed)
{
    tN2kMsg m(src, 6, pgn);
    for (int k = 0; k < len; ++k)
        m.AddByte(uint8_t(seed + k));
    return m;
}

struct Collector
{
    tN2kFastPacketAssembler fp;
    std::vector<tN2kMsg> done;
    // Splits the identifier into its fields first, because the assembler takes them separately. A
    // message is stored only when AddFrame returns true, so `done` keeps the order of completion.
    void feed(const CanFrame& f, uint32_t now)
    {
        unsigned char p, s, d;
        unsigned long g;
        CanIdToN2k(f.id, p, g, s, d);
        tN2kMsg out;
        if (fp.AddFrame(p, g, s, d, f.len, f.data, now, out))
            done.push_back(out);
    }
};

} // namespace

TEST(FastPacket, ReassemblesInterleavedSources)
{
    const tN2kMsg a = sample(126996, 35, 134, 1), b = sample(126996, 36, 134, 100), c = sample(129029, 35, 43, 7);
    const auto fa = framesOf(a, 2), fb = framesOf(b, 5), fc = framesOf(c, 1);
    // The first frame carries 6 data bytes and the others 7: 134 - 6 = 128 needs 19 more frames,
    // 20 in all.
    ASSERT_EQ(fa.size(), 20u);
    Collector col;
    for (size_t k = 0; k < fa.size(); ++k) {
        col.feed(fa[k], 0);
        col.feed(fb[k], 0);
        if (k < fc.size())
            col.feed(fc[k], 0);
    }
    ASSERT_EQ(col.done.size(), 3u);
    // The 43-byte message needs only 7 frames, so it ends in round 7, while the long ones end in
    // round 20, a before b.
    EXPECT_EQ(col.done[0].PGN, 129029ul);
    EXPECT_EQ(hexOf(col.done[0].Data, col.done[0].DataLen), hexOf(c.Data, c.DataLen));
    EXPECT_EQ(hexOf(col.done[1].Data, col.done[1].DataLen), hexOf(a.Data, a.DataLen));
    EXPECT_EQ(col.done[2].Source, 36);
    EXPECT_EQ(hexOf(col.done[2].Data, col.done[2].DataLen), hexOf(b.Data, b.DataLen));
    EXPECT_EQ(col.fp.OpenCount(), 0u);
}

TEST(FastPacket, BrokenSequencesAreDroppedNeverGlued)
{
    const tN2kMsg m = sample(126996, 35, 134, 1);
    const auto f = framesOf(m, 3);
    const auto other = framesOf(sample(126996, 35, 134, 9), 4);
    struct Case
    {
        const char* name;
        std::vector<std::pair<CanFrame, uint32_t>> frames;
    };
    // Picks frames of `f` by index, so an order can skip or repeat them; without times they all
    // arrive at 0.
    auto all = [&](std::vector<int> order, std::vector<uint32_t> times = {}) {
        std::vector<std::pair<CanFrame, uint32_t>> v;
        for (size_t k = 0; k < order.size(); ++k)
            v.push_back({f[size_t(order[k])], times.empty() ? 0 : times[k]});
        return v;
    };
    std::vector<int> gap, repeat, full;
    for (int k = 0; k < 20; ++k) {
        full.push_back(k);
        if (k != 7)
            gap.push_back(k);
        repeat.push_back(k);
        if (k == 4)
            repeat.push_back(k);
    }
    std::vector<uint32_t> slow(20, 0);
    // Frames 0 to 9 come at 0 and the rest at 800 ms, a pause that must exceed the time-out.
    for (size_t k = 10; k < 20; ++k)
        slow[k] = 800;
    auto otherSeq = all(full);
    // Same index 9 but sequence 4 instead of 3: the first byte is 0x89 where 0x69 is due.
    otherSeq[9].first = other[9];
    auto restart = all({0, 1, 2});
    for (size_t k = 0; k < 20; ++k)
        restart.push_back({other[k], 0});
    // Only frame 0 carries the length, so the remaining 19 cannot open a message.
    auto noStart = all(full);
    noStart.erase(noStart.begin());

    Case cases[] = {
        {"gap", all(gap)},
        {"repeated frame", all(repeat)},
        {"frame of another sequence", otherSeq},
        {"time-out", all(full, slow)},
        {"no first frame", noStart},
    };
    for (const Case& c : cases) {
        Collector col;
        for (const auto& [fr, t] : c.frames)
            col.feed(fr, t);
        EXPECT_TRUE(col.done.empty()) << c.name;
    }
    // A new first frame restarts: only the second, complete message comes out.
    Collector col;
    for (const auto& [fr, t] : restart)
        col.feed(fr, t);
    ASSERT_EQ(col.done.size(), 1u);
    // The payloads start with 1 and 9, so this byte tells which message came out.
    EXPECT_EQ(col.done[0].Data[0], 9);
}

TEST(FastPacket, TimeOutComparesAcrossTheWrap)
{
    const auto f = framesOf(sample(126996, 35, 20, 1));
    Collector col;
    // Twenty bytes make three frames (6 + 7 + 7). The last arrives 0x200 ms after the first in
    // unsigned arithmetic, though its time is the smaller number.
    col.feed(f[0], 0xFFFFFF00u);
    col.feed(f[1], 0xFFFFFF80u);
    col.feed(f[2], 0x00000100u); // 0x180 ms later: still inside the time-out
    EXPECT_EQ(col.done.size(), 1u);
}

TEST(FastPacket, BadLengthsAreRefused)
{
    Collector col;
    const unsigned long id = N2ktoCanID(6, 126996, 35, 255);
    // A 5-bit frame index allows 6 + 31 * 7 = 223 bytes, so 224 is one too many.
    CanFrame big{id, 8, {0x00, 224, 1, 2, 3, 4, 5, 6}};
    CanFrame zero{id, 8, {0x20, 0, 1, 2, 3, 4, 5, 6}};
    CanFrame shortFirst{id, 4, {0x40, 20, 1, 2}};
    CanFrame empty{id, 0, {}};
    for (const CanFrame& f : {big, zero, shortFirst, empty})
        col.feed(f, 0);
    // Continues sequence 0, which `big` tried to open; it must find nothing to join.
    CanFrame next{id, 8, {0x01, 1, 2, 3, 4, 5, 6, 7}};
    col.feed(next, 0);
    EXPECT_TRUE(col.done.empty());
    EXPECT_EQ(col.fp.OpenCount(), 0u);
    tN2kMsg out;
    EXPECT_FALSE(col.fp.AddFrame(6, 126996, 35, 255, 12, next.data, 0, out));
    // A short message in one frame completes at once.
    CanFrame single{id, 8, {0x60, 3, 9, 8, 7, 0xFF, 0xFF, 0xFF}};
    col.feed(single, 0);
    ASSERT_EQ(col.done.size(), 1u);
    EXPECT_EQ(col.done[0].DataLen, 3);
}

TEST(FastPacket, OpenSlotsAreCapped)
{
    Collector col;
    // 600 first frames of 100-byte messages, none continued and all at time 0, so neither
    // completion nor time-out can free a slot.
    for (int src = 0; src < 200; ++src)
        for (unsigned long pgn : {126996ul, 129029ul, 130824ul})
            col.feed(framesOf(sample(pgn, uint8_t(src), 100, 0))[0], 0);
    EXPECT_LE(col.fp.OpenCount(), tN2kFastPacketAssembler::MaxOpen);
}

namespace {
struct TpHarness
{
    tN2kIsoTpReceiver rx;
    std::vector<tN2kMsg> replies;
    std::vector<tN2kMsg> done;
    // Plays a frame to a receiver at address 66; what it sends back lands in `replies`.
    void feed(unsigned long pgn, unsigned char src, unsigned char dst, std::vector<unsigned char> bytes,
              uint32_t now = 0)
    {
        tN2kMsg out;
        if (rx.AddFrame(pgn, src, dst, 66, uint8_t(bytes.size()), bytes.data(), now, out,
                        [this](const tN2kMsg& m) { replies.push_back(m); }))
            done.push_back(out);
    }
    // Sends packets `from` to `to`, counted from 1. Packet p carries the bytes from (p - 1) * 7,
    // and the last is padded with 0xFF.
    void data(unsigned char src, unsigned char dst, const tN2kMsg& m, int from, int to)
    {
        for (int p = from; p <= to; ++p) {
            std::vector<unsigned char> b(8, 0xFF);
            b[0] = uint8_t(p);
            for (int k = 0; k < 7 && (p - 1) * 7 + k < m.DataLen; ++k)
                b[size_t(1 + k)] = m.Data[(p - 1) * 7 + k];
            feed(60160, src, dst, b);
        }
    }
};
} // namespace

TEST(IsoTransport, BroadcastSessionDelivers)
{
    const tN2kMsg m = sample(65000, 20, 30, 3);
    TpHarness h;
    // Broadcast announcement: 30 bytes in 5 packets, then the PGN low byte first, 0x00FDE8 =
    // 65000. The 5 packets hold 35 bytes, so the padding must be cut off.
    h.feed(60416, 20, 255, {32, 30, 0, 5, 0xFF, 0xE8, 0xFD, 0x00});
    h.data(20, 255, m, 1, 5);
    ASSERT_EQ(h.done.size(), 1u);
    EXPECT_EQ(h.done[0].PGN, 65000ul);
    EXPECT_EQ(h.done[0].Source, 20);
    EXPECT_EQ(hexOf(h.done[0].Data, h.done[0].DataLen), hexOf(m.Data, m.DataLen));
    EXPECT_TRUE(h.replies.empty());
}

TEST(IsoTransport, AddressedSessionIsPacedAndAcknowledged)
{
    const tN2kMsg m = sample(126720, 20, 40, 3);
    TpHarness h;
    // Request to send 40 bytes in 6 packets, at most 3 per clearance, for PGN 0x01EF00 = 126720.
    h.feed(60416, 20, 66, {16, 40, 0, 6, 3, 0x00, 0xEF, 0x01});
    ASSERT_EQ(h.replies.size(), 1u);
    EXPECT_EQ(hexOf(h.replies[0].Data, 8), "110301FFFF00EF01"); // CTS: 3 packets from 1
    h.data(20, 66, m, 1, 3);
    ASSERT_EQ(h.replies.size(), 2u);
    // The next clearance comes only after packet 3: three more, from packet 4.
    EXPECT_EQ(hexOf(h.replies[1].Data, 3), "110304");
    h.data(20, 66, m, 4, 6);
    ASSERT_EQ(h.done.size(), 1u);
    EXPECT_EQ(h.done[0].Destination, 66);
    EXPECT_EQ(hexOf(h.done[0].Data, h.done[0].DataLen), hexOf(m.Data, m.DataLen));
    ASSERT_EQ(h.replies.size(), 3u);
    EXPECT_EQ(hexOf(h.replies[2].Data, 8), "13280006FF00EF01"); // end of message
}

TEST(IsoTransport, OversizeAndSurplusSessionsAreRefused)
{
    TpHarness h;
    // 32 packets of 7 bytes do hold 224, so the size alone is the reason to refuse.
    h.feed(60416, 20, 66, {16, 224, 0, 32, 0xFF, 0x00, 0xEF, 0x01});
    ASSERT_EQ(h.replies.size(), 1u);
    EXPECT_EQ(h.replies[0].Data[0], 255); // abort
    EXPECT_EQ(h.rx.OpenCount(), 0u);
    h.feed(60416, 21, 255, {32, 0xFF, 0xFF, 0xFF, 0xFF, 0xE8, 0xFD, 0x00});
    EXPECT_EQ(h.rx.OpenCount(), 0u);
    for (int src = 0; src < 40; ++src)
        h.feed(60416, uint8_t(src), 255, {32, 30, 0, 5, 0xFF, 0xE8, 0xFD, 0x00});
    EXPECT_EQ(h.rx.OpenCount(), tN2kIsoTpReceiver::MaxSessions);
    // Sessions time out and free their places; one to another node is not ours.
    h.feed(60416, 50, 255, {32, 30, 0, 5, 0xFF, 0xE8, 0xFD, 0x00}, tN2kIsoTpReceiver::TimeoutMs + 1);
    // The sessions opened at 0 are gone and only source 50 holds a place.
    EXPECT_EQ(h.rx.OpenCount(), 1u);
    h.feed(60416, 51, 77, {16, 30, 0, 5, 0xFF, 0x00, 0xEF, 0x01}, tN2kIsoTpReceiver::TimeoutMs + 1);
    EXPECT_EQ(h.rx.OpenCount(), 1u);
}
