// ZVBSDSocket: a blocking TCP socket that resolves the host only to the address families the cellular
// interface has, binds to that interface (the platform's bound socket), speaks TLS when asked (the
// platform's trust evaluation against the host; never in the clear instead), and reports through the
// delegate. Connect, write and read all run under one deadline of the socket's timeoutInterval.
//
// Errors (errorWithCode:description:, domain "ZVBSDSocket"):
//   65   "cellular ip types didn't support dns results"   cellular mode, no address on the interface
//   -90  the same text (cellular mode) or "dnsResolution->..."  no resolved address of an allowed family
//   the resolver's code, "dnsResolution->..."               resolution failed
//   errno, "<mark>-><system text>"                           a socket call failed, with the marks
//        "Error in socket()", "Error in setsockopt()", "Error in connect()", "Error in write()",
//        "Error in read()"; and "Not found <pdp_ip0>" when the cellular interface is missing
//   -1001 "Timed out"                                        the deadline passed
//   -1202 "TLS: ..."                                         the server was not trusted
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "carriers/china-mobile/ZVNetworking/ZVSocket.h"

class ZVBSDSocket final : public ZVBufferSocket {
public:
    static constexpr unsigned kRetries = 10;

    // socketWithHost:port:.
    static std::shared_ptr<ZVSocket> socketWithHost(const std::string& host, const std::string& port);
    ~ZVBSDSocket() override;

    std::string className() const override { return "ZVBSDSocket"; }
    bool respondsToUseTLS() const override { return true; }
    void setUseTLS(bool on) override { useTLS_ = on; }
    bool useTLS() const { return useTLS_; }

    void connect() override;
    void writeData(const platform::Bytes& data) override;
    void readData() override;
    void disconnect() override;

    bool isSocketFdValidate() const;
    // "ipv4" or "ipv6" once an address was chosen.
    const std::string& ipType() const { return familyName_; }
    std::shared_ptr<platform::Error> dnsError() const { return dnsError_; }

    // AF_INET and/or AF_INET6, as found on the cellular interface ("pdp_ip0") while it is up; none when
    // the interface list cannot be read.
    static std::optional<std::set<int>> cellularIPTypeSet();

private:
    ZVBSDSocket(std::string host, std::string port);
    // The error of a failed call, from the platform socket's status.
    std::shared_ptr<platform::Error> failure(int status, const std::string& mark);
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with the deadline's watchdog
    bool useTLS_ = false;
    std::string familyName_;
    std::shared_ptr<platform::Error> dnsError_;
    unsigned retries_ = kRetries;  // ends of stream still tolerated
};
