// libFuzzer target over the whole NMEA 2000 stack: frames (any identifier, any length) and steps
// of the clock (FuzzInput.h) reach a node on an in-memory bus with the device list attached, so
// fast-packet and ISO transport reassembly, the address claim and its conflicts, requests and
// their answers, product and configuration information, heartbeats and every PGN parser (the
// standard ones and the proprietary codec) run as they do in the display.
// CTest runs it for a few seconds; see the README for long runs.
#include "BAndGMessages.h"
#include "FrameQueueNode.h"
#include "FuzzSupport.h"
#include "FuzzInput.h"
#include "N2kDeviceList.h"
#include "N2kMessages.h"
#include "NMEA2000.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class FuzzNode : public FrameQueueNode<FuzzFrame>
{
protected:
    bool CANSendFrame(unsigned long id, unsigned char len, const unsigned char *data, bool) override
    {
        if (len > 8 || id > 0x1FFFFFFF)
            std::abort(); // the node must never put such a frame on the bus
        (void)data;
        return true;
    }
};

// Every parser sees every message, as the display's handlers do for their own PGNs.
struct AllParsers : tNMEA2000::tMsgHandler
{
    using tMsgHandler::tMsgHandler;
    void HandleMsg(const tN2kMsg &m) override
    {
        if (m.DataLen < 0 || m.DataLen > MaxN2kMsgLen)
            std::abort();
        unsigned char u1, u2, u3, u4, u5, u6;
        uint8_t b1, b2, b3, b4;
        uint16_t w1, w2;
        uint32_t l1, l2;
        uint64_t q1;
        int16_t s1;
        int8_t c1;
        int i1;
        double d1, d2, d3, d4, d5, d6, d7, d8;
        ParseN2kPGN126992(m, w1, d1);
        ParseN2kPGN127233(m, u1, l1, u2, d1, u3, w1, d2, d3, d4, u4, d5, d6, l2, u5);
        ParseN2kPGN127245(m, d1);
        ParseN2kPGN127250(m, d1, d2, d3, u1);
        ParseN2kPGN127257(m, d1, d2);
        ParseN2kPGN127258(m, d1);
        ParseN2kPGN127488(m, u1, d1);
        ParseN2kPGN127489(m, u1, d1, d2, d3, d4, d5, d6, d7, w1, c1);
        ParseN2kPGN127493(m, u1, u2, d1, d2, u3);
        ParseN2kPGN127508(m, d1);
        ParseN2kPGN128259(m, d1, u1);
        ParseN2kPGN128267(m, d1, d2);
        ParseN2kPGN128275(m, l1, l2);
        ParseN2kPGN129025(m, d1, d2);
        ParseN2kPGN129026(m, u1, d1, d2);
        ParseN2kPGN129029(m, w1, d1, d2, d3, u1);
        ParseN2kPGN129283(m, u1, d1);
        ParseN2kPGN129284(m, d1, u1, u2, d2, d3);
        ParseN2kPGN129291(m, u1, d1, d2);
        ParseN2kPGN130306(m, d1, d2, u1);
        ParseN2kPGN130311(m, u1, d1, d2);
        ParseN2kPGN130312(m, u1, u2, d1);
        ParseN2kPGN130314(m, u1, d1);
        ParseN2kPGN130316(m, u1, d1);
        QMap<uint16_t, uint32_t> values;
        QString n1, n2;
        ParseBAndGPGN65330(m, w1, l1);
        ParseBAndGPGN130824(m, values);
        ParseBAndGPGN130833(m, w1, n1, n2, i1);
        ParseN2kPGN130850(m, b1, b2, b3, w2, b4);
        ParseN2kPGN61184(m, b1, b2, b3, s1);
        ParseN2kPGN130822(m, b1, b2);
        BandG::LoadcellStation station;
        ParseBAndGPGN65293(m, station, d8);
        ParseBAndGPGN130840(m, n1, b1, b2, b3, q1);
        (void)u6;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SetN2kMillisSource(&fuzzMillis);
    g_fuzzNow = 1000;
    FuzzNode node;
    node.SetMode(N2km_ListenAndNode, 66);
    node.SetProductInformation("FUZZ1", 1, "Fuzz", "1.0", "A", 1, 2101, 1, 0);
    tN2kDeviceList list(&node);
    AllParsers parsers(0, &node);
    node.Open();

    size_t at = 0;
    while (at < size) {
        const uint8_t record = data[at++];
        if (record >= FuzzInput::cClockStep) {
            g_fuzzNow += (record & 0x3F) * 50u + (at < size ? data[at++] : 0);
            node.ParseMessages();
            continue;
        }
        if (at + 5 > size)
            break;
        FuzzFrame f{};
        f.id = static_cast<unsigned long>(data[at]) | static_cast<unsigned long>(data[at + 1]) << 8
               | static_cast<unsigned long>(data[at + 2]) << 16 | static_cast<unsigned long>(data[at + 3]) << 24;
        f.len = data[at + 4] & 0x0F;
        at += 5;
        const size_t n = std::min<size_t>(std::min<size_t>(f.len, 8), size - at);
        std::memcpy(f.data, data + at, n);
        at += n;
        node.inbox.push_back(f);
        if (node.inbox.size() >= 16)
            while (!node.inbox.empty())
                node.ParseMessages();
    }
    while (!node.inbox.empty())
        node.ParseMessages();
    // Let every timer of the node and the list run out: claims, retries, heartbeats, time-outs.
    for (int i = 0; i < 8; ++i) {
        g_fuzzNow += 2500;
        node.ParseMessages();
    }
    // Whatever the list holds must be readable.
    size_t total = 0;
    for (const auto &d : list.Snapshot())
        total += std::strlen(d.GetModelID()) + std::strlen(d.GetSwCode()) + d.GetTransmitPGNs().size();
    if (total > size_t(1) << 30)
        std::abort();
    SetN2kMillisSource(nullptr);
    return 0;
}
