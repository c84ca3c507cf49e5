/*
 * Builds a table of bus devices, one slot per source address, from the messages passed to
 * HandleMsg, and sends requests for what it still lacks. A message updates the sender's record,
 * then noteNeed may queue its address and askDue sends from the queue as credit allows; RunDueWork
 * runs the same askDue when no message comes. An address goes from m_due (to be asked) to m_asked
 * (asked, answer awaited), and m_inLine and m_waiting keep it from being queued twice. Records
 * change under m_mutex so that Snapshot and Count can run on other threads, while the queues and
 * flags take no lock and belong to the node's thread.
 */
#include "N2kDeviceList.h"

#include <algorithm>

bool ParseN2kPGN60928(const tN2kMsg& msg, uint64_t& name)
{
    if (msg.PGN != N2kPgn::AddressClaim || msg.DataLen < 8)
        return false;
    int i = 0;
    name = msg.GetUInt64(i);
    return true;
}

bool ParseN2kPGN126996(const tN2kMsg &msg, uint16_t &n2kVersion, uint16_t &productCode, char *modelID,
                       size_t modelIDSize, char *swCode, size_t swCodeSize, char *modelVersion, size_t modelVersionSize,
                       char *modelSerialCode, size_t modelSerialCodeSize, unsigned char &certificationLevel,
                       unsigned char &loadEquivalency)
{
    // Two 2-byte numbers and four 32-byte texts make 132 bytes. The two single bytes after them
    // are not required, so a message that ends at 132 still parses and those two take the getter's
    // default.
    if (msg.PGN != N2kPgn::ProductInformation || msg.DataLen < 4 + 4 * 32)
        return false;
    int i = 0;
    n2kVersion = msg.Get2ByteUInt(i);
    productCode = msg.Get2ByteUInt(i);
    msg.GetStr(modelID, modelIDSize, 32, i);
    msg.GetStr(swCode, swCodeSize, 32, i);
    msg.GetStr(modelVersion, modelVersionSize, 32, i);
    msg.GetStr(modelSerialCode, modelSerialCodeSize, 32, i);
    certificationLevel = msg.GetByte(i);
    loadEquivalency = msg.GetByte(i);
    return true;
}

bool ParseN2kPGN126998(const tN2kMsg &msg, char *manufacturerInformation, size_t manufacturerInformationSize,
                       char *installationDescription1, size_t installationDescription1Size,
                       char *installationDescription2, size_t installationDescription2Size)
{
    if (msg.PGN != N2kPgn::ConfigurationInformation)
        return false;
    int i = 0;
    // On the wire the two installation texts come before the manufacturer's, unlike the parameter
    // order. Each call moves i to the next text, so the calls can't be reordered. A failure stops
    // the chain with earlier buffers perhaps already filled, so use the buffers only after true.
    return msg.GetVarStr(installationDescription1, installationDescription1Size, i)
           && msg.GetVarStr(installationDescription2, installationDescription2Size, i)
           && msg.GetVarStr(manufacturerInformation, manufacturerInformationSize, i);
}

tN2kDeviceList::tN2kDeviceList(tNMEA2000* node) : tMsgHandler(0, node), m_node(node) {}

tN2kDeviceList::~tN2kDeviceList() = default;

const tN2kDeviceList::tInternalDevice* tN2kDeviceList::LocalFindDeviceBySource(unsigned char source) const
{
    // The table has slots 0 to 253, so 254 and 255 would index past its end. The returned pointer
    // lasts until a later address claim drops or replaces the record.
    if (source > 253)
        return nullptr;
    return m_devices[source].get();
}

std::vector<tNMEA2000::tDevice> tN2kDeviceList::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<tNMEA2000::tDevice> out;
    for (const auto& d : m_devices)
        if (d)
            out.push_back(*d);
    return out;
}

int tN2kDeviceList::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& d : m_devices)
        n += d ? 1 : 0;
    return n;
}

bool tN2kDeviceList::request(unsigned char destination, unsigned long pgn)
{
    if (!m_node)
        return false;
    tN2kMsg req;
    SetN2kPGN59904(req, destination, pgn);
    // Not left waiting in the node: the list keeps its own line of devices to ask.
    return m_node->TrySendMsg(req);
}

void tN2kDeviceList::HandleMsg(const tN2kMsg& msg)
{
    if (msg.Source > 253)
        return;
    const uint32_t now = N2kMillis();
    // Reading the table here needs no lock because this same thread does the writing; the lock is
    // taken around changes.
    tInternalDevice* dev = m_devices[msg.Source].get();
    if (msg.PGN == N2kPgn::AddressClaim) {
        // A device we did not know by its NAME is asked for its product information without
        // waiting out an earlier question to the address.
        if (handleAddressClaim(msg, now))
            m_waiting[msg.Source] = false;
    } else if (!dev && m_node && m_node->IsRunning()) {
        // Learn who this is first; a node that cannot ask yet keeps no record.
        std::lock_guard<std::mutex> lock(m_mutex);
        // The fresh record has no NAME yet, so noteNeed below queues the address for a claim
        // request.
        m_devices[msg.Source] = std::make_unique<tInternalDevice>();
        dev = m_devices[msg.Source].get();
        dev->m_source = msg.Source;
    }
    if (dev && msg.PGN != N2kPgn::AddressClaim) {
        std::lock_guard<std::mutex> lock(m_mutex);
        dev->m_lastMessageTime = now;
    }

    // A claim may have created, replaced or freed the record, so the pointer taken earlier is
    // looked up again.
    dev = m_devices[msg.Source].get();
    switch (msg.PGN) {
    case N2kPgn::ProductInformation:
        HandleProductInformation(msg);
        break;
    case N2kPgn::ConfigurationInformation:
        if (dev)
            handleConfigurationInformation(msg, *dev);
        break;
    case N2kPgn::PgnList:
        if (dev)
            handlePgnList(msg, *dev);
        break;
    default:
        break;
    }
    noteNeed(msg.Source);
    askDue(now);
}

bool tN2kDeviceList::needsAsking(const tInternalDevice* dev)
{
    // The NAME comes first: askDue requests the claim while it is 0 and product information after
    // that. An empty slot needs nothing, which lets a queued address whose device has gone drop
    // out of the line.
    return dev && (dev->m_name == 0 || !dev->m_productInfoStored);
}

void tN2kDeviceList::noteNeed(unsigned char source)
{
    if (source > 253 || m_inLine[source] || m_waiting[source] || !needsAsking(m_devices[source].get()))
        return;
    m_inLine[source] = true;
    m_due.push_back(source);
}

void tN2kDeviceList::RunDueWork(uint32_t now)
{
    askDue(now);
}

uint32_t tN2kDeviceList::MillisToDueWork(uint32_t now) const
{
    uint32_t due = UINT32_MAX;
    // One request's share of the pace, 1000 / 4 = 250 ms, is used while addresses are in line.
    if (!m_due.empty())
        due = 1000 / RequestsPerSecond;
    if (!m_asked.empty()) {
        // The front entry is the oldest, so it expires first. Unsigned subtraction stays right
        // when the clock wraps. Asked at 1000 and now 4000 gives 3000 passed and 2000 ms left.
        const uint32_t passed = now - m_asked.front().at;
        due = std::min(due, passed >= ProductRequestIntervalMs ? 0u : ProductRequestIntervalMs - passed);
    }
    return due;
}

void tN2kDeviceList::askDue(uint32_t now)
{
    if (!m_node || !m_node->IsRunning())
        return;
    // Unanswered in time: asked again, behind those waiting.
    while (!m_asked.empty() && N2kIsTimeUp(m_asked.front().at, ProductRequestIntervalMs, now)) {
        const tAsked asked = m_asked.front();
        m_asked.pop_front();
        // An entry counts only if it is the latest question to that address. Asked at 1000,
        // claimed by a new device, asked again at 2100: the entry of 1000 expires at 6000, differs
        // from m_askedAt and is dropped without disturbing the newer wait.
        if (m_waiting[asked.source] && m_askedAt[asked.source] == asked.at) {
            m_waiting[asked.source] = false;
            noteNeed(asked.source);
        }
    }
    while (!m_due.empty()) {
        const unsigned char source = m_due.front();
        const tInternalDevice* dev = m_devices[source].get();
        // The need may have ended while the address stood in line, for example when the product
        // information arrived unasked.
        if (!needsAsking(dev) || m_waiting[source]) {
            m_due.pop_front();
            m_inLine[source] = false;
            continue;
        }
        if (!m_requestCredit.has(1, now))
            return;
        // If the node does not take the message, the address stays at the front and no credit is
        // spent, so the next call tries it again.
        if (!request(source, dev->m_name == 0 ? N2kPgn::AddressClaim : N2kPgn::ProductInformation))
            return;
        m_requestCredit.take(1);
        m_due.pop_front();
        m_inLine[source] = false;
        m_waiting[source] = true;
        m_askedAt[source] = now;
        m_asked.push_back({source, now});
    }
}

bool tN2kDeviceList::handleAddressClaim(const tN2kMsg& msg, uint32_t now)
{
    uint64_t name = 0;
    if (!ParseN2kPGN60928(msg, name))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The same NAME at another address: the device moved.
    for (size_t a = 0; a < m_devices.size(); ++a)
        if (a != msg.Source && m_devices[a] && m_devices[a]->m_name == name)
            m_devices[a].reset();
    auto& slot = m_devices[msg.Source];
    // A record without a NAME is kept, since what it holds came from this address before its first
    // claim.
    if (slot && slot->m_name != 0 && slot->m_name != name)
        slot.reset(); // another device took the address: nothing of the old one applies
    if (!slot) {
        slot = std::make_unique<tInternalDevice>();
        slot->m_source = msg.Source;
    }
    // Compared before the NAME is stored. A repeated claim gives false and just refreshes the
    // time; a first or changed NAME gives true, and HandleMsg then lets the address be asked at
    // once.
    const bool known = slot->m_name == name;
    slot->m_name = name;
    slot->m_lastMessageTime = now;
    return !known;
}

void tN2kDeviceList::HandleProductInformation(const tN2kMsg& msg)
{
    if (msg.Source > 253)
        return;
    tInternalDevice* dev = m_devices[msg.Source].get();
    // Later copies are ignored until a claim replaces the record.
    if (!dev || dev->m_productInfoStored)
        return;
    uint16_t version = 0, code = 0;
    // Room for 32 characters and the terminating zero.
    char model[33], sw[33], modelVersion[33], serial[33];
    unsigned char cert = 0, load = 0;
    if (!ParseN2kPGN126996(msg, version, code, model, sizeof model, sw, sizeof sw, modelVersion, sizeof modelVersion,
                           serial, sizeof serial, cert, load))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    dev->m_n2kVersion = version;
    dev->m_productCode = code;
    dev->m_modelID = model;
    dev->m_swCode = sw;
    dev->m_modelVersion = modelVersion;
    dev->m_modelSerialCode = serial;
    dev->m_certificationLevel = cert;
    dev->m_loadEquivalency = load;
    dev->m_productInfoStored = true;
}

void tN2kDeviceList::handleConfigurationInformation(const tN2kMsg& msg, tInternalDevice& dev)
{
    char info[224], desc1[224], desc2[224];
    if (!ParseN2kPGN126998(msg, info, sizeof info, desc1, sizeof desc1, desc2, sizeof desc2))
        return;
    // Parsing went into local buffers first, so a message that fails leaves the record as it was.
    // Unlike product information, a later message overwrites the earlier texts.
    std::lock_guard<std::mutex> lock(m_mutex);
    dev.m_manufacturerInfo = info;
    dev.m_installDesc1 = desc1;
    dev.m_installDesc2 = desc2;
    dev.m_configInfoStored = true;
}

void tN2kDeviceList::handlePgnList(const tN2kMsg& msg, tInternalDevice& dev)
{
    int i = 0;
    const unsigned char function = msg.GetByte(i);
    // 0 marks a transmit list and 1 a receive list; other values are ignored.
    if (function > 1)
        return;
    std::vector<unsigned long> pgns;
    // Takes whole 3-byte PGNs and leaves a remainder of one or two bytes. With DataLen 8, i goes
    // 1, 4, 7: two PGNs are read and the last byte is left.
    while (i + 3 <= msg.DataLen)
        pgns.push_back(msg.Get3ByteUInt(i));
    std::lock_guard<std::mutex> lock(m_mutex);
    (function == 0 ? dev.m_transmitPGNs : dev.m_receivePGNs) = std::move(pgns);
}
