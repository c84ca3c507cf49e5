// Feeds random frame sequences to the reassembler, the node and the device list.
// Usage: n2k_fuzz [seconds=3] [seed]. Exits non-zero when a delivered message breaks an invariant.
#include "FrameQueueNode.h"
#include "FuzzSupport.h"
#include "N2kDeviceList.h"
#include "NMEA2000.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Stands in for the CAN driver: aborts on an oversized frame and randomly refuses about one in
// four. sentCount goes up before that choice, so it includes refused frames. rng has to be set
// before the node can send, because each send draws from it.
class FuzzNode : public FrameQueueNode<FuzzFrame>
{
public:
    std::mt19937* rng = nullptr;
    size_t sentCount = 0;

protected:
    bool CANSendFrame(unsigned long, unsigned char len, const unsigned char*, bool) override
    {
        if (len > 8) {
            std::fprintf(stderr, "sent a frame of %d bytes\n", len);
            std::abort();
        }
        ++sentCount;
        return (*rng)() % 4 != 0; // refusals exercise the queue
    }
};

// Registered with PGN 0 in main, so it receives messages of all PGNs and checks the length of each
// one delivered.
struct Checker : tNMEA2000::tMsgHandler
{
    using tMsgHandler::tMsgHandler;
    size_t seen = 0;
    void HandleMsg(const tN2kMsg& m) override
    {
        if (m.DataLen < 0 || m.DataLen > MaxN2kMsgLen) {
            std::fprintf(stderr, "message of %d bytes\n", m.DataLen);
            std::abort();
        }
        ++seen;
    }
};

const unsigned long kPgns[]
    = {59904, 60928, 126208, 126464, 126993, 126996, 126998, 127250, 129029, 130824, 60416, 60160, 59392};

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    // The seed is printed below, so a failing run can be repeated with the same random draws.
    const unsigned seed = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : std::random_device{}();
    std::printf("n2k_fuzz: seed %u, %.1f s\n", seed, seconds);
    std::mt19937 rng(seed);
    SetN2kMillisSource(&fuzzMillis);
    g_fuzzNow = rng();

    FuzzNode node;
    node.rng = &rng;
    node.SetMode(N2km_ListenAndNode, 66);
    tN2kDeviceList list(&node);
    Checker checker(0, &node);
    node.Open();

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    size_t frames = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int burst = 0; burst < 200; ++burst) {
            FuzzFrame f{};
            const unsigned long pgn = kPgns[rng() % (sizeof kPgns / sizeof kPgns[0])];
            // Mostly ten neighbouring addresses, 60 to 69, so that frames from one source can form
            // sessions. The range includes the node's own address 66, which provokes address
            // conflicts.
            const unsigned char src = (rng() % 8 == 0) ? uint8_t(rng()) : uint8_t(60 + rng() % 10);
            const unsigned char dst = rng() % 2 ? 66 : uint8_t(rng());
            // One frame in 16 gets an arbitrary 29-bit id instead of a well-formed one.
            f.id = rng() % 16 == 0 ? (rng() & 0x1FFFFFFF) : N2ktoCanID(uint8_t(rng() % 8), pgn, src, dst);
            // One frame in 32 gets a length of 0 to 15, so some claim more than the 8 bytes a CAN
            // frame holds.
            f.len = rng() % 32 == 0 ? uint8_t(rng() % 16) : 8;
            for (auto& b : f.data)
                b = uint8_t(rng());
            // Mostly plausible fast-packet and transport headers, so sessions actually open.
            if (rng() % 2) {
                // Bit 5 picks one of two sequence numbers and the low bits a frame number from 0
                // to 3: 0x21 is sequence 1, frame 1. Frame 0 also carries the total length, drawn
                // from 0 to 239, which goes past the fast-packet limit of 223.
                f.data[0] = uint8_t((rng() % 2) << 5 | (rng() % 4));
                if ((f.data[0] & 0x1F) == 0)
                    f.data[1] = uint8_t(rng() % 240);
            }
            // A few NAMEs only, so devices are seen replacing and moving.
            if (pgn == 60928 && rng() % 2)
                for (int k = 0; k < 8; ++k)
                    f.data[k] = uint8_t(0x11 * (1 + rng() % 4) + k);
            // Control byte 32 announces a broadcast transport session, 16 an addressed one.
            if (pgn == 60416 && rng() % 2)
                f.data[0] = rng() % 2 ? 32 : 16;
            node.inbox.push_back(f);
            ++frames;
        }
        // Time jumps by 0 to 399 ms between bursts, so timeouts can fall in the middle of a
        // session.
        g_fuzzNow += rng() % 400;
        while (!node.inbox.empty())
            node.ParseMessages();
        // One more pass with an empty inbox runs the node's timed work without any input.
        node.ParseMessages();
    }
    // Anything the list holds must be readable.
    size_t total = 0;
    for (const auto& d : list.Snapshot())
        total += std::strlen(d.GetModelID()) + d.GetTransmitPGNs().size();
    std::printf("n2k_fuzz: %zu frames, %zu messages, %zu frames sent, %d devices (%zu)\n", frames, checker.seen,
                node.sentCount, list.Count(), total);
    SetN2kMillisSource(nullptr);
    return 0;
}
