/*
 * Publishes a device with the given id, parameters attribute and services, then runs one thread
 * that polls the device's descriptor next to a stop pipe and queues each link `accept` returns.
 * The test pulls links from that queue with `takeLink`, which waits on the condition variable the
 * thread signals. The destructor writes one byte to the pipe to end the thread before joining it.
 * `m_links` and `m_accepted` are shared with that thread and only touched under `m_lock`.
 */
#pragma once
// A device in range of the emulated IrDA stack, in this process: a thread answers
// discovery and IAS queries, and each accepted link is handed to the test, which
// then plays the device's side by hand.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "irda/IrDADevice.h"
#include "irda/IrDASock.h"

class DeviceInRange {
public:
    // The "Parameters" attribute of a 9-wire IrCOMM device.
    static telvane::irda::IasValue nineWireParameters()
    {
        telvane::irda::IasValue v;
        v.type = telvane::irda::IAS_ATTRIB_OCTETSEQ;
        v.bytes = {0x00, 0x01, 0x04};
        return v;
    }

    // If publishing or `pipe2` fails, no thread starts; `published()` and `error()` report why,
    // and `takeLink` only ever times out.
    explicit DeviceInRange(telvane::irda::IasValue parameters = nineWireParameters(),
                           std::vector<std::string> services = {"IrDA:IrCOMM"},
                           telvane::irda::DeviceId id = {0x10, 0x20, 0x30, 0x40})
    {
        telvane::irda::IrDADeviceInfo info;
        info.id = id;
        info.nickname = "Bench RZ500";
        info.ias.push_back({"IrDA:IrCOMM", "Parameters", std::move(parameters)});
        info.services = std::move(services);
        std::string error;
        m_published = m_device.publish(std::move(info), error);
        m_error = error;
        if (!m_published || pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        m_thread = std::thread([this] { serve(); });
    }

    ~DeviceInRange()
    {
        // Only a started thread is signalled: the byte makes the pipe readable, and `serve`
        // returns on any event on that end.
        if (m_thread.joinable()) {
            char c = 1;
            (void)!::write(m_stop[1], &c, 1);
            m_thread.join();
        }
        // Ends still at -1 are skipped, so a constructor that stopped before `pipe2` leaves
        // nothing to close.
        for (int fd : m_stop)
            if (fd >= 0)
                ::close(fd);
    }

    bool published() const { return m_published; }
    const std::string &error() const { return m_error; }
    telvane::irda::CIrDADevice &device() { return m_device; }

    // The next link a client opened, or null after `limit`.
    std::unique_ptr<telvane::irda::CIrDALink>
    takeLink(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock lock(m_lock);
        // The predicate is checked before waiting and after each wake, so links queued earlier are
        // returned at once; false means `limit` passed with the queue still empty.
        if (!m_changed.wait_for(lock, limit, [&] { return !m_links.empty(); }))
            return nullptr;
        auto link = std::move(m_links.front());
        m_links.pop_front();
        return link;
    }

    // Counts every accepted link, including ones already taken, so it never goes down.
    std::size_t linksAccepted()
    {
        std::lock_guard lock(m_lock);
        return m_accepted;
    }

private:
    // `poll` waits with no timeout; a `poll` error or any event on the stop pipe ends the loop,
    // and a readable device with nothing from `accept` just polls again.
    void serve()
    {
        for (;;) {
            pollfd fds[2] = {{m_stop[0], POLLIN, 0}, {m_device.fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[0].revents)
                return;
            if (fds[1].revents & POLLIN)
                if (auto link = m_device.accept()) {
                    std::lock_guard lock(m_lock);
                    ++m_accepted;
                    m_links.push_back(std::move(link));
                    m_changed.notify_all();
                }
        }
    }

    telvane::irda::CIrDADevice m_device;
    bool m_published = false;
    std::string m_error;
    // Read end polled by `serve`, write end written by the destructor.
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<telvane::irda::CIrDALink>> m_links;
    std::size_t m_accepted = 0;
};
