#pragma once

// The NMEA 2000 node: address claim, system messages, message handlers and the frame driver hooks.

#include "N2kMsg.h"
#include "N2kReassembler.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

enum tN2kMode {
    N2km_ListenOnly = 0,    // handlers only, never sends
    N2km_NodeOnly = 1,      // claims and answers, handlers get nothing
    N2km_ListenAndNode = 2, // claims, answers and hands every message (also those to other nodes) to the handlers
    N2km_SendOnly = 3,      // sends from the preferred address without a claim
    N2km_ListenAndSend = 4  // SendOnly plus handlers
};

namespace N2kPgn {
constexpr unsigned long IsoAck = 59392;
constexpr unsigned long IsoRequest = 59904;
constexpr unsigned long TpDt = 60160;
constexpr unsigned long TpCm = 60416;
constexpr unsigned long AddressClaim = 60928;
constexpr unsigned long GroupFunction = 126208;
constexpr unsigned long PgnList = 126464;
constexpr unsigned long Heartbeat = 126993;
constexpr unsigned long ProductInformation = 126996;
constexpr unsigned long ConfigurationInformation = 126998;
} // namespace N2kPgn

// Request for a PGN (59904): three bytes, priority 6.
void SetN2kPGN59904(tN2kMsg& msg, unsigned char destination, unsigned long requestedPGN);
bool ParseN2kPGN59904(const tN2kMsg& msg, unsigned long& requestedPGN);

// Up to `burst` units at once, refilled at `perSecond` units a second: in any second at most
// perSecond + burst units go.
class tN2kCredit
{
public:
    tN2kCredit(uint32_t perSecond, uint32_t burst) : m_perSecond(perSecond), m_burst(burst) {}
    bool has(uint32_t units, uint32_t now);
    void take(uint32_t units) { m_milliUnits -= uint64_t(units) * 1000; }

private:
    uint32_t m_perSecond, m_burst;
    uint64_t m_milliUnits = uint64_t(m_burst) * 1000;
    uint32_t m_last = 0;
    bool m_started = false;
};

class tNMEA2000
{
public:
    static constexpr int MaxTextLen = 32;          // product information texts
    static constexpr int MaxConfigTextLen = 70;    // configuration information texts
    static constexpr uint32_t StartDelayMs = 200;
    static constexpr uint32_t ClaimWaitMs = 250;
    static constexpr uint32_t OpenRetryMs = 900;   // "about once a second", tolerant of an early timer
    static constexpr uint32_t DefaultHeartbeatMs = 60000;
    static constexpr int FramesPerParse = 20;
    static constexpr size_t MaxQueuedFrames = 200;
    static constexpr uint16_t DefaultManufacturerCode = 2046;
    // A request is answered at most once this often for the same PGN, requester and kind (to us or
    // to everyone): one node asking without pause must not fill the bus through us, and every node
    // that asks everyone at power-up still learns about us.
    static constexpr uint32_t AnswerIntervalMs = 1000;
    // Past this many requests answered within the last second, the oldest is forgotten.
    static constexpr size_t MaxAnsweredRequests = 512;
    // What the node sends of its own accord and in answer together (claims, answers, requests,
    // commands; everything but its heartbeat), whoever asks and whatever comes: a 250 kbit/s bus
    // carries about 1,800 frames a second, and in any second we take at most SendShareFrames of
    // them, bursts included, with the rest for the instruments. The burst answers two requests for
    // our product information that come at once.
    static constexpr uint32_t SendFramesPerSecond = 110;
    static constexpr uint32_t SendBurstFrames = 50;
    static constexpr uint32_t SendShareFrames = SendFramesPerSecond + SendBurstFrames;
    // Messages of our own (commands) wait for the share rather than being lost, up to this many frames.
    static constexpr size_t MaxWaitingFrames = 100;
    // Our claim answers every node that asked for it at once: past a few in a row, the requests
    // of the next tenth of a second share one claim, so none goes unanswered and a flood of
    // requests costs at most ten frames a second.
    static constexpr uint32_t ClaimsPerSecond = 10;
    static constexpr uint32_t ClaimBurst = 5;
    // Our claims never wait behind answers or requests: those leave this much of the share.
    static constexpr uint32_t ClaimReserveFrames = ClaimBurst;
    // While it cannot claim an address, the node asks everyone for their claims this often and
    // tries again with the addresses that are really held.
    static constexpr uint32_t DefaultClaimRetryMs = 5000;

    // A device as seen on the bus (or ourselves): NAME and the information it published.
    class tDevice
    {
    public:
        tDevice() = default;
        virtual ~tDevice() = default;

        uint64_t GetName() const { return m_name; }
        unsigned char GetSource() const { return m_source; }
        uint32_t GetUniqueNumber() const { return uint32_t(m_name & 0x1FFFFF); }
        uint16_t GetManufacturerCode() const { return uint16_t((m_name >> 21) & 0x7FF); }
        unsigned char GetDeviceInstanceLower() const { return (m_name >> 32) & 0x07; }
        unsigned char GetDeviceInstanceUpper() const { return (m_name >> 35) & 0x1F; }
        unsigned char GetDeviceInstance() const { return (m_name >> 32) & 0xFF; }
        unsigned char GetDeviceFunction() const { return (m_name >> 40) & 0xFF; }
        unsigned char GetDeviceClass() const { return (m_name >> 49) & 0x7F; }
        unsigned char GetSystemInstance() const { return (m_name >> 56) & 0x0F; }
        unsigned char GetIndustryGroup() const { return (m_name >> 60) & 0x07; }

        uint16_t GetN2kVersion() const { return m_n2kVersion; }
        uint16_t GetProductCode() const { return m_productCode; }
        const char* GetModelID() const { return m_modelID.c_str(); }
        const char* GetSwCode() const { return m_swCode.c_str(); }
        const char* GetModelVersion() const { return m_modelVersion.c_str(); }
        const char* GetModelSerialCode() const { return m_modelSerialCode.c_str(); }
        unsigned char GetCertificationLevel() const { return m_certificationLevel; }
        unsigned char GetLoadEquivalency() const { return m_loadEquivalency; }
        bool ProductInformationStored() const { return m_productInfoStored; }

        const char* GetManufacturerInformation() const { return m_manufacturerInfo.c_str(); }
        const char* GetInstallationDescription1() const { return m_installDesc1.c_str(); }
        const char* GetInstallationDescription2() const { return m_installDesc2.c_str(); }
        bool ConfigurationInformationStored() const { return m_configInfoStored; }

        const std::vector<unsigned long>& GetTransmitPGNs() const { return m_transmitPGNs; }
        const std::vector<unsigned long>& GetReceivePGNs() const { return m_receivePGNs; }
        // N2kMillis() of the last message from the device; 0 when none.
        uint32_t GetLastMessageTime() const { return m_lastMessageTime; }

    protected:
        friend class tNMEA2000;
        friend class tN2kDeviceList;
        uint64_t m_name = 0;
        unsigned char m_source = 0xFF;
        uint16_t m_n2kVersion = 0;
        uint16_t m_productCode = 0;
        std::string m_modelID, m_swCode, m_modelVersion, m_modelSerialCode;
        unsigned char m_certificationLevel = 0;
        unsigned char m_loadEquivalency = 0;
        bool m_productInfoStored = false;
        std::string m_manufacturerInfo, m_installDesc1, m_installDesc2;
        bool m_configInfoStored = false;
        std::vector<unsigned long> m_transmitPGNs, m_receivePGNs;
        uint32_t m_lastMessageTime = 0;
    };

    class tMsgHandler
    {
    public:
        // A null node means not attached.
        explicit tMsgHandler(unsigned long pgn = 0, tNMEA2000* node = nullptr);
        virtual ~tMsgHandler();
        virtual void HandleMsg(const tN2kMsg& msg) = 0;
        // Work of the handler's own that waits for the node's share of the bus (requests it
        // paces); run with the node's own due work, messages or not.
        virtual void RunDueWork(uint32_t now) { (void)now; }
        // Milliseconds until RunDueWork has something to do; UINT32_MAX when nothing waits.
        virtual uint32_t MillisToDueWork(uint32_t now) const { (void)now; return UINT32_MAX; }
        unsigned long GetPGN() const { return m_pgn; }
        tNMEA2000* GetNMEA2000() const { return m_node; }

    private:
        friend class tNMEA2000;
        unsigned long m_pgn;
        tNMEA2000* m_node = nullptr;
    };

    tNMEA2000();
    virtual ~tNMEA2000();
    tNMEA2000(const tNMEA2000&) = delete;
    tNMEA2000& operator=(const tNMEA2000&) = delete;

    // The preferred address is kept as given; an address the node may not use (252-255) is replaced when claiming.
    void SetMode(tN2kMode mode, unsigned char preferredAddress = 15);
    tN2kMode GetMode() const { return m_mode; }
    unsigned char GetPreferredAddress() const { return m_preferredAddress; }

    // Forwarding of received messages to a stream is not built; bit 0 is its enable bit.
    void SetForwardMode(unsigned int mode) { m_forwardMode = mode; }
    unsigned int GetForwardMode() const { return m_forwardMode; }
    void EnableForward(bool enable) { m_forwardMode = enable ? (m_forwardMode | 1u) : (m_forwardMode & ~1u); }

    // 0xFF / 0xFFFF keep the defaults: load equivalency 1, NMEA 2000 version 2101, certification level 0.
    void SetProductInformation(const char *modelSerialCode, uint16_t productCode, const char *modelID,
                               const char *swCode, const char *modelVersion, unsigned char loadEquivalency = 0xFF,
                               uint16_t n2kVersion = 0xFFFF, unsigned char certificationLevel = 0xFF, int device = 0);
    // The unique number keeps 21 bits; manufacturer code 0xFFFF keeps 2046.
    void SetDeviceInformation(uint32_t uniqueNumber, unsigned char deviceFunction, unsigned char deviceClass,
                              uint16_t manufacturerCode = 0xFFFF, unsigned char industryGroup = 4, int device = 0);
    // Texts up to 70 characters; sent in the order description 1, description 2, manufacturer information.
    void SetConfigurationInformation(const char *manufacturerInformation,
                                     const char *installationDescription1 = nullptr,
                                     const char *installationDescription2 = nullptr);
    // 255 keeps a field. While the node is running a new NAME is announced by one claim, paced
    // as every claim is: after a burst of changes the last NAME is the one claimed.
    virtual void SetDeviceInformationInstances(unsigned char deviceInstanceLower, unsigned char deviceInstanceUpper,
                                               unsigned char systemInstance, int device = 0);

    const tDevice& GetOwnDevice() const { return m_own; }
    uint64_t GetDeviceName(int device = 0) const;
    unsigned char GetDeviceInstanceLower(int device = 0) const { (void)device; return m_own.GetDeviceInstanceLower(); }
    unsigned char GetDeviceInstanceUpper(int device = 0) const { (void)device; return m_own.GetDeviceInstanceUpper(); }
    unsigned char GetDeviceInstance(int device = 0) const { (void)device; return m_own.GetDeviceInstance(); }
    unsigned char GetSystemInstance(int device = 0) const { (void)device; return m_own.GetSystemInstance(); }
    unsigned char GetN2kSource(int device = 0) const { (void)device; return m_address; }
    uint32_t GetHeartbeatInterval() const { return m_heartbeatMs; }
    void SetHeartbeatInterval(uint32_t ms);
    void SetClaimRetryInterval(uint32_t ms) { m_claimRetryMs = ms; }
    // False while no address could be claimed (the node then stands at the null address 254).
    bool HasAddress() const { return m_state != State::CannotClaim && m_address < 252; }

    // Handlers run in PGN order (PGN 0, meaning every PGN, first), in attach order within one PGN.
    void AttachMsgHandler(tMsgHandler* handler);
    void DetachMsgHandler(tMsgHandler* handler);

    bool Open();
    bool IsOpen() const { return m_state != State::Closed; }
    bool IsRunning() const { return m_state == State::Running; }
    // Safe without frames: it also moves the node's own work on (start delay, claim, heartbeat, queued frames).
    void ParseMessages();
    // A message of our own: sent at once when the share of the bus allows, else it waits for it
    // (MaxWaitingFrames at most). False when it cannot go: bus closed, start delay, claim running
    // (only 60928 may go then), or too much waiting already.
    bool SendMsg(const tN2kMsg& msg, int device = 0);
    // As SendMsg, but a message the share does not let go at once is not sent at all (false): for
    // a sender that keeps its own line, such as the device list's requests.
    bool TrySendMsg(const tN2kMsg& msg);
    // Milliseconds until the node (or a handler) has due work: a driver that wakes only for
    // frames wakes then too. UINT32_MAX when nothing is due.
    uint32_t MillisToDueWork();
    // Frames the share of the bus was taken for so far: every frame the node sent but its
    // heartbeat (the node's thread).
    uint64_t FramesWithinShare() const { return m_framesWithinShare; }
    // Requests left unanswered because the same one was answered less than a second before, or
    // because the answers' share of the bus was spent; safe to read from any thread.
    uint32_t RequestsDropped() const { return m_requestsDropped.load(std::memory_order_relaxed); }

    // Not used by the frame drivers here; kept as overridable no-ops.
    virtual void InitCANFrameBuffers() {}
    virtual void SetN2kCANSendFrameBufSize(size_t) {}
    virtual void SetN2kCANReceiveFrameBufSize(size_t) {}

protected:
    // Called once the node has sent its claim of an address other than the last one it claimed:
    // the address it now holds, which a later start should prefer.
    virtual void AddressClaimed(unsigned char address) { (void)address; }
    virtual bool CANOpen() = 0;
    virtual bool CANGetFrame(unsigned long& id, unsigned char& len, unsigned char* data) = 0;
    virtual bool CANSendFrame(unsigned long id, unsigned char len, const unsigned char* data, bool wait = true) = 0;

private:
    enum class State { Closed, StartDelay, Claiming, Running, CannotClaim };
    struct Frame
    {
        unsigned long id;
        unsigned char len;
        unsigned char data[8];
    };

    bool claims() const { return m_mode == N2km_NodeOnly || m_mode == N2km_ListenAndNode; }
    bool listens() const
    {
        return m_mode == N2km_ListenOnly || m_mode == N2km_ListenAndNode || m_mode == N2km_ListenAndSend;
    }
    void runDueWork(uint32_t now);
    // Sends the messages of our own that wait for the share, oldest first, as far as it allows.
    void sendWaiting();
    void runHandlersDueWork(uint32_t now);
    // Our claims go first: they may take the reserve of the share that everything else leaves
    // them. A message of our own that waited goes before anything new but claims.
    enum class Lane { Claim, Waiting, Other };
    enum class Sent { Yes, NoShare, Failed };
    // Every frame the node sends but its heartbeat leaves through here, the share of the bus taken
    // for it: all of `msgs` go, or none (NoShare, nothing taken).
    Sent sendWithinShare(const std::vector<tN2kMsg>& msgs, Lane lane);
    bool sendOwnMessage(const tN2kMsg& msg, bool mayWait);
    // Our claim, when the claims' own pace and the share allow it; false when it must wait.
    bool sendClaim();
    // The frames of a message as the node sends it; none for one it cannot send.
    std::vector<Frame> framesFor(const tN2kMsg& msg);
    void flushQueue();
    // Hands frames to the driver, or to the queue behind those it refused.
    bool transmit(const std::vector<Frame>& frames);
    void handleFrame(unsigned long id, unsigned char len, const unsigned char* data, uint32_t now);
    void handleMessage(const tN2kMsg& msg);
    bool handleSystemMessage(const tN2kMsg& msg);
    void handleAddressClaim(const tN2kMsg& msg);
    void handleIsoRequest(const tN2kMsg& msg);
    void handleGroupFunction(const tN2kMsg& msg);
    // Answers a request for one of the system PGNs; false when it goes unanswered.
    bool answerRequest(unsigned long pgn, unsigned char requester, bool addressed);
    // Sends `answer` to a request when the same one was not answered within a second and the
    // answers' share of the bus allows it; false (and counted) otherwise.
    bool sendAnswer(unsigned long pgn, unsigned char requester, bool addressed, const std::vector<tN2kMsg>& answer);
    // Sends a message that answers the network (an acknowledgement, a transport reply) when the
    // answers' share of the bus allows it.
    bool sendReply(const tN2kMsg& msg);
    bool sendReplies(const std::vector<tN2kMsg>& msgs);
    // Runs `send` unless the same PGN was answered for this requester, asking us or everyone as
    // now, less than AnswerIntervalMs ago (then false, and counted); an answer sent is recorded.
    template <typename Send>
    bool answerOnce(unsigned long pgn, unsigned char requester, bool addressed, Send send);
    // Our claim for whoever asked for it or contested our address: at once, or with the next one due.
    void answerClaim();
    void startClaim(uint32_t now);
    // Outside the share: the heartbeat is what tells the others we are still there.
    void sendHeartbeat();
    tN2kMsg heartbeatMsg() const;
    tN2kMsg productInformationMsg(unsigned char destination) const;
    tN2kMsg configurationInformationMsg(unsigned char destination) const;
    std::vector<tN2kMsg> pgnListMsgs(unsigned char destination) const;
    tN2kMsg nakMsg(unsigned char destination, unsigned long pgn) const;
    void sendGroupFunctionAck(unsigned char destination, unsigned long pgn, unsigned char pgnError,
                              unsigned char priorityError, const std::vector<unsigned char>& params);
    unsigned char sanitisedPreferred() const;
    bool moveToFreeAddress();
    // The first address from `first` on that nobody claims or, failing that, whose claimant has a
    // higher NAME and must give way to ours.
    bool chooseAddress(int first);
    void cannotClaim(uint32_t now);
    void retryClaim(uint32_t now);
    void setName(uint64_t name);

    tN2kMode m_mode = N2km_ListenOnly;
    unsigned char m_preferredAddress = 15;
    unsigned char m_address = 15;
    unsigned int m_forwardMode = 0;
    State m_state = State::Closed;
    bool m_openTried = false;
    uint32_t m_lastOpenTry = 0;
    uint32_t m_openedAt = 0;
    uint32_t m_claimStarted = 0;
    uint32_t m_lastHeartbeat = 0;
    uint32_t m_heartbeatMs = DefaultHeartbeatMs;
    unsigned char m_heartbeatSequence = 0;
    tDevice m_own;
    std::vector<tMsgHandler*> m_handlers;
    std::deque<Frame> m_queue;
    unsigned char m_fastPacketSequence = 0;
    tN2kFastPacketAssembler m_fastPackets;
    tN2kIsoTpReceiver m_isoTp;
    // NAME last claimed at each address (0: none seen), for finding a free address.
    uint64_t m_claimedNames[256] = {};
    // When each request (PGN, requester, to us or to everyone) was last answered.
    std::unordered_map<uint32_t, uint32_t> m_answered;
    tN2kCredit m_sendCredit{SendFramesPerSecond, SendBurstFrames};
    tN2kCredit m_claimCredit{ClaimsPerSecond, ClaimBurst};
    // Our messages waiting for the share, and their frames.
    std::deque<tN2kMsg> m_waiting;
    size_t m_waitingFrames = 0;
    // Our claim is due (asked for, contested, a new address or NAME) and waits for the claim credit.
    bool m_claimDue = false;
    // The address of our last claim sent, 255 before the first.
    unsigned char m_claimedAddress = 255;
    uint32_t m_claimRetryMs = DefaultClaimRetryMs;
    // While the node cannot claim: when it last asked everyone for their claims, and whether it
    // is waiting for the answers now.
    uint32_t m_claimRetryAt = 0;
    bool m_claimRetryAsked = false;
    std::atomic<uint32_t> m_requestsDropped{0};
    uint64_t m_framesWithinShare = 0;
};
