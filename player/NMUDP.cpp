#include "player/NMUDP.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QVariant>

namespace {

QHostAddress Resolve(const std::string& host) {
    QHostAddress address(QString::fromStdString(host));
    if (!address.isNull()) return address;
    const QHostInfo info = QHostInfo::fromName(QString::fromStdString(host));
    for (const QHostAddress& a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) return a;
    return info.addresses().isEmpty() ? QHostAddress() : info.addresses().first();
}

QHostAddress Plain(const QHostAddress& a) {
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : a;
}

} // namespace

TNMUDP::TNMUDP(uint16_t localPort, const std::string& remoteHost, uint16_t remotePort)
    : FLocalPort(localPort), FRemotePort(remotePort), FRemoteHost(remoteHost) {
    const QHostAddress peer = Plain(Resolve(remoteHost));
    if (!peer.isNull()) {
        const bool limited = peer == QHostAddress(QHostAddress::Broadcast);
        bool broadcast = false;
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
            for (const QNetworkAddressEntry& e : i.addressEntries())
                if (!e.broadcast().isNull() && (limited || Plain(e.broadcast()) == peer)) {
                    FAllowed.emplace_back(Plain(e.ip()), e.prefixLength());
                    broadcast = true;
                }
        if (!broadcast)
            FAllowed.emplace_back(peer, peer.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32);
    }
    FBuffer.resize(MaxDatagram + 1);
    if (FSocket.bind(QHostAddress::Any, localPort)) {
        // Bursts of a dense song are read a frame later; the kernel holds them meanwhile.
        FSocket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(1 << 20));
        FSocket.connect(&FSocket, &QUdpSocket::readyRead, &FSocket, [this] { ReadPending(); });
    }
}

TNMUDP::~TNMUDP() = default;

bool TNMUDP::Bound() const {
    return FSocket.state() == QAbstractSocket::BoundState;
}

std::string TNMUDP::ErrorText() const {
    return FSocket.errorString().toStdString();
}

bool TNMUDP::FromPeer(const QHostAddress& sender) const {
    const QHostAddress from = Plain(sender);
    for (const auto& [address, prefix] : FAllowed)
        if (from.isInSubnet(address, prefix)) return true;
    return false;
}

void TNMUDP::ReadPending() {
    while (FSocket.hasPendingDatagrams()) {
        const qint64 size = FSocket.pendingDatagramSize();
        QHostAddress sender;
        quint16 senderPort = 0;
        // Every datagram is read, those ignored too: one left unread would stop the notices.
        if (size < 0 || size > MaxDatagram) {
            FSocket.readDatagram(nullptr, 0, &sender, &senderPort);
            if (FromPeer(sender) && OnDataReceived)
                OnDataReceived(nullptr, int(std::min<qint64>(size, INT32_MAX)),
                               Plain(sender).toString().toStdString(), senderPort);
            else if (!FromPeer(sender))
                ++Refused;
            continue;
        }
        const qint64 n = FSocket.readDatagram(reinterpret_cast<char*>(FBuffer.data()), qint64(FBuffer.size()),
                                              &sender, &senderPort);
        if (n < 0) continue;
        if (!FromPeer(sender)) {
            ++Refused;
            continue;
        }
        if (OnDataReceived)
            OnDataReceived(n > 0 ? FBuffer.data() : nullptr, int(n), Plain(sender).toString().toStdString(),
                           senderPort);
    }
}
