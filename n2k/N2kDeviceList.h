#pragma once

// The devices on the bus, by source address, learned from the messages the node hands on.

#include "NMEA2000.h"

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class tN2kDeviceList : public tNMEA2000::tMsgHandler
{
public:
    // A device asked for its claim or product information and not answered within this is asked
    // again, behind those waiting.
    static constexpr uint32_t ProductRequestIntervalMs = 5000;
    // What the list asks of the devices, in all: devices that come without end (a storm of new
    // NAMEs) wait their turn, oldest first, rather than fill the bus with requests.
    static constexpr uint32_t RequestsPerSecond = 4;
    static constexpr uint32_t RequestBurst = 2;

    class tInternalDevice : public tNMEA2000::tDevice
    {
    };

    // Attaches itself to the node as a handler of every PGN.
    explicit tN2kDeviceList(tNMEA2000* node);
    ~tN2kDeviceList() override;

    void HandleMsg(const tN2kMsg& msg) override;
    void RunDueWork(uint32_t now) override;
    uint32_t MillisToDueWork(uint32_t now) const override;

    // For the node's own thread: the record at an address, or null above 253 or for an unknown address.
    const tInternalDevice* LocalFindDeviceBySource(unsigned char source) const;
    // For other threads: copies of every record, taken under the list's lock.
    std::vector<tNMEA2000::tDevice> Snapshot() const;
    int Count() const;

protected:
    // Stores product information once, for a known sender whose message parses.
    virtual void HandleProductInformation(const tN2kMsg& msg);

private:
    // True when the claim gave the address a device the list did not know by its NAME.
    bool handleAddressClaim(const tN2kMsg& msg, uint32_t now);
    static bool needsAsking(const tInternalDevice* dev);
    // Puts the device at `source` in the line to be asked, unless it is there or asked already.
    void noteNeed(unsigned char source);
    // Asks the devices in line as the pace and the node's share of the bus allow.
    void askDue(uint32_t now);
    void handleConfigurationInformation(const tN2kMsg& msg, tInternalDevice& dev);
    void handlePgnList(const tN2kMsg& msg, tInternalDevice& dev);
    bool request(unsigned char destination, unsigned long pgn);

    tNMEA2000* m_node;
    mutable std::mutex m_mutex;
    std::array<std::unique_ptr<tInternalDevice>, 254> m_devices;
    // Addresses whose device is to be asked for its claim or product information, oldest first.
    std::deque<unsigned char> m_due;
    std::array<bool, 254> m_inLine{};
    // Addresses asked and waiting for the answer, in the order asked.
    struct tAsked
    {
        unsigned char source;
        uint32_t at;
    };
    std::deque<tAsked> m_asked;
    std::array<bool, 254> m_waiting{};
    std::array<uint32_t, 254> m_askedAt{};
    tN2kCredit m_requestCredit{RequestsPerSecond, RequestBurst};
};

// Parsers of the system messages the list reads.
bool ParseN2kPGN60928(const tN2kMsg& msg, uint64_t& name);
bool ParseN2kPGN126996(const tN2kMsg &msg, uint16_t &n2kVersion, uint16_t &productCode, char *modelID,
                       size_t modelIDSize, char *swCode, size_t swCodeSize, char *modelVersion, size_t modelVersionSize,
                       char *modelSerialCode, size_t modelSerialCodeSize, unsigned char &certificationLevel,
                       unsigned char &loadEquivalency);
bool ParseN2kPGN126998(const tN2kMsg &msg, char *manufacturerInformation, size_t manufacturerInformationSize,
                       char *installationDescription1, size_t installationDescription1Size,
                       char *installationDescription2, size_t installationDescription2Size);
