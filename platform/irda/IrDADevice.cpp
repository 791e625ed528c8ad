/*
 * Serves one emulated IrDA device on a Unix stream socket in the stack's folder. publish binds and
 * listens at a path made from the device id. accept answers one control request per connection (a
 * discovery summary, an IAS lookup or a connect) and hands on only accepted connects as a
 * CIrDALink, which sends and receives packets on the connection. m_lock guards the device info and
 * the counters that accept shares with setIasAttribute and the counters' readers.
 */
#include "irda/IrDADevice.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "com/rpc/RuntimeDir.h"
#include "irda/IrDASock.h"
#include "irda/IrDAStack.h"

namespace telvane::irda {

CIrDALink::CIrDALink(int fd, ConnectRequest request) : m_fd(fd), m_request(std::move(request)) {}

CIrDALink::~CIrDALink()
{
    close();
}

bool CIrDALink::send(std::span<const BYTE> bytes)
{
    if (m_fd < 0)
        return false;
    // Each packet carries at most kLinkPduSize bytes, the last the remainder; an empty span sends
    // nothing and returns true.
    for (std::size_t at = 0; at < bytes.size(); at += kLinkPduSize)
        if (!stack::sendPacket(
                m_fd, bytes.subspan(at, std::min<std::size_t>(kLinkPduSize, bytes.size() - at))))
            return false;
    return true;
}

CIrDALink::Result CIrDALink::receive(std::vector<BYTE> &frame, int timeoutMs)
{
    frame.clear();
    if (m_fd < 0)
        return Result::Closed;
    auto packet = stack::recvPacket(m_fd, timeoutMs, kLinkPduSize);
    if (packet) {
        frame = std::move(*packet);
        return Result::Frame;
    }
    // recvPacket gives no packet on a timeout and on an end or error alike; only ETIMEDOUT counts
    // as a timeout.
    return errno == ETIMEDOUT ? Result::TimeOut : Result::Closed;
}

void CIrDALink::close()
{
    // Guarded so that reset followed by the destructor closes the descriptor only once.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void CIrDALink::reset()
{
    // A Unix socket closed with data unread reports ECONNRESET to its peer.
    close();
}

CIrDADevice::~CIrDADevice()
{
    unpublish();
}

bool CIrDADevice::publish(IrDADeviceInfo info, std::string &error)
{
    // A second publish needs an unpublish first.
    if (m_fd >= 0) {
        error = "already published";
        return false;
    }
    std::string dir;
    if (!stack::openDir(dir)) {
        error = "the IrDA folder " + dir + " cannot be used (it must be a 0700 folder of ours)";
        return false;
    }
    std::string path = dir + "/" + wire::deviceFileName(info.id);
    int fd = stack::newSocket();
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, hence >=.
    if (path.size() >= sizeof addr.sun_path) {
        ::close(fd);
        error = "the IrDA folder's path is too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A file left by a device that went away is taken over; a live one is not.
    int probe = stack::newSocket();
    // A connect that succeeds means a listener still owns the path. Otherwise the file is stale
    // and is unlinked, since bind fails on an existing name.
    if (probe >= 0 && stack::connectTo(probe, path)) {
        ::close(probe);
        ::close(fd);
        error = "a device with this id is already in range";
        return false;
    }
    if (probe >= 0)
        ::close(probe);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
        error = "cannot publish " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // m_info is set under the lock because accept and setIasAttribute use it under the same lock.
    std::lock_guard lock(m_lock);
    m_info = std::move(info);
    m_path = path;
    m_fd = fd;
    return true;
}

void CIrDADevice::unpublish()
{
    if (m_fd < 0)
        return;
    ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
}

void CIrDADevice::setIasAttribute(const IasAttribute &attribute)
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_info.ias, [&](const IasAttribute &a) {
        return a.className == attribute.className && a.attribName == attribute.attribName;
    });
    m_info.ias.push_back(attribute);
}

unsigned CIrDADevice::discoveries() const
{
    std::lock_guard lock(m_lock);
    return m_discoveries;
}

unsigned CIrDADevice::iasQueries() const
{
    std::lock_guard lock(m_lock);
    return m_iasQueries;
}

std::unique_ptr<CIrDALink> CIrDADevice::accept()
{
    if (m_fd < 0)
        return nullptr;
    int fd;
    do {
        // Retried only on EINTR; SOCK_CLOEXEC keeps the link out of processes this one starts.
        fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    if (!telvane::com::rpc::peerIsSameUser(fd)) {
        ::close(fd);
        return nullptr;
    }
    // One control packet, with a time limit, so a client that sends nothing cannot hold accept
    // indefinitely.
    auto packet = stack::recvPacket(fd, stack::kControlTimeoutMs, wire::kMaxControlPacket);
    auto request = packet ? wire::parseRequest(*packet) : std::nullopt;
    if (!request) {
        ::close(fd);
        return nullptr;
    }
    std::vector<BYTE> answer;
    bool accepted = false;
    {
        std::lock_guard lock(m_lock);
        switch (request->kind) {
        case wire::Kind::Discover:
            ++m_discoveries;
            answer = wire::summaryAnswer(
                {m_info.nickname.substr(0, 21), m_info.hints1, m_info.hints2, 0});
            break;
        case wire::Kind::IasQuery: {
            ++m_iasQueries;
            IasValue value;
            // Stays no-class when no attribute has the class. A class match with another name sets
            // no-attribute; a match on both copies the value and stops. With A and B in the class
            // and B asked, A sets no-attribute, then B's value is taken.
            value.type = IAS_ATTRIB_NO_CLASS;
            for (const IasAttribute &a : m_info.ias)
                if (a.className == request->className) {
                    if (a.attribName == request->attribName) {
                        value = a.value;
                        break;
                    }
                    value.type = IAS_ATTRIB_NO_ATTRIB;
                }
            answer = wire::iasAnswer(value);
            break;
        }
        case wire::Kind::Connect:
            // Accepted only when the requested service is among the published ones.
            accepted = std::find(m_info.services.begin(), m_info.services.end(),
                                 request->connect.service) != m_info.services.end();
            answer = wire::connectAnswer(accepted);
            break;
        }
    }
    // Discovery and IAS answers leave accepted false, so their connection closes after the answer
    // and accept returns null.
    if (!stack::sendPacket(fd, answer) || !accepted) {
        ::close(fd);
        return nullptr;
    }
    // The link now owns the descriptor and closes it when destroyed.
    return std::make_unique<CIrDALink>(fd, std::move(request->connect));
}

} // namespace telvane::irda
