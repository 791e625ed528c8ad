#pragma once
// The device side of the emulated IrDA stack: a process puts a device "in range" by
// publishing it in the stack's folder with its id, nickname, IAS attributes and the
// services it offers, and takes the links clients open to those services.
//
//   telvane::irda::CIrDADevice device;
//   device.publish({.id = {1, 2, 3, 4}, .nickname = "RZ500", .ias = {...},
//                   .services = {"IrDA:IrCOMM"}}, error);
//   poll device.fd() for POLLIN, then
//   if (auto link = device.accept()) ... link->receive(...), link->send(...)
//
// Discovery and IAS queries are answered inside accept(); it returns a link only for
// an accepted connect. Peers of another user are refused.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "irda/IrDAWire.h"

namespace telvane::irda {

struct IrDADeviceInfo {
    DeviceId id{};
    std::string nickname; // at most 21 characters
    BYTE hints1 = 0;
    BYTE hints2 = 0;
    std::vector<IasAttribute> ias;
    std::vector<std::string> services;
};

// The device's end of one link.
class CIrDALink {
public:
    CIrDALink(int fd, ConnectRequest request);
    ~CIrDALink();
    CIrDALink(const CIrDALink &) = delete;
    CIrDALink &operator=(const CIrDALink &) = delete;

    int fd() const { return m_fd; }
    // What the client declared when it connected (9-wire mode, its IAS attributes).
    const ConnectRequest &request() const { return m_request; }

    // Sends the bytes as one frame (split at the link's PDU size). False when the
    // link is gone.
    bool send(std::span<const BYTE> bytes);

    enum class Result { Frame, TimeOut, Closed };
    // One frame, waiting up to timeoutMs (-1: no limit).
    Result receive(std::vector<BYTE> &frame, int timeoutMs);

    void close();
    // Closes with the client's last frame unread: the client's next read fails with
    // WSAECONNRESET instead of seeing an orderly end.
    void reset();

private:
    int m_fd;
    ConnectRequest m_request;
};

class CIrDADevice {
public:
    CIrDADevice() = default;
    ~CIrDADevice();
    CIrDADevice(const CIrDADevice &) = delete;
    CIrDADevice &operator=(const CIrDADevice &) = delete;

    bool publish(IrDADeviceInfo info, std::string &error);
    void unpublish();
    bool published() const { return m_fd >= 0; }
    // Readable when a client is waiting.
    int fd() const { return m_fd; }

    // Takes one waiting client (waits for one when none is there).
    std::unique_ptr<CIrDALink> accept();

    // The attribute a query gets, replaceable while published.
    void setIasAttribute(const IasAttribute &attribute);

    // How many discoveries and IAS queries were answered.
    unsigned discoveries() const;
    unsigned iasQueries() const;

private:
    IrDADeviceInfo m_info;
    std::string m_path;
    int m_fd = -1;
    mutable std::mutex m_lock;
    unsigned m_discoveries = 0;
    unsigned m_iasQueries = 0;
};

} // namespace telvane::irda
