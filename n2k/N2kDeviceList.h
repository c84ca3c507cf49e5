#pragma once

// The devices on the bus, by source address, learned from the messages the node hands on.

#include "NMEA2000.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

class tN2kDeviceList : public tNMEA2000::tMsgHandler
{
public:
    static constexpr uint32_t ProductRequestIntervalMs = 5000;
    static constexpr uint32_t ClaimRequestIntervalMs = 5000;

    class tInternalDevice : public tNMEA2000::tDevice
    {
    private:
        friend class tN2kDeviceList;
        bool m_productRequested = false;
        uint32_t m_lastProductRequest = 0;
        uint32_t m_lastClaimRequest = 0;
    };

    // Attaches itself to the node as a handler of every PGN.
    explicit tN2kDeviceList(tNMEA2000* node);
    ~tN2kDeviceList() override;

    void HandleMsg(const tN2kMsg& msg) override;

    // For the node's own thread: the record at an address, or null above 253 or for an unknown address.
    const tInternalDevice* LocalFindDeviceBySource(unsigned char source) const;
    // For other threads: copies of every record, taken under the list's lock.
    std::vector<tNMEA2000::tDevice> Snapshot() const;
    int Count() const;

protected:
    // Stores product information once, for a known sender whose message parses.
    virtual void HandleProductInformation(const tN2kMsg& msg);

private:
    void handleAddressClaim(const tN2kMsg& msg, uint32_t now);
    void handleConfigurationInformation(const tN2kMsg& msg, tInternalDevice& dev);
    void handlePgnList(const tN2kMsg& msg, tInternalDevice& dev);
    bool request(unsigned char destination, unsigned long pgn);

    tNMEA2000* m_node;
    mutable std::mutex m_mutex;
    std::array<std::unique_ptr<tInternalDevice>, 254> m_devices;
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
