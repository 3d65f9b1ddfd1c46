// The TCP connect poller: every probe is one connection attempt; a host
// that accepts or refuses the connection has answered.
#pragma once

#include <list>
#include <memory>

#include "lum/async/client.h"
#include "lum/os/mutex.h"
#include "lum/tcpip/address.h"
#include "qv/zel/ConnectionTester/poller.h"

namespace qv::zel::ConnectionTester {

class TCPPollerCore : public lum::async::client {
public:
    explicit TCPPollerCore(std::string const& target);
    ~TCPPollerCore() override;

    void Start(lum::async::core& loop);
    void Stop(lum::async::core& loop);
    // The attempt has its outcome (no socket any more).
    bool finished() const;
    bool connected() const;

    bool get_event_set(int& fd, int& events) override;
    void timeout() override;
    bool readable() override;
    bool writable() override;
    bool errored() override;

    static constexpr int connect_timeout_ms = 60000;

private:
    void judge(int result, int error);
    void close_socket();

    lum::tcpip::address target_;
    mutable lum::os::mutex mutex_;   // the loop's thread and the poller's caller
    int socket_ = -1;
    bool connected_ = false;
};

class TCPPoller : public PollerIf {
public:
    explicit TCPPoller(std::string const& target) : target_(target) {}
    ~TCPPoller() override;

    void Start(lum::async::core& loop) override;
    void Stop(lum::async::core& loop) override;
    void SendData() override;
    bool HasNewReply() override;
    Protocol GetProtocol() const override { return tcp; }
    std::string RemoteAddress() const override { return target_; }
    std::string Identity() const override;
    PollerStatistics Stats() const override;
    void ClearStats() override;

    // Attempts still in the list.
    std::size_t attempts() const;

private:
    lum::async::core* loop_ = nullptr;
    std::string const target_;
    mutable lum::os::mutex mutex_;
    std::list<std::unique_ptr<TCPPollerCore>> attempts_;
    PollerStatistics stats_;
};

}  // namespace qv::zel::ConnectionTester
