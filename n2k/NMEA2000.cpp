/*
 * Runs one node on the bus: it claims an address, answers requests and group functions, sends the
 * application's messages and passes received ones to handlers. ParseMessages() has to be called
 * regularly, as it drives the timers and carries frames through handleFrame() to handleMessage().
 * After Open() the state goes from StartDelay through Claiming to Running, or to CannotClaim while
 * no address can be had. Outgoing messages pay for their frames from a shared credit before
 * framesFor() cuts them up, heartbeats excepted. Two queues must not be confused: m_waiting holds
 * messages without credit, m_queue holds paid frames the driver refused.
 */
#include "NMEA2000.h"

#include <algorithm>
#include <cstring>

void SetN2kPGN59904(tN2kMsg& msg, unsigned char destination, unsigned long requestedPGN)
{
    // The PGN is appended to whatever msg already holds, so msg must come in without data. A
    // request for 60928 (0xEE00) carries 00 EE 00.
    msg.SetPGN(N2kPgn::IsoRequest);
    msg.SetPriority(6);
    msg.Destination = destination;
    msg.Add3ByteUInt(uint32_t(requestedPGN));
}

bool ParseN2kPGN59904(const tN2kMsg& msg, unsigned long& requestedPGN)
{
    // On refusal requestedPGN keeps the caller's value.
    if (msg.PGN != N2kPgn::IsoRequest || msg.DataLen < 3)
        return false;
    int i = 0;
    requestedPGN = msg.Get3ByteUInt(i);
    return true;
}

namespace {

// Both lists are only announced, through pgnListMsgs(). Which requests are answered is decided by
// systemPGN() and answerRequest(), so a change here needs a matching one there.
const unsigned long kTransmitPGNs[] = {N2kPgn::IsoAck, N2kPgn::IsoRequest, N2kPgn::AddressClaim, N2kPgn::GroupFunction,
                                       N2kPgn::PgnList, N2kPgn::Heartbeat, N2kPgn::ProductInformation,
                                       N2kPgn::ConfigurationInformation};
const unsigned long kReceivePGNs[] = {N2kPgn::IsoAck, N2kPgn::IsoRequest, N2kPgn::TpDt, N2kPgn::TpCm,
                                      N2kPgn::AddressClaim, N2kPgn::GroupFunction};

std::string cut(const char* s, size_t n)
{
    // A null text becomes an empty one, which the setters rely on.
    std::string r = s ? s : "";
    if (r.size() > n)
        r.resize(n);
    return r;
}

// Frames a message takes on the bus, as the node sends it.
uint32_t framesOf(const tN2kMsg& msg)
{
    // Must agree with framesFor(), because credit and waiting room are reckoned from this count. A
    // fast packet of 20 bytes takes 1 + (14 + 6) / 7 = 3 frames.
    if (IsFastPacketPGN(msg.PGN))
        return msg.DataLen <= 6 ? 1 : 1 + (uint32_t(msg.DataLen - 6) + 6) / 7;
    if (msg.DataLen <= 8)
        return 1;
    // One announcement plus the data packets: 20 bytes make 1 + 3 = 4 frames.
    return 1 + uint32_t(msg.DataLen + 6) / 7;
}

uint32_t framesOf(const std::vector<tN2kMsg>& msgs)
{
    uint32_t frames = 0;
    for (const tN2kMsg& m : msgs)
        frames += framesOf(m);
    return frames;
}

bool systemPGN(unsigned long pgn)
{
    // The PGNs answered on request, whether by ISO request or group function. Each one listed
    // needs its case in answerRequest(), which otherwise returns false and sends nothing.
    return pgn == N2kPgn::AddressClaim || pgn == N2kPgn::PgnList || pgn == N2kPgn::Heartbeat
           || pgn == N2kPgn::ProductInformation || pgn == N2kPgn::ConfigurationInformation;
}

// Group function codes and the answers to them.
constexpr unsigned char GfRequest = 0, GfCommand = 1, GfAcknowledge = 2;
constexpr unsigned char PgnErrNone = 0, PgnErrNotSupported = 1, PgnErrReadWriteNotSupported = 6;
constexpr unsigned char PrioErrNone = 0, PrioErrNotSupported = 1;
constexpr unsigned char ParOk = 0, ParInvalidField = 1, ParOutOfRange = 3, ParAccessDenied = 4;

} // namespace

tNMEA2000::tMsgHandler::tMsgHandler(unsigned long pgn, tNMEA2000* node) : m_pgn(pgn)
{
    if (node)
        node->AttachMsgHandler(this);
}

tNMEA2000::tMsgHandler::~tMsgHandler()
{
    // Detaching here keeps the node from holding a dead pointer. The node's destructor clears
    // m_node in its turn, so either may be destroyed first.
    if (m_node)
        m_node->DetachMsgHandler(this);
}

// Refills and tests, but spends nothing; callers follow with take() when they send. Credit is kept
// in thousandths of a unit, so milliseconds times units per second needs no division: 30 ms at 50
// per second adds 1500, or 1.5 units. The first call only starts the clock.
bool tN2kCredit::has(uint32_t units, uint32_t now)
{
    const uint64_t full = uint64_t(m_burst) * 1000;
    if (m_started)
        m_milliUnits = std::min<uint64_t>(full, m_milliUnits + uint64_t(uint32_t(now - m_last)) * m_perSecond);
    m_started = true;
    m_last = now;
    return m_milliUnits >= uint64_t(units) * 1000;
}

tNMEA2000::tNMEA2000()
{
    m_own.m_n2kVersion = 2101;
    m_own.m_loadEquivalency = 1;
    m_own.m_certificationLevel = 0;
    // Gives the node a complete NAME even if the application sets none; 0xFFFF selects
    // DefaultManufacturerCode.
    SetDeviceInformation(1, 130, 25, 0xFFFF, 4);
}

tNMEA2000::~tNMEA2000()
{
    for (tMsgHandler* h : m_handlers)
        h->m_node = nullptr;
}

void tNMEA2000::SetMode(tN2kMode mode, unsigned char preferredAddress)
{
    // The address is set without being announced, so this belongs before Open(), whose start-up
    // claim makes it known.
    m_mode = mode;
    m_preferredAddress = preferredAddress;
    m_address = sanitisedPreferred();
    // Claiming the preferred address tells nothing new; any other one is news.
    m_claimedAddress = preferredAddress;
}

unsigned char tNMEA2000::sanitisedPreferred() const
{
    // 252-255 are not claimable (254 is the null address); start the search for a free one at 0.
    return m_preferredAddress > 251 ? 0 : m_preferredAddress;
}

void tNMEA2000::SetProductInformation(const char *modelSerialCode, uint16_t productCode, const char *modelID,
                                      const char *swCode, const char *modelVersion, unsigned char loadEquivalency,
                                      uint16_t n2kVersion, unsigned char certificationLevel, int device)
{
    // There is a single device, number 0; calls for others are ignored.
    if (device != 0)
        return;
    m_own.m_modelSerialCode = cut(modelSerialCode, MaxTextLen);
    m_own.m_productCode = productCode;
    m_own.m_modelID = cut(modelID, MaxTextLen);
    m_own.m_swCode = cut(swCode, MaxTextLen);
    m_own.m_modelVersion = cut(modelVersion, MaxTextLen);
    // The all-ones values in this call mean "not given" and select the same defaults as the
    // constructor.
    m_own.m_loadEquivalency = loadEquivalency == 0xFF ? 1 : loadEquivalency;
    m_own.m_n2kVersion = n2kVersion == 0xFFFF ? 2101 : n2kVersion;
    m_own.m_certificationLevel = certificationLevel == 0xFF ? 0 : certificationLevel;
    m_own.m_productInfoStored = true;
}

void tNMEA2000::SetDeviceInformation(uint32_t uniqueNumber, unsigned char deviceFunction, unsigned char deviceClass,
                                     uint16_t manufacturerCode, unsigned char industryGroup, int device)
{
    if (device != 0)
        return;
    if (manufacturerCode == 0xFFFF)
        manufacturerCode = DefaultManufacturerCode;
    // The instance fields, bits 32-39 and 56-59, belong to SetDeviceInformationInstances() and
    // survive a change of the rest.
    const uint64_t keep = m_own.m_name & ((uint64_t(0xFF) << 32) | (uint64_t(0x0F) << 56));
    // The unique number fills bits 0-20, the manufacturer 21-31, the function 40-47, the class
    // 49-55 and the industry group 60-62; bit 63 is set. NAMEs are compared as plain numbers when
    // an address is contested, so the high fields weigh most. Nothing is announced from here: the
    // new NAME goes out with the next claim.
    uint64_t name = uint64_t(uniqueNumber & 0x1FFFFF) | (uint64_t(manufacturerCode & 0x7FF) << 21)
                    | (uint64_t(deviceFunction) << 40) | (uint64_t(deviceClass & 0x7F) << 49)
                    | (uint64_t(industryGroup & 0x07) << 60) | (uint64_t(1) << 63);
    setName(name | keep);
}

void tNMEA2000::SetConfigurationInformation(const char* manufacturerInformation, const char* installationDescription1,
                                           const char* installationDescription2)
{
    m_own.m_manufacturerInfo = cut(manufacturerInformation, MaxConfigTextLen);
    m_own.m_installDesc1 = cut(installationDescription1, MaxConfigTextLen);
    m_own.m_installDesc2 = cut(installationDescription2, MaxConfigTextLen);
    m_own.m_configInfoStored = true;
}

void tNMEA2000::SetDeviceInformationInstances(unsigned char lower, unsigned char upper, unsigned char system,
                                              int device)
{
    if (device != 0)
        return;
    // 0xFF leaves a field as it is. Lower 2 and upper 1 give (1 << 3) | 2 = 0x0A in bits 32-39.
    uint64_t name = m_own.m_name;
    if (lower != 0xFF)
        name = (name & ~(uint64_t(0x07) << 32)) | (uint64_t(lower & 0x07) << 32);
    if (upper != 0xFF)
        name = (name & ~(uint64_t(0x1F) << 35)) | (uint64_t(upper & 0x1F) << 35);
    if (system != 0xFF)
        name = (name & ~(uint64_t(0x0F) << 56)) | (uint64_t(system & 0x0F) << 56);
    // An unchanged NAME costs no claim, so setting the same instances again is free.
    if (name == m_own.m_name)
        return;
    setName(name);
    // A new NAME must be announced; the other devices key their records on it. The claim is paced:
    // one that waits for the credit goes with the NAME of its moment, so a burst ends on the last.
    if (m_state == State::Claiming || m_state == State::Running)
        answerClaim();
}

void tNMEA2000::setName(uint64_t name)
{
    m_own.m_name = name;
}

uint64_t tNMEA2000::GetDeviceName(int device) const
{
    return device == 0 ? m_own.m_name : 0;
}

void tNMEA2000::SetHeartbeatInterval(uint32_t ms)
{
    m_heartbeatMs = ms;
}

void tNMEA2000::AttachMsgHandler(tMsgHandler* handler)
{
    if (!handler || handler->m_node == this)
        return;
    // A handler belongs to one node at a time, because it has a single m_node to clear on
    // detaching.
    if (handler->m_node)
        handler->m_node->DetachMsgHandler(handler);
    // Handlers are kept in PGN order, and those with equal PGNs in order of attachment. PGN 0,
    // which receives every message, therefore comes first.
    auto pos = std::upper_bound(m_handlers.begin(), m_handlers.end(), handler->m_pgn,
                                [](unsigned long pgn, const tMsgHandler* h) { return pgn < h->m_pgn; });
    m_handlers.insert(pos, handler);
    handler->m_node = this;
}

void tNMEA2000::DetachMsgHandler(tMsgHandler* handler)
{
    // A handler that is not attached here is left alone, so detaching twice does no harm.
    auto it = std::find(m_handlers.begin(), m_handlers.end(), handler);
    if (it == m_handlers.end())
        return;
    m_handlers.erase(it);
    handler->m_node = nullptr;
}

bool tNMEA2000::Open()
{
    if (m_state != State::Closed)
        return true;
    const uint32_t now = N2kMillis();
    // Failed attempts are spaced by OpenRetryMs, since sendOwnMessage() tries to open on each send
    // while closed. m_openTried lets the very first attempt through whatever the clock reads.
    if (m_openTried && !N2kIsTimeUp(m_lastOpenTry, OpenRetryMs, now))
        return false;
    m_openTried = true;
    m_lastOpenTry = now;
    if (!CANOpen())
        return false;
    m_state = State::StartDelay;
    m_openedAt = now;
    // Frames and messages from before the opening must not go out now. m_waitingFrames counts the
    // frames in m_waiting, so both are reset together.
    m_queue.clear();
    m_waiting.clear();
    m_waitingFrames = 0;
    return true;
}

void tNMEA2000::ParseMessages()
{
    if (m_state == State::Closed)
        return;
    // Frames held back earlier go before anything the timers may send.
    flushQueue();
    runDueWork(N2kMillis());
    runHandlersDueWork(N2kMillis());
    unsigned long id = 0;
    unsigned char len = 0;
    // Room for a CAN FD payload: a driver that copies one before refusing it must not overrun us.
    unsigned char data[64];
    // The bound returns control to the caller even when frames arrive faster than they are
    // handled.
    for (int i = 0; i < FramesPerParse; ++i) {
        len = 0;
        if (!CANGetFrame(id, len, data))
            break;
        const uint32_t now = N2kMillis();
        // Repeated for each frame, so a long batch does not delay a timer and the frame is handled
        // in the state that holds now.
        runDueWork(now);
        // Frames read during the start delay are discarded, which still empties the driver.
        if (m_state == State::StartDelay)
            continue;
        handleFrame(id, len, data, now);
    }
}

// The steps are in order of the start-up sequence, so one call may pass through several: end the
// delay, send an overdue claim, finish the contest, send the heartbeat, retry a lost claim and
// lastly release waiting messages.
void tNMEA2000::runDueWork(uint32_t now)
{
    // A mode that does not claim goes straight to Running and never passes through Claiming.
    if (m_state == State::StartDelay && N2kIsTimeUp(m_openedAt, StartDelayMs, now)) {
        if (claims()) {
            startClaim(now);
        } else {
            m_state = State::Running;
            m_lastHeartbeat = now;
        }
    }
    if (m_claimDue && m_state != State::StartDelay && m_state != State::Closed && sendClaim()) {
        m_claimDue = false;
        // The contest's wait runs from the claim as sent.
        if (m_state == State::Claiming)
            m_claimStarted = now;
    }
    // While the claim is still unsent the wait cannot end, as silence from the others would prove
    // nothing about a claim they have not seen.
    if (m_state == State::Claiming && !m_claimDue && N2kIsTimeUp(m_claimStarted, ClaimWaitMs, now)) {
        m_state = State::Running;
        // Set along with the immediate heartbeat, so the periodic check below does not send a
        // second one in the same pass.
        m_lastHeartbeat = now;
        sendHeartbeat();
    }
    if (m_state == State::Running && claims() && N2kIsTimeUp(m_lastHeartbeat, m_heartbeatMs, now)) {
        m_lastHeartbeat = now;
        sendHeartbeat();
    }
    if (m_state == State::CannotClaim && claims())
        retryClaim(now);
    sendWaiting();
}

void tNMEA2000::runHandlersDueWork(uint32_t now)
{
    if (m_state != State::Running || !listens())
        return;
    // A handler may detach others while running: call only those still attached.
    const std::vector<tMsgHandler*> handlers = m_handlers;
    for (tMsgHandler* h : handlers)
        if (std::find(m_handlers.begin(), m_handlers.end(), h) != m_handlers.end())
            h->RunDueWork(now);
}

// How long the caller may sleep before ParseMessages() has timed work, as the minimum over what is
// pending. 0 means now, UINT32_MAX that nothing is scheduled; received frames are not foreseen.
uint32_t tNMEA2000::MillisToDueWork()
{
    const uint32_t now = N2kMillis();
    // Time left of an interval: since 1000, interval 250 and now 1100 leave 150. An elapsed
    // interval gives 0, as the plain subtraction would wrap to a huge number.
    const auto until = [now](uint32_t since, uint32_t interval) {
        const uint32_t passed = now - since;
        return passed >= interval ? 0u : interval - passed;
    };
    switch (m_state) {
    case State::Closed: return UINT32_MAX;
    case State::StartDelay: return until(m_openedAt, StartDelayMs);
    default: break;
    }
    // What waits for a credit is looked at again as soon as a unit may have come back.
    const uint32_t creditStep = 1000 / ClaimsPerSecond;
    uint32_t due = UINT32_MAX;
    if (m_claimDue || !m_waiting.empty() || !m_queue.empty())
        due = creditStep;
    if (m_state == State::Claiming)
        due = std::min(due, until(m_claimStarted, ClaimWaitMs));
    if (m_state == State::Running && claims())
        due = std::min(due, until(m_lastHeartbeat, m_heartbeatMs));
    // The retry has two phases with different waits: first until the request for claims, then for
    // the answers to it.
    if (m_state == State::CannotClaim)
        due = std::min(due, until(m_claimRetryAt, m_claimRetryAsked ? ClaimWaitMs : m_claimRetryMs));
    if (m_state == State::Running)
        for (const tMsgHandler* h : m_handlers)
            due = std::min(due, h->MillisToDueWork(now));
    return due;
}

// The gate for paid traffic. NoShare means nothing was sent and a later try may work; Failed means
// a later try is not worth waiting for. The list is paid for as a whole, so an answer of several
// messages is not begun without credit for all of them.
tNMEA2000::Sent tNMEA2000::sendWithinShare(const std::vector<tN2kMsg>& msgs, Lane lane)
{
    for (const tN2kMsg& m : msgs) {
        // More than 8 bytes outside the fast packets can only be broadcast, because framesFor()
        // builds no addressed session. Tested before the credit, so such a message is never put in
        // the waiting list.
        const bool sendable = m.DataLen >= 0 && m.DataLen <= MaxN2kMsgLen
                              && (IsFastPacketPGN(m.PGN) || m.DataLen <= 8 || m.Destination == 0xFF);
        if (!sendable)
            return Sent::Failed;
    }
    // New traffic must not overtake messages already waiting.
    if (lane == Lane::Other && !m_waiting.empty())
        return Sent::NoShare;
    const uint32_t frames = framesOf(msgs);
    // Lanes other than Claim must leave ClaimReserveFrames untouched, so a claim can go out even
    // under heavy traffic. A 4-frame message needs 4 plus the reserve on hand but pays only 4.
    if (!m_sendCredit.has(frames + (lane == Lane::Claim ? 0 : ClaimReserveFrames), N2kMillis()))
        return Sent::NoShare;
    m_sendCredit.take(frames);
    m_framesWithinShare += frames;
    bool all = true;
    // transmit() stands before the && so that the remaining messages are still tried after one has
    // failed.
    for (const tN2kMsg& m : msgs)
        all = transmit(framesFor(m)) && all;
    return all ? Sent::Yes : Sent::Failed;
}

void tNMEA2000::sendWaiting()
{
    // Strictly from the front, so order is kept; the first message without credit ends the round.
    while (!m_waiting.empty() && m_state == State::Running) {
        tN2kMsg& msg = m_waiting.front();
        // From the address we hold now, which may have changed while it waited.
        msg.Source = m_address;
        if (sendWithinShare({msg}, Lane::Waiting) == Sent::NoShare)
            return;
        // Reached after Yes and Failed alike, as a message that cannot be sent would block those
        // behind it. The frames are subtracted before pop_front(), because msg refers into the
        // queue.
        m_waitingFrames -= framesOf(msg);
        m_waiting.pop_front();
    }
}

void tNMEA2000::startClaim(uint32_t now)
{
    m_state = State::Claiming;
    // Provisional: if the claim has to wait for credit, runDueWork() restarts this time when it is
    // really sent.
    m_claimStarted = now;
    answerClaim();
}

bool tNMEA2000::SendMsg(const tN2kMsg& msg, int device)
{
    // True may mean that the message is only waiting for credit. TrySendMsg() refuses instead, for
    // data that would be stale later.
    return device == 0 && sendOwnMessage(msg, true);
}

bool tNMEA2000::TrySendMsg(const tN2kMsg& msg)
{
    return sendOwnMessage(msg, false);
}

bool tNMEA2000::sendOwnMessage(const tN2kMsg& msg, bool mayWait)
{
    // Sending may open the bus, but the message itself is still refused for as long as the start
    // delay lasts.
    if (m_state == State::Closed && !Open())
        return false;
    // Brings the state up to date before it is judged, and gives older waiting messages the first
    // chance at the credit.
    runDueWork(N2kMillis());
    if (m_mode == N2km_ListenOnly || m_state == State::StartDelay || m_state == State::CannotClaim)
        return false;
    // Until the address is won, nothing but the claim may be sent from it.
    if (m_state == State::Claiming && msg.PGN != N2kPgn::AddressClaim)
        return false;
    if (msg.DataLen < 0 || msg.DataLen > MaxN2kMsgLen)
        return false;
    tN2kMsg out = msg;
    out.Source = m_address;
    const Sent sent = sendWithinShare({out}, Lane::Other);
    // Only a lack of credit leads to the waiting list; a failed message is reported at once.
    if (sent != Sent::NoShare || !mayWait)
        return sent == Sent::Yes;
    const uint32_t frames = framesOf(out);
    // The list is bounded in frames rather than messages, since frames are what the credit pays
    // for.
    if (m_waitingFrames + frames > MaxWaitingFrames)
        return false;
    m_waiting.push_back(out);
    m_waitingFrames += frames;
    return true;
}

// Cuts a message into the frames the assemblers take apart again. A message that has no valid form
// here yields an empty list, which transmit() refuses.
std::vector<tNMEA2000::Frame> tNMEA2000::framesFor(const tN2kMsg& msg)
{
    if (msg.DataLen < 0 || msg.DataLen > MaxN2kMsgLen)
        return {};
    const unsigned long id = N2ktoCanID(msg.Priority, msg.PGN, msg.Source, msg.Destination);
    std::vector<Frame> frames;
    if (IsFastPacketPGN(msg.PGN)) {
        // A three-bit counter in the high bits, stepped per message, lets a receiver tell
        // successive messages of one PGN apart. Counter 10 gives 2 << 5 = 0x40, so the frames
        // start with 0x40, 0x41, 0x42.
        const unsigned char seq = (m_fastPacketSequence++ & 7) << 5;
        int sent = 0;
        // The index == 0 test gives an empty message its one frame, with length 0.
        for (unsigned char index = 0; sent < msg.DataLen || index == 0; ++index) {
            Frame f{id, 8, {}};
            // Bytes after the end of the data stay 0xFF in the last frame.
            std::memset(f.data, 0xFF, 8);
            f.data[0] = seq | index;
            int at = 1;
            if (index == 0)
                f.data[at++] = uint8_t(msg.DataLen);
            while (at < 8 && sent < msg.DataLen)
                f.data[at++] = msg.Data[sent++];
            frames.push_back(f);
        }
    } else if (msg.DataLen <= 8) {
        // A single frame is sent at its true length, without padding.
        Frame f{id, uint8_t(msg.DataLen), {}};
        std::memcpy(f.data, msg.Data, size_t(msg.DataLen));
        frames.push_back(f);
    } else if (msg.Destination == 0xFF) {
        // Longer than a frame and not a fast packet: a broadcast transport session.
        const int packets = (msg.DataLen + 6) / 7;
        // The announcement holds the control byte 32, the size, the packet count and the PGN, low
        // bytes first. It needs the PGN because the data frames do not carry it.
        Frame cm{N2ktoCanID(7, N2kPgn::TpCm, msg.Source, 0xFF), 8,
                 {32, uint8_t(msg.DataLen), uint8_t(msg.DataLen >> 8), uint8_t(packets), 0xFF, uint8_t(msg.PGN),
                  uint8_t(msg.PGN >> 8), uint8_t(msg.PGN >> 16)}};
        frames.push_back(cm);
        for (int p = 0; p < packets; ++p) {
            Frame dt{N2ktoCanID(7, N2kPgn::TpDt, msg.Source, 0xFF), 8, {}};
            std::memset(dt.data, 0xFF, 8);
            dt.data[0] = uint8_t(p + 1);
            // For 20 bytes the third packet takes bytes 14 to 19 and keeps one 0xFF at its end.
            for (int k = 0; k < 7 && p * 7 + k < msg.DataLen; ++k)
                dt.data[1 + k] = msg.Data[p * 7 + k];
            frames.push_back(dt);
        }
    }
    return frames;
}

bool tNMEA2000::transmit(const std::vector<Frame>& frames)
{
    if (frames.empty())
        return false;
    flushQueue();
    // Checked for the whole message before its first frame, since a message with its tail missing
    // is useless to receivers.
    if (m_queue.size() + frames.size() > MaxQueuedFrames)
        return false;
    for (const Frame& f : frames) {
        // Once one frame is queued the rest follow it there, otherwise later frames would reach
        // the bus first. True therefore means accepted, not yet sent.
        if (m_queue.empty() && CANSendFrame(f.id, f.len, f.data, false))
            continue;
        m_queue.push_back(f);
    }
    return true;
}

void tNMEA2000::flushQueue()
{
    while (!m_queue.empty()) {
        const Frame& f = m_queue.front();
        // The first refusal stops the loop and leaves the frame at the front, which keeps the
        // order.
        if (!CANSendFrame(f.id, f.len, f.data, false))
            return;
        m_queue.pop_front();
    }
}

void tNMEA2000::handleFrame(unsigned long id, unsigned char len, const unsigned char* data, uint32_t now)
{
    // The code below copies len bytes into messages as classic CAN frames, which hold at most 8.
    if (len > 8)
        return;
    unsigned char priority, source, destination;
    unsigned long pgn;
    CanIdToN2k(id, priority, pgn, source, destination);
    tN2kMsg msg;
    if (pgn == N2kPgn::TpCm || pgn == N2kPgn::TpDt) {
        // Only a node that holds or contests an address may take part in an addressed session.
        // Otherwise 0xFE stands in for our address and replies are suppressed, while broadcast
        // sessions are still collected.
        const bool answer = claims() && (m_state == State::Claiming || m_state == State::Running);
        const unsigned char us = answer ? m_address : 0xFE;
        if (m_isoTp.AddFrame(pgn, source, destination, us, len, data, now, msg,
                             [this, answer](const tN2kMsg& m) { if (answer) sendReply(m); }))
            handleMessage(msg);
        return;
    }
    if (IsFastPacketPGN(pgn)) {
        if (m_fastPackets.AddFrame(priority, pgn, source, destination, len, data, now, msg))
            handleMessage(msg);
        return;
    }
    msg = tN2kMsg(source, priority, pgn);
    msg.Destination = destination;
    msg.MsgTime = now;
    std::memcpy(msg.Data, data, len);
    msg.DataLen = len;
    handleMessage(msg);
}

void tNMEA2000::handleMessage(const tN2kMsg& msg)
{
    // The node acts before the handlers run, so they see the address and state that result from
    // the message. System messages are passed on to them as well.
    if (claims() && m_state != State::StartDelay && m_state != State::Closed)
        handleSystemMessage(msg);
    if (!listens())
        return;
    // A handler may detach others (or itself) while running: call only those still attached.
    const std::vector<tMsgHandler*> handlers = m_handlers;
    for (tMsgHandler* h : handlers) {
        if (h->m_pgn != 0 && h->m_pgn != msg.PGN)
            continue;
        if (std::find(m_handlers.begin(), m_handlers.end(), h) == m_handlers.end())
            continue;
        h->HandleMsg(msg);
    }
}

bool tNMEA2000::handleSystemMessage(const tN2kMsg& msg)
{
    // Claims are taken before the destination and source tests, because a claim from our own
    // address is exactly the conflict to be noticed.
    if (msg.PGN == N2kPgn::AddressClaim) {
        handleAddressClaim(msg);
        return true;
    }
    // Without an address, only global messages concern us: 254 is shared by all nodes that failed
    // to claim.
    const bool toUs = msg.Destination == 0xFF || (m_state != State::CannotClaim && msg.Destination == m_address);
    if (!toUs || msg.Source == m_address)
        return false;
    if (msg.PGN == N2kPgn::IsoRequest) {
        handleIsoRequest(msg);
        return true;
    }
    if (msg.PGN == N2kPgn::GroupFunction) {
        handleGroupFunction(msg);
        return true;
    }
    return false;
}

void tNMEA2000::handleAddressClaim(const tN2kMsg& msg)
{
    // Sources 254 and 255 hold no address and would lie outside m_claimedNames, whose entries run
    // from 0 to 253.
    if (msg.DataLen < 8 || msg.Source > 253)
        return;
    int i = 0;
    const uint64_t name = msg.GetUInt64(i);
    // A device that moved leaves its old address free.
    for (int a = 0; a < 254; ++a)
        if (m_claimedNames[a] == name)
            m_claimedNames[a] = 0;
    m_claimedNames[msg.Source] = name;
    // Claims for other addresses are only recorded, for chooseAddress() to use later.
    if (msg.Source != m_address || m_state == State::CannotClaim)
        return;
    const uint64_t own = m_own.m_name;
    if (name == own)
        return; // our own claim come back, or a twin: neither can win, so nothing changes
    // The lower NAME wins. Ours being lower, we keep the address and repeat the claim so that the
    // other one moves.
    if (own < name) {
        answerClaim();
        return;
    }
    if (moveToFreeAddress())
        startClaim(N2kMillis());
    else
        cannotClaim(N2kMillis());
}

bool tNMEA2000::moveToFreeAddress()
{
    // Starts behind the address just lost; after 251 the search goes on at 0.
    return chooseAddress(m_address + 1);
}

bool tNMEA2000::chooseAddress(int first)
{
    // An address claimed by a higher NAME is ours to take by the same rule that took ours: in a
    // storm of claims every address may have been claimed by someone.
    for (const bool unclaimed : {true, false}) {
        // Tries each address from 0 to 251 once, starting at first: from 250 it goes 250, 251, 0,
        // 1. The first round takes only unclaimed ones. If both rounds fail, m_address is
        // unchanged.
        for (int k = 0; k < 252; ++k) {
            const unsigned char a = uint8_t((first + k) % 252);
            const uint64_t holder = m_claimedNames[a];
            if (unclaimed ? holder == 0 : holder > m_own.m_name) {
                m_address = a;
                return true;
            }
        }
    }
    return false;
}

void tNMEA2000::cannotClaim(uint32_t now)
{
    m_state = State::CannotClaim;
    m_address = 254;
    m_claimRetryAt = now;
    m_claimRetryAsked = false;
    // Sent from the null address, this claim tells the others that we have none.
    answerClaim();
}

// Works in two phases across calls: ask everyone for claims, then after ClaimWaitMs choose an
// address from the answers. m_claimRetryAsked tells which phase is running, and m_claimRetryAt
// when it began.
void tNMEA2000::retryClaim(uint32_t now)
{
    if (!m_claimRetryAsked) {
        if (!N2kIsTimeUp(m_claimRetryAt, m_claimRetryMs, now))
            return;
        // The null address may ask for claims; this asking is part of our claim.
        tN2kMsg request(254);
        SetN2kPGN59904(request, 0xFF, N2kPgn::AddressClaim);
        request.Source = 254;
        // Without credit nothing is changed, so the next call simply asks again.
        if (sendWithinShare({request}, Lane::Claim) == Sent::NoShare)
            return;
        // The claims on record may be those of devices long gone (a storm leaves a full table):
        // only those that answer now count.
        std::fill(std::begin(m_claimedNames), std::end(m_claimedNames), 0);
        m_claimRetryAsked = true;
        m_claimRetryAt = now;
        return;
    }
    if (!N2kIsTimeUp(m_claimRetryAt, ClaimWaitMs, now))
        return;
    m_claimRetryAsked = false;
    m_claimRetryAt = now;
    // Still nothing to take: the node stays in CannotClaim and the cycle starts over after
    // m_claimRetryMs.
    if (!chooseAddress(sanitisedPreferred())) {
        m_address = 254;
        return;
    }
    startClaim(now);
}

void tNMEA2000::handleIsoRequest(const tN2kMsg& msg)
{
    unsigned long pgn = 0;
    if (!ParseN2kPGN59904(msg, pgn))
        return;
    const bool addressed = msg.Destination != 0xFF;
    // While it claims, or cannot, the node answers for its claim alone.
    if (pgn != N2kPgn::AddressClaim && (m_state == State::CannotClaim || m_state == State::Claiming))
        return;
    // A PGN we do not send: a refusal to a request addressed to us, nothing to a global one.
    if (!systemPGN(pgn)) {
        // The refusal goes through the same limits as a real answer, so repeated requests for
        // unknown PGNs cannot fill the bus.
        if (addressed)
            sendAnswer(pgn, msg.Source, addressed, {nakMsg(msg.Source, pgn)});
        return;
    }
    answerRequest(pgn, msg.Source, addressed);
}

void tNMEA2000::answerClaim()
{
    // A claim without credit is remembered, not lost. Several of them merge into one flag, and
    // runDueWork() sends a single claim with the address and NAME of that time.
    if (!sendClaim())
        m_claimDue = true;
}

bool tNMEA2000::sendClaim()
{
    // Claims have a credit of their own besides the shared one. It is tested here but taken only
    // after the shared credit has agreed, so a refusal costs nothing.
    if (!m_claimCredit.has(1, N2kMillis()))
        return false;
    tN2kMsg m(m_address, 6, N2kPgn::AddressClaim);
    m.AddUInt64(m_own.m_name);
    if (sendWithinShare({m}, Lane::Claim) == Sent::NoShare)
        return false;
    m_claimCredit.take(1);
    // Reports a usable address only, and only when it differs from the last one known. It is
    // recorded before the call, so a claim sent from within AddressClaimed() is not reported
    // again.
    if (m_address < 252 && m_address != m_claimedAddress) {
        m_claimedAddress = m_address;
        AddressClaimed(m_address);
    }
    return true;
}

// Answers the same question from the same requester at most once per AnswerIntervalMs. The answer
// itself is passed in as send, which returns false when nothing went out.
template <typename Send>
bool tNMEA2000::answerOnce(unsigned long pgn, unsigned char requester, bool addressed, Send send)
{
    const uint32_t now = N2kMillis();
    // The requester fills bits 0-7, the addressed flag bit 8 and the PGN the bits from 9 up. PGN
    // 126996 (0x1F014) asked directly by source 0x23 gives 0x3E02923; the same question sent
    // globally has a key of its own.
    const uint32_t key = (uint32_t(pgn & 0x3FFFF) << 9) | (addressed ? 0x100u : 0u) | requester;
    auto it = m_answered.find(key);
    if (it != m_answered.end() && !N2kIsTimeUp(it->second, AnswerIntervalMs, now)) {
        m_requestsDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Refused before it is recorded as answered: the requester's next ask may find the share again.
    if (!send())
        return false;
    if (it != m_answered.end()) {
        it->second = now;
        return true;
    }
    if (m_answered.size() >= MaxAnsweredRequests) {
        // Expired entries go, and the oldest one if that frees nothing: a new requester (a node
        // at power-up) is never turned away, and the total the answers send has its own bound.
        auto oldest = m_answered.end();
        for (auto old = m_answered.begin(); old != m_answered.end();) {
            if (N2kIsTimeUp(old->second, AnswerIntervalMs, now)) {
                old = m_answered.erase(old);
                continue;
            }
            // Compared by age, not by time stamp, so the choice also holds when the clock has
            // wrapped between two entries.
            if (oldest == m_answered.end() || uint32_t(now - old->second) > uint32_t(now - oldest->second))
                oldest = old;
            ++old;
        }
        if (m_answered.size() >= MaxAnsweredRequests)
            m_answered.erase(oldest);
    }
    m_answered.emplace(key, now);
    return true;
}

bool tNMEA2000::answerRequest(unsigned long pgn, unsigned char requester, bool addressed)
{
    // A global request is answered to everyone, an addressed one to its sender.
    const unsigned char to = addressed ? requester : 0xFF;
    switch (pgn) {
    case N2kPgn::AddressClaim:
        return answerOnce(pgn, requester, addressed, [this] {
            // Counts as answered in any case, since a claim that lacks credit is still sent later
            // through m_claimDue.
            answerClaim();
            return true;
        });
    case N2kPgn::ProductInformation: return sendAnswer(pgn, requester, addressed, {productInformationMsg(to)});
    case N2kPgn::ConfigurationInformation:
        return sendAnswer(pgn, requester, addressed, {configurationInformationMsg(to)});
    case N2kPgn::PgnList: return sendAnswer(pgn, requester, addressed, pgnListMsgs(to));
    case N2kPgn::Heartbeat:
        // The sequence steps only when the heartbeat was sent, so receivers see no gap for a
        // refused answer. It runs from 0 to 252 and starts over.
        if (!sendAnswer(pgn, requester, addressed, {heartbeatMsg()}))
            return false;
        m_heartbeatSequence = m_heartbeatSequence >= 252 ? 0 : uint8_t(m_heartbeatSequence + 1);
        return true;
    default: return false;
    }
}

bool tNMEA2000::sendAnswer(unsigned long pgn, unsigned char requester, bool addressed,
                           const std::vector<tN2kMsg>& answer)
{
    return answerOnce(pgn, requester, addressed, [&] { return sendReplies(answer); });
}

bool tNMEA2000::sendReply(const tN2kMsg& msg)
{
    return sendReplies({msg});
}

bool tNMEA2000::sendReplies(const std::vector<tN2kMsg>& msgs)
{
    // Replies never enter the waiting list. One without credit is dropped and counted, and the
    // requester has to ask again.
    const Sent sent = sendWithinShare(msgs, Lane::Other);
    if (sent == Sent::NoShare)
        m_requestsDropped.fetch_add(1, std::memory_order_relaxed);
    return sent == Sent::Yes;
}

void tNMEA2000::handleGroupFunction(const tN2kMsg& msg)
{
    int i = 0;
    const unsigned char function = msg.GetByte(i);
    const unsigned long pgn = msg.Get3ByteUInt(i);
    // Acknowledgements are never answered, or two nodes could go on acknowledging each other. The
    // reads above return defaults past the end, so testing the length afterwards is enough.
    if (function == GfAcknowledge || msg.DataLen < 4)
        return;
    const bool addressed = msg.Destination != 0xFF;
    const bool supported = systemPGN(pgn);

    if (function == GfRequest) {
        const uint32_t interval = msg.Get4ByteUInt(i);
        if (!supported) {
            if (addressed)
                sendGroupFunctionAck(msg.Source, pgn, PgnErrNotSupported, PrioErrNone, {});
            return;
        }
        // The same bounds as for ISO requests: this asks for the same answers.
        if (!answerRequest(pgn, msg.Source, addressed))
            return;
        // The two highest values, and a missing field, ask for no particular interval. Any other
        // asks for periodic sending, which is not offered: the data goes out once, and this tells
        // the requester so.
        if (addressed && interval < 0xFFFFFFFEu)
            sendGroupFunctionAck(msg.Source, pgn, PgnErrNone, PrioErrNotSupported, {});
        return;
    }

    if (function != GfCommand) {
        // Reading and writing fields by group function is not offered.
        if (addressed)
            sendGroupFunctionAck(msg.Source, pgn, PgnErrReadWriteNotSupported, PrioErrNone, {});
        return;
    }
    // Settings are changed only by a command sent to this node alone.
    if (!addressed)
        return;
    const unsigned char priority = msg.GetByte(i) & 0x0F;
    // A command cut off before its count is treated as having no pairs.
    const int pairs = msg.GetByte(i, 0);
    if (!supported) {
        sendGroupFunctionAck(msg.Source, pgn, PgnErrNotSupported, PrioErrNone, {});
        return;
    }
    std::vector<unsigned char> codes;
    unsigned char lower = 0xFF, upper = 0xFF, system = 0xFF;
    std::string desc1, desc2;
    bool setDesc1 = false, setDesc2 = false;
    uint32_t heartbeat = 0;
    bool broken = false;
    for (int p = 0; p < pairs; ++p) {
        // Fields carry no length of their own, so after one that cannot be measured the rest
        // cannot be found. Each remaining pair still gets a code, because the acknowledgement
        // holds one per pair.
        if (broken) {
            codes.push_back(ParInvalidField);
            continue;
        }
        const unsigned char field = msg.GetByte(i, 0);
        // Steps over the value of a field that may not be changed, so the next pair is read from
        // the right place.
        auto skip = [&](int n) {
            if (i + n > msg.DataLen) {
                broken = true;
                return false;
            }
            i += n;
            return true;
        };
        unsigned char code = ParOk;
        if (pgn == N2kPgn::AddressClaim) {
            // Bytes each field's value takes in the command, indexed by field number; entry 0 is a
            // filler, as fields count from 1.
            static const int sizes[] = {0, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1};
            if (field < 1 || field > 10) {
                broken = true;
                code = ParInvalidField;
            } else if (field == 3 || field == 4 || field == 8) {
                const unsigned char v = msg.GetByte(i, 0xFF);
                const unsigned char max = field == 3 ? 7 : (field == 4 ? 31 : 15);
                // Accepted values are at most 31, so 0xFF in lower, upper and system safely keeps
                // meaning "not commanded". A missing value reads as 0xFF and is refused here.
                if (v > max)
                    code = ParOutOfRange;
                else
                    (field == 3 ? lower : field == 4 ? upper : system) = v;
            } else {
                code = skip(sizes[field]) ? ParAccessDenied : ParInvalidField;
            }
        } else if (pgn == N2kPgn::ConfigurationInformation) {
            char text[256];
            // The text is read even for field 3, which is then denied, so that the index moves
            // past it.
            if (field < 1 || field > 3 || !msg.GetVarStr(text, sizeof text, i)) {
                broken = true;
                code = ParInvalidField;
            } else if (field == 3) {
                code = ParAccessDenied;
            } else {
                (field == 1 ? desc1 : desc2) = cut(text, MaxConfigTextLen);
                (field == 1 ? setDesc1 : setDesc2) = true;
            }
        } else if (pgn == N2kPgn::Heartbeat) {
            static const int sizes[] = {0, 2, 1, 1};
            if (field < 1 || field > 3) {
                broken = true;
                code = ParInvalidField;
            } else if (field == 1) {
                const uint16_t v = msg.Get2ByteUInt(i, 0xFFFF);
                // 0.01 s units; shorter than a second would flood the bus.
                if (v < 100 || v > 0xFFFD)
                    code = ParOutOfRange;
                else
                    heartbeat = uint32_t(v) * 10;
            } else {
                code = skip(sizes[field]) ? ParAccessDenied : ParInvalidField;
            }
        } else {
            broken = true; // product information and PGN lists are read-only and fields are not skippable here
            code = ParAccessDenied;
        }
        codes.push_back(code);
    }
    // Applied after the loop, so several instance fields in one command make a single new NAME and
    // a single claim. Accepted fields take effect even when others were refused.
    if (lower != 0xFF || upper != 0xFF || system != 0xFF)
        SetDeviceInformationInstances(lower, upper, system, 0); // virtual: the application keeps the instance
    // A separate flag rather than a test for empty text, so that a command can also clear a
    // description.
    if (setDesc1)
        m_own.m_installDesc1 = desc1;
    if (setDesc2)
        m_own.m_installDesc2 = desc2;
    if (heartbeat)
        SetHeartbeatInterval(heartbeat);
    // Priority 8 asks for no change and is therefore no error; changing the priority is not
    // offered.
    sendGroupFunctionAck(msg.Source, pgn, PgnErrNone, priority == 8 ? PrioErrNone : PrioErrNotSupported, codes);
}

void tNMEA2000::sendGroupFunctionAck(unsigned char destination, unsigned long pgn, unsigned char pgnError,
                                     unsigned char priorityError, const std::vector<unsigned char>& params)
{
    tN2kMsg m(m_address, 3, N2kPgn::GroupFunction);
    m.Destination = destination;
    m.AddByte(GfAcknowledge);
    m.Add3ByteUInt(uint32_t(pgn));
    // The PGN error takes the low four bits and the priority error the high four: 1 and 1 give
    // 0x11.
    m.AddByte(uint8_t((pgnError & 0x0F) | (priorityError << 4)));
    // The count has to fit one byte. Even 255 codes need just 6 + 128 bytes, well within a
    // message.
    const size_t n = std::min<size_t>(params.size(), 255);
    m.AddByte(uint8_t(n));
    // Parameter codes are 4 bits each, the first in the low nibble.
    for (size_t k = 0; k < n; k += 2) {
        // Codes 0, 3 and 4 become the bytes 0x30 and 0xF4; an odd count leaves 0xF in the last
        // high nibble.
        const unsigned char lo = params[k] & 0x0F;
        const unsigned char hi = k + 1 < n ? (params[k + 1] & 0x0F) : 0x0F;
        m.AddByte(uint8_t(lo | (hi << 4)));
    }
    sendReply(m);
}

void tNMEA2000::sendHeartbeat()
{
    // Goes straight to transmit(), so a heartbeat neither spends credit nor waits behind other
    // messages.
    transmit(framesFor(heartbeatMsg()));
    m_heartbeatSequence = m_heartbeatSequence >= 252 ? 0 : uint8_t(m_heartbeatSequence + 1);
}

tN2kMsg tNMEA2000::heartbeatMsg() const
{
    tN2kMsg m(m_address, 7, N2kPgn::Heartbeat);
    // The interval is sent in units of 10 ms: 60000 ms gives 6000, on the bus 70 17. Longer ones
    // are capped at 0xFFFD, so they are not read as "not available".
    m.Add2ByteUInt(uint16_t(std::min<uint32_t>(m_heartbeatMs / 10, 0xFFFD)));
    m.AddByte(m_heartbeatSequence);
    // Controller states and equipment status: all bits set.
    for (int k = 0; k < 5; ++k)
        m.AddByte(0xFF);
    return m;
}

tN2kMsg tNMEA2000::productInformationMsg(unsigned char destination) const
{
    tN2kMsg m(m_address, 6, N2kPgn::ProductInformation);
    m.Destination = destination;
    m.Add2ByteUInt(m_own.m_n2kVersion);
    m.Add2ByteUInt(m_own.m_productCode);
    // The four texts have fixed widths, so each is padded to MaxTextLen; a shorter field would
    // shift those after it.
    m.AddStr(m_own.m_modelID.c_str(), MaxTextLen);
    m.AddStr(m_own.m_swCode.c_str(), MaxTextLen);
    m.AddStr(m_own.m_modelVersion.c_str(), MaxTextLen);
    m.AddStr(m_own.m_modelSerialCode.c_str(), MaxTextLen);
    m.AddByte(m_own.m_certificationLevel);
    m.AddByte(m_own.m_loadEquivalency);
    return m;
}

tN2kMsg tNMEA2000::configurationInformationMsg(unsigned char destination) const
{
    tN2kMsg m(m_address, 6, N2kPgn::ConfigurationInformation);
    m.Destination = destination;
    // The order matches fields 1 to 3 in handleGroupFunction(). All three texts, with two bytes
    // more for each, have to fit in 223 bytes, because AddVarStr() writes nothing for a text
    // without room and the next one would take its place.
    m.AddVarStr(m_own.m_installDesc1.c_str());
    m.AddVarStr(m_own.m_installDesc2.c_str());
    m.AddVarStr(m_own.m_manufacturerInfo.c_str());
    return m;
}

std::vector<tN2kMsg> tNMEA2000::pgnListMsgs(unsigned char destination) const
{
    tN2kMsg tx(m_address, 6, N2kPgn::PgnList);
    tx.Destination = destination;
    // The first byte tells the lists apart: 0 for PGNs sent, 1 for PGNs received. With eight
    // entries of three bytes this one is 25 bytes long.
    tx.AddByte(0);
    for (unsigned long p : kTransmitPGNs)
        tx.Add3ByteUInt(uint32_t(p));
    tN2kMsg rx(m_address, 6, N2kPgn::PgnList);
    rx.Destination = destination;
    rx.AddByte(1);
    for (unsigned long p : kReceivePGNs)
        rx.Add3ByteUInt(uint32_t(p));
    // Returned together so that both lists are paid for, and recorded as answered, as one answer.
    return {tx, rx};
}

tN2kMsg tNMEA2000::nakMsg(unsigned char destination, unsigned long pgn) const
{
    tN2kMsg m(m_address, 6, N2kPgn::IsoAck);
    m.Destination = destination;
    m.AddByte(1); // negative acknowledgement
    m.AddByte(0xFF);
    m.AddByte(0xFF);
    m.AddByte(0xFF);
    m.AddByte(0xFF);
    // The refused PGN comes last and makes the message exactly 8 bytes, a single frame.
    m.Add3ByteUInt(uint32_t(pgn));
    return m;
}
