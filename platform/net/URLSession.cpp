#include "platform/net/URLSession.h"

#include "platform/foundation/Duration.h"

#include <openssl/crypto.h>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <strings.h>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/URL.h"
#include "platform/net/Resolver.h"
#include "platform/security/TrustEvaluation.h"

namespace platform {

// Ordering ignores case, so "ETag" and "etag" are neither less than the other and count as the
// same key.
bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// A header that is absent and one that came with an empty value look the same to the caller.
std::string URLResponse::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

namespace {

std::once_flag gCurlInit;

// The unsigned char parameter matters: std::isspace is undefined for negative values, which plain
// char can give for bytes above 127. A string of nothing but spaces is emptied by the first erase,
// and the second then does nothing.
std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

struct Transfer {
    URLResponse response;
    std::size_t maxBody = 0;
    bool bodyTooLarge = false;
    CURL* easy = nullptr;
    TrustPolicy trust;  // host left empty: each connection names its own
    // One per TLS connection (a redirect may open another). The connection's TLS context holds one
    // reference too, so a connection kept alive keeps its verifier.
    std::vector<std::shared_ptr<TLSTrustVerifier>> verifiers;

    // The first refusal of the trust evaluation, if any.
    std::optional<TrustOutcome> refusal() const {
        for (const auto& v : verifiers) {
            const TrustOutcome o = v->outcome();
            // A verifier is kept from the moment it is installed, so one whose handshake broke off
            // before any judgement still reads "not evaluated". Counting that as a refusal would
            // report a plain connection failure as a certificate error.
            if (!o.trusted() && o.reason != "not evaluated") return o;
        }
        return std::nullopt;
    }
};

// The verifier a TLS context judges with lives as long as the context.
void freeVerifier(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<std::shared_ptr<TLSTrustVerifier>*>(ptr);
}

int verifierSlot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeVerifier);
    return slot;
}

// Every TLS connection of a transfer is judged by the one trust evaluation, for the host of the
// address being connected to.
CURLcode onSSLContext(CURL*, void* sslContext, void* user) {
    auto* t = static_cast<Transfer*>(user);
    auto* context = static_cast<SSL_CTX*>(sslContext);
    char* effective = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
    const auto url = URLComponents::parse(effective ? effective : "");
    TrustPolicy policy = t->trust;
    policy.host = url ? url->host : "";
    auto verifier = std::make_shared<TLSTrustVerifier>(std::move(policy));
    const int slot = verifierSlot();
    auto* held = new std::shared_ptr<TLSTrustVerifier>(verifier);
    if (slot < 0 || SSL_CTX_set_ex_data(context, slot, held) != 1) {
        delete held;
        return CURLE_SSL_CERTPROBLEM;
    }
    if (!verifier->install(context)) return CURLE_SSL_CERTPROBLEM;
    t->verifiers.push_back(std::move(verifier));
    return CURLE_OK;
}

// Multi handles whose connection caches hold connections kept alive for reuse, by the trust
// settings and interface they were made with; curl itself matches host, port and TLS options when
// it picks a connection. A task takes one for its exchange and gives it back after a clean answer.
// A connection given back serves requests that follow soon (a run of uploads); one that no request
// takes within the grace is closed by a global-queue task, so it is work of the library that
// waitForGlobalQueue() sees end, and nothing stays open once the library is idle. One such task
// watches every idle entry, so a run of uploads holds one worker, not one per upload.
class ConnectionPool {
public:
    static ConnectionPool& shared() {
        static auto* pool = new ConnectionPool;
        return *pool;
    }

    CURLM* take(const std::string& key) {
        std::lock_guard lk(mutex_);
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if (it->key != key) continue;
            CURLM* multi = it->multi;
            idle_.erase(std::next(it).base());
            changed_.notify_all();
            return multi;
        }
        return nullptr;
    }

    void put(std::string key, CURLM* multi) {
        const auto expiry = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                                std::chrono::duration<double>(graceSeconds()));
        CURLM* dropped = nullptr;
        bool startReaper = false;
        {
            std::lock_guard lk(mutex_);
            if (idle_.size() >= kMaxIdle) {
                dropped = idle_.front().multi;
                idle_.pop_front();
            }
            idle_.push_back(Entry{std::move(key), multi, expiry});
            startReaper = !reaping_;
            reaping_ = true;
            changed_.notify_all();
        }
        if (dropped) curl_multi_cleanup(dropped);
        if (startReaper) dispatch::globalQueue()->async([this] { reap(); });
    }

    void closeAll() {
        std::deque<Entry> closing;
        {
            std::lock_guard lk(mutex_);
            closing.swap(idle_);
            changed_.notify_all();
        }
        for (auto& e : closing) curl_multi_cleanup(e.multi);
    }

private:
    using Steady = std::chrono::steady_clock;
    static constexpr std::size_t kMaxIdle = 4;
    // The setting "net.keepAliveSeconds" (0 to 60), 0.1 s without it.
    static double graceSeconds() {
        const std::string text = Settings::shared().value("net.keepAliveSeconds");
        char* end = nullptr;
        const double v = text.empty() ? 0.1 : std::strtod(text.c_str(), &end);
        if (!text.empty() && (end == text.c_str() || *end != '\0' || !(v >= 0))) return 0.1;
        return std::min(v, 60.0);
    }

    // Closes entries as their grace ends; ends once nothing is idle.
    void reap() {
        std::unique_lock lk(mutex_);
        for (;;) {
            if (idle_.empty()) {
                reaping_ = false;
                return;
            }
            const auto now = Steady::now();
            std::vector<CURLM*> closing;
            auto next = Steady::time_point::max();
            for (auto it = idle_.begin(); it != idle_.end();) {
                if (it->expiry <= now) {
                    closing.push_back(it->multi);
                    it = idle_.erase(it);
                } else {
                    next = std::min(next, it->expiry);
                    ++it;
                }
            }
            if (!closing.empty()) {
                lk.unlock();
                for (CURLM* m : closing) curl_multi_cleanup(m);
                lk.lock();
                continue;
            }
            changed_.wait_until(lk, next);
        }
    }

    struct Entry {
        std::string key;
        CURLM* multi = nullptr;
        Steady::time_point expiry;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> idle_;  // oldest first
    bool reaping_ = false;    // a reap() task is posted or running
};

// What a kept connection must have been made with to serve a request.
std::string reuseKey(const TrustPolicy& trust, const std::string& interfaceName) {
    std::string key;
    auto add = [&key](const std::string& part) {
        key += std::to_string(part.size());
        key += ':';
        key += part;
    };
    add(trust.caFile.value_or(""));
    add(interfaceName);
    key += "|a";
    for (const auto& der : trust.anchorCertificatesDER) add(der);
    key += "|p";
    for (const auto& der : trust.pinnedCertificatesDER) add(der);
    return key;
}

// The limit is tested before appending, so the stored body never exceeds maxBody. With maxBody 10
// and 8 bytes held, a chunk of 2 is taken, while a chunk of 4 would make 12 and stops the
// transfer. The flag is needed because curl reports only a general write error; run() looks at it
// before mapping the curl code.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->response.body.size() + n > t->maxBody) {
        t->bodyTooLarge = true;
        return 0;  // makes curl stop with a write error
    }
    t->response.body.append(data, n);
    return n;
}

// Called once for each header line, with its line ending still on; trim() removes that from the
// value. Returning anything other than n would make curl abort, so lines that are skipped, such as
// the blank one that ends the headers, return n too.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t->response.headers.clear();  // a new answer: after a redirect or an interim 1xx
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    if (name.empty()) return n;
    auto [it, inserted] = t->response.headers.emplace(name, value);
    // Repeats are joined in order of arrival: "Via: a" followed by "Via: b" is stored as "a, b".
    if (!inserted) it->second += ", " + value;
    return n;
}

// The message points to a string literal, so nothing has to be freed or kept alive.
struct ErrorInfo {
    std::int64_t code;
    const char* message;
};

// Folds curl's many codes into the few URLError ones. A rejected certificate gives
// kServerCertificateUntrusted, while a TLS setup or handshake problem gives
// kSecureConnectionFailed. Codes not listed become kUnknown, including the CURLE_FAILED_INIT that
// run() sets when the multi handle fails. run() may still replace the result with a more exact
// one.
ErrorInfo errorFor(CURLcode rc) {
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return {URLError::kTimedOut, "The request timed out."};
    case CURLE_COULDNT_CONNECT:
        return {URLError::kCannotConnectToHost, "Could not connect to the server."};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {URLError::kCannotFindHost, "A server with the specified hostname could not be found."};
    case CURLE_PEER_FAILED_VERIFICATION:
        return {URLError::kServerCertificateUntrusted, "The certificate for this server is invalid."};
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return {URLError::kServerCertificateUntrusted, "The server's certificate does not match the pinned certificate."};
    case CURLE_SSL_CACERT_BADFILE:
        return {URLError::kSecureConnectionFailed, "The trust anchors could not be read."};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
        return {URLError::kSecureConnectionFailed,
                "A TLS error occurred and a secure connection to the server cannot be made."};
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return {URLError::kNetworkConnectionLost, "The network connection was lost."};
    case CURLE_TOO_MANY_REDIRECTS:
        return {URLError::kHTTPTooManyRedirects, "Too many HTTP redirects."};
    case CURLE_URL_MALFORMAT:
        return {URLError::kBadURL, "Bad URL."};
    case CURLE_UNSUPPORTED_PROTOCOL:
        return {URLError::kUnsupportedURL, "Unsupported URL."};
    case CURLE_WEIRD_SERVER_REPLY:
        return {URLError::kBadServerResponse, "The server's answer is not HTTP."};
    case CURLE_INTERFACE_FAILED:
        return {URLError::kNotConnectedToInternet, "The requested interface cannot be used."};
    case CURLE_ABORTED_BY_CALLBACK:
        return {URLError::kCancelled, "cancelled"};
    default:
        return {URLError::kUnknown, "The request failed."};
    }
}

bool startsWithNoCase(const std::string& s, const char* prefix) {
    return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

using SteadyClock = std::chrono::steady_clock;

// How one exchange ended.
struct Hop {
    bool failed = false;
    bool cancelled = false;
    CURLcode result = CURLE_OK;
    std::string errorText;
    std::string location;  // the absolute target of a 3xx answer
};

// "host:port:address,..." for CURLOPT_RESOLVE.
std::string resolveEntry(const std::string& host, int port, const std::vector<ResolvedAddress>& addresses) {
    std::string entry = host + ":" + std::to_string(port) + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i) entry += ",";
        const std::string text = addresses[i].text();
        entry += addresses[i].family == AF_INET6 ? "[" + text + "]" : text;
    }
    return entry;
}

}  // namespace

// ---- URLSession ----

URLSession::URLSession() {
    std::call_once(gCurlInit, [] {
        // Must come before curl_global_init, which may initialise OpenSSL itself; the option has
        // no effect once OpenSSL has registered its exit handler.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);  // see Crypto.cpp: kept for exiting workers
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

URLSession& URLSession::shared() {
    // Allocated and never deleted, so no destructor runs at process exit while queue threads may
    // still be using the session.
    static auto* s = new URLSession;
    return *s;
}

URLSessionTaskRef URLSession::dataTask(URLRequest request, URLCompletion completion) {
    // The task's constructor is private, which rules out std::make_shared. The task must be owned
    // by a shared_ptr, because resume() and cancel() call shared_from_this().
    return URLSessionTaskRef(new URLSessionTask(std::move(request), std::move(completion)));
}

void URLSession::closeIdleConnections() { ConnectionPool::shared().closeAll(); }

std::shared_ptr<Error> URLSession::makeError(std::int64_t code, const std::string& message, const std::string& url) {
    Dictionary info{{"NSLocalizedDescription", message}};
    if (!url.empty()) info["NSErrorFailingURLStringKey"] = url;
    return std::make_shared<Error>(URLError::kDomain, code, std::move(info));
}

// ---- URLSessionTask ----

URLSessionTask::URLSessionTask(URLRequest request, URLCompletion completion)
    : request_(std::move(request)), completion_(std::move(completion)) {}

URLSessionTask::~URLSessionTask() = default;

// The exchange from Suspended to Running lets one caller win, whether that is a resume() or a
// cancel(), so the completion is queued by one of them. The queued block holds a reference, and
// the task lives on even if the caller drops its own.
void URLSessionTask::resume() {
    State expected = State::Suspended;
    if (!state_.compare_exchange_strong(expected, State::Running)) return;
    dispatch::globalQueue()->async([self = shared_from_this()] { self->run(); });
}

void URLSessionTask::cancel() {
    cancelRequested_ = true;
    State expected = State::Suspended;
    if (state_.compare_exchange_strong(expected, State::Running)) {
        dispatch::globalQueue()->async([self = shared_from_this()] {
            self->finish({}, URLSession::makeError(URLError::kCancelled, "cancelled", self->request_.url));
        });
        return;
    }
    std::lock_guard lk(mutex_);
    if (lookup_) lookup_->cancel();
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// The completion is moved out under the lock but called without it, so it may call cancel() on
// this task without deadlock. A second finish() would find it null and call nothing. The state is
// already Completed when the completion runs.
void URLSessionTask::finish(const URLResponse& response, const std::shared_ptr<Error>& error) {
    URLCompletion completion;
    {
        std::lock_guard lk(mutex_);
        completion = std::move(completion_);
        completion_ = nullptr;
    }
    state_ = State::Completed;
    if (completion) completion(response, error);
}

void URLSessionTask::run() {
    const URLRequest& rq = request_;
    auto fail = [&](std::int64_t code, const std::string& message) {
        finish({}, URLSession::makeError(code, message, rq.url));
    };
    if (cancelRequested_) return fail(URLError::kCancelled, "cancelled");

    const bool isHTTPS = startsWithNoCase(rq.url, "https://");
    if (!isHTTPS && !startsWithNoCase(rq.url, "http://")) return fail(URLError::kUnsupportedURL, "Unsupported URL.");

    for (const auto& [name, value] : rq.headers) {
        // A line break would let a header value start headers (or a request) of its own.
        if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            return fail(URLError::kBadURL, "A request header is malformed.");
    }

    Transfer transfer;
    if (!rq.pinnedCertificatePEM.empty()) {
        auto pins = certificatesDERFromPEM(rq.pinnedCertificatePEM);
        // A pin that cannot be read must not turn into no pin.
        if (!pins) return fail(URLError::kSecureConnectionFailed, "The pinned certificate cannot be read.");
        transfer.trust.pinnedCertificatesDER = std::move(*pins);
    }
    const std::string caFile = rq.caFile ? *rq.caFile : Settings::shared().value("tls.caFile");
    transfer.trust.caFile = caFile;
    transfer.trust.anchorCertificatesDER = rq.anchorCertificatesDER;

    const bool reuse = rq.reuseConnection;
    const std::string poolKey = reuse ? reuseKey(transfer.trust, rq.interfaceName) : std::string();
    transfer.maxBody = rq.maxBodyBytes;

    const double timeout = rq.timeoutInterval > 0 ? boundedSeconds(rq.timeoutInterval) : 60.0;
    const auto deadline =
        SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(timeout));

    std::string method = rq.method.empty() ? std::string("GET") : rq.method;
    std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string body = rq.body;
    const auto origin = URLComponents::parse(rq.url);
    std::string url = rq.url;
    int redirects = 0;

    // One exchange, no redirect followed.
    auto perform = [&](const std::string& hopURL, const std::string& hopMethod, const std::string& hopBody, bool sameOrigin,
                       curl_slist* resolve) -> Hop {
        Hop hop;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) {
            hop.failed = true;
            hop.result = CURLE_OPERATION_TIMEDOUT;
            return hop;
        }
        CURL* easy = curl_easy_init();
        CURLM* multi = reuse ? ConnectionPool::shared().take(poolKey) : nullptr;
        if (!multi) multi = curl_multi_init();
        if (!easy || !multi) {
            if (easy) curl_easy_cleanup(easy);
            if (multi) curl_multi_cleanup(multi);
            hop.failed = true;
            hop.result = CURLE_FAILED_INIT;
            return hop;
        }
        transfer.response = URLResponse();
        transfer.bodyTooLarge = false;
        transfer.easy = easy;

        char errorText[CURL_ERROR_SIZE] = {0};
        curl_slist* headers = nullptr;
        bool hasExpect = false;
        for (const auto& [name, value] : rq.headers) {
            if (!sameOrigin && (strcasecmp(name.c_str(), "Authorization") == 0 || strcasecmp(name.c_str(), "Cookie") == 0))
                continue;
            if (strcasecmp(name.c_str(), "Expect") == 0) hasExpect = true;
            headers = curl_slist_append(headers, (name + (value.empty() ? ";" : ": " + value)).c_str());
        }
        // No "Expect: 100-continue" round trip.
        if (!hasExpect) headers = curl_slist_append(headers, "Expect:");

        const long timeoutMs = std::max(1L, static_cast<long>(left));

        curl_easy_setopt(easy, CURLOPT_URL, hopURL.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, isHTTPS ? "https" : "http,https");
        curl_easy_setopt(easy, CURLOPT_PROXY, "");  // straight to the host, whatever the environment says
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        if (resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Verification is always on; anchors and pin only narrow what is trusted.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        // No anchors for curl: it would parse them again for every connection, while the trust
        // evaluation below judges every chain with the process's cached store.
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        // A resumed TLS session would skip the evaluation: every new connection makes a full handshake.
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        if (!reuse) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        // The chain is judged by the trust evaluation (anchors, host, pin) in place of curl's own check.
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &transfer);
        if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSSLContext) != CURLE_OK && startsWithNoCase(hopURL, "https://")) {
            curl_slist_free_all(headers);
            curl_easy_cleanup(easy);
            curl_multi_cleanup(multi);
            hop.failed = true;
            hop.result = CURLE_SSL_CERTPROBLEM;
            return hop;
        }
        if (!rq.interfaceName.empty()) curl_easy_setopt(easy, CURLOPT_INTERFACE, rq.interfaceName.c_str());

        if (hopMethod == "GET" && hopBody.empty()) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (hopMethod == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            if (hopMethod != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hopMethod.c_str());
            if (hopMethod == "POST" || !hopBody.empty()) {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hopBody.size()));
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hopBody.data());
            }
        }

        curl_multi_add_handle(multi, easy);
        {
            std::lock_guard lk(mutex_);
            multi_ = multi;
        }

        CURLcode result = CURLE_OK;
        bool done = false;
        int running = 1;
        while (!done) {
            if (cancelRequested_) {
                hop.cancelled = true;
                break;
            }
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int pending = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &pending)) {
                if (msg->msg == CURLMSG_DONE) {
                    result = msg->data.result;
                    done = true;
                }
            }
            if (done || running == 0) break;
            // Wakes for socket activity, curl's own timers or cancel().
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }

        if (result == CURLE_OK && !hop.cancelled && done) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            transfer.response.statusCode = status;
            char* effective = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
                transfer.response.url = effective;
            char* location = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) hop.location = location;
        } else if (!hop.cancelled) {
            hop.failed = true;
            hop.result = result == CURLE_OK ? CURLE_FAILED_INIT : result;
            hop.errorText = errorText;
        }

        {
            std::lock_guard lk(mutex_);
            multi_ = nullptr;
        }
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        // Only after a clean exchange may its connection serve another request.
        if (reuse && done && result == CURLE_OK && !hop.cancelled)
            ConnectionPool::shared().put(poolKey, multi);
        else
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
        return hop;
    };

    // Redirects are followed here, one exchange per hop, so that every hop's name lookup is ours and
    // bounded by the deadline: curl is handed the addresses and looks up nothing itself.
    Hop hop;
    for (;;) {
        const auto target = URLComponents::parse(url);
        if (!target) return fail(URLError::kBadURL, "Bad URL.");
        curl_slist* resolve = nullptr;
        if (!Resolver::isIPLiteral(target->host)) {
            auto lookup = Resolver::start(target->host, static_cast<std::uint16_t>(target->effectivePort()), AF_UNSPEC);
            {
                std::lock_guard lk(mutex_);
                lookup_ = lookup;
            }
            if (cancelRequested_) lookup->cancel();
            const ResolveResult found = lookup->wait(deadline);
            {
                std::lock_guard lk(mutex_);
                lookup_.reset();
            }
            switch (found.status) {
            case ResolveStatus::Ok: break;
            case ResolveStatus::Cancelled: return fail(URLError::kCancelled, "cancelled");
            case ResolveStatus::TimedOut: return fail(URLError::kTimedOut, "The request timed out.");
            default:
                return fail(URLError::kCannotFindHost, "A server with the specified hostname could not be found.");
            }
            resolve = curl_slist_append(nullptr, resolveEntry(target->host, target->effectivePort(), found.addresses).c_str());
        }
        // A request's credentials go to its own host only.
        const bool sameOrigin = origin && target->scheme == origin->scheme && target->host == origin->host &&
                                target->effectivePort() == origin->effectivePort();
        hop = perform(url, method, body, sameOrigin, resolve);
        curl_slist_free_all(resolve);
        if (hop.failed || hop.cancelled || !rq.followRedirects) break;
        const long status = transfer.response.statusCode;
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || hop.location.empty()) break;
        // The same rules as before: at most 10 hops, and https only ever goes on over https.
        if (++redirects > 10) {
            hop.failed = true;
            hop.result = CURLE_TOO_MANY_REDIRECTS;
            break;
        }
        if (isHTTPS ? !startsWithNoCase(hop.location, "https://")
                    : !startsWithNoCase(hop.location, "https://") && !startsWithNoCase(hop.location, "http://")) {
            hop.failed = true;
            hop.result = CURLE_UNSUPPORTED_PROTOCOL;
            break;
        }
        // As browsers (and curl) do: a 303 asks with GET, and so do 301 and 302 after a POST.
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
        }
        url = hop.location;
    }

    if (hop.cancelled) return fail(URLError::kCancelled, "cancelled");
    if (hop.failed) {
        if (transfer.bodyTooLarge)
            return fail(URLError::kDataLengthExceedsMaximum, "The answer exceeds the maximum size.");
        ErrorInfo info = errorFor(hop.result);
        // libcurl reports a reply that is not HTTP (read as HTTP/0.9) as an unsupported protocol.
        if (hop.result == CURLE_UNSUPPORTED_PROTOCOL && hop.errorText.find("HTTP/0.9") != std::string::npos)
            info = errorFor(CURLE_WEIRD_SERVER_REPLY);
        const auto refusal = transfer.refusal();
        if (refusal && refusal->status == TrustStatus::AnchorsUnreadable) {
            info = errorFor(CURLE_SSL_CACERT_BADFILE);
        } else if (refusal) {
            info = {URLError::kServerCertificateUntrusted,
                    refusal->isPinFailure() ? "The server's certificate does not match the pinned certificate."
                                            : "The certificate for this server is invalid."};
        }
        auto error = URLSession::makeError(info.code, info.message, rq.url);
        Dictionary userInfo = error->userInfo();
        if (refusal) {
            userInfo["PlatformTrustStatus"] = std::string(trustStatusName(refusal->status));
            userInfo["PlatformTrustReason"] = refusal->reason;
        }
        userInfo["PlatformCurlCode"] = static_cast<int>(hop.result);
        userInfo["PlatformCurlMessage"] = hop.errorText.empty() ? std::string(curl_easy_strerror(hop.result)) : hop.errorText;
        return finish({}, std::make_shared<Error>(URLError::kDomain, info.code, std::move(userInfo)));
    }
    if (!rq.followRedirects) transfer.response.redirectLocation = hop.location;
    finish(transfer.response, nullptr);
}

}  // namespace platform
