#pragma once

// Turns CAN frames into messages: single frames, fast packets and ISO transport sessions.

#include "N2kMsg.h"

#include <functional>
#include <vector>

// Fast-packet reassembly per (source, PGN). A gap, a frame of another sequence or a time-out drops
// the partial message; two messages are never glued together.
class tN2kFastPacketAssembler
{
public:
    static constexpr uint32_t TimeoutMs = 750;
    static constexpr size_t MaxOpen = 64;

    // Feeds one frame of a fast-packet PGN. True when `out` holds a completed message.
    bool AddFrame(unsigned char priority, unsigned long pgn, unsigned char source, unsigned char destination,
                  unsigned char len, const unsigned char* data, uint32_t now, tN2kMsg& out);
    size_t OpenCount() const { return m_slots.size(); }

private:
    struct Slot
    {
        unsigned long pgn;
        unsigned char source;
        unsigned char sequence;
        unsigned char nextFrame;
        int expected;
        int received;
        uint32_t lastFrame;
        tN2kMsg msg;
    };
    std::vector<Slot> m_slots;
};

// ISO transport (PGN 60416 connection management, 60160 data): broadcast (BAM) sessions and
// RTS/CTS sessions addressed to us. Replies (CTS, end of message, abort) go through `send`.
class tN2kIsoTpReceiver
{
public:
    static constexpr uint32_t TimeoutMs = 1250;
    static constexpr size_t MaxSessions = 8;

    using tSendFn = std::function<void(const tN2kMsg&)>;

    // Feeds one TP frame (PGN 60416 or 60160). `us` is our address (a session to another
    // address is ignored). True when `out` holds a completed message.
    bool AddFrame(unsigned long pgn, unsigned char source, unsigned char destination, unsigned char us,
                  unsigned char len, const unsigned char* data, uint32_t now, tN2kMsg& out, const tSendFn& send);
    size_t OpenCount() const { return m_sessions.size(); }

private:
    struct Session
    {
        unsigned char source;
        bool broadcast;
        unsigned long pgn;
        int size;
        int packets;
        int nextPacket;      // 1-based
        int windowEnd;       // last packet of the current CTS window (RTS/CTS only)
        int maxPerCts;
        uint32_t lastFrame;
        unsigned char priority;
        unsigned char destination;
        unsigned char data[MaxN2kMsgLen + 7];
    };
    void expire(uint32_t now);
    void sendCts(const Session& s, unsigned char us, const tSendFn& send);
    static void sendAbort(unsigned char us, unsigned char to, unsigned long pgn, unsigned char reason,
                          const tSendFn &send);
    std::vector<Session> m_sessions;
};
