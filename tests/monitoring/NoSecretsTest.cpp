// A login-like run whose access code, token, numbers and carrier secrets are marker texts: none of them
// may show in any file of the application's home, in any upload the gateway receives or on the
// console; the encrypted parts of the records open to exactly their expected keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "common/GQCommonUtils.h"
#include "common/GQSecurityUtils.h"
#include "core/NVKBizService.h"
#include "core/NVKBizThreadService.h"
#include "common/NVKConfiguration.h"
#include "common/NVKDiskCache.h"
#include "monitoring/NVKLogger.h"
#include "monitoring/NVKMonitor.h"
#include "monitoring/NVKReporter.h"
#include "common/NVKVendorConfig.h"
#include "UploadTestSupport.h"
#include "monitoring/ZRMMonitor.h"
#include "gateways/MakerGateway.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"
#include "support/TestSupport.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Long, distinctive texts let a plain substring search over raw bytes find a leak wherever it
// sits. The fixture's marker list takes five of these constants; the cellular address and the
// bundle id are left out, so their appearance in a file or upload is no failure.
const std::string kAccessCode = "MARKER-ACCESS-CODE-7f3a91d2";
const std::string kMaskedNumber = "MARKER-MASKED-139xx5521";
const std::string kLegacyNumber = "MARKER-PHONE-13800138000";
const std::string kSecret = "MARKER-CARRIER-SECRET-c0ffee42";
const std::string kOtherSecret = "MARKER-CARRIER-SECRET-b16b00b5";
const std::string kCellularIp = "10.20.30.40";
const std::string kBundle = "com.example.nosecrets";

// Redirects the process's stdout and stderr into a file while it lives.
class OutputCapture {
public:
    // Swapping descriptors 1 and 2 catches printf, stream output and direct writes alike. The
    // flushes come first because text still buffered at this point would otherwise be written into
    // the capture file later.
    explicit OutputCapture(std::string path) : path_(std::move(path)) {
        std::fflush(stdout);
        std::fflush(stderr);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // These duplicates are the way back to the real console. A non-negative savedOut_ also
        // serves as the mark that the capture is still active, which the destructor and restore()
        // both test.
        savedOut_ = ::dup(1);
        savedErr_ = ::dup(2);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Left early (a failed assertion): show what was captured, failure messages included.
    ~OutputCapture() {
        // After an explicit restore() the saved descriptor is -1, so the captured text is not
        // printed a second time here.
        if (savedOut_ < 0) return;
        const std::string text = restore();
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    // Ends the capture and returns what it collected. A second call skips the descriptor work and
    // reads the same file again.
    std::string restore() {
        if (savedOut_ >= 0) {
            // Flushing while descriptors 1 and 2 still point at the file puts the last buffered
            // output into it. Done after the switch, that output would go to the console and be
            // missing from the returned text.
            std::fflush(stdout);
            std::fflush(stderr);
            ::dup2(savedOut_, 1);
            ::dup2(savedErr_, 2);
            ::close(savedOut_);
            ::close(savedErr_);
            savedOut_ = savedErr_ = -1;
        }
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
    int savedOut_ = -1, savedErr_ = -1;
};

// A business service that answers a verification at once, as a carrier would, with every secret set.
class AnsweringService final : public NVKBizService {
public:
    explicit AnsweringService(std::string token) : token_(std::move(token)) {}
    // Completes on the calling thread before returning, and ignores the request, so each caller
    // gets the same successful answer. The access code is set twice, as a field and inside the raw
    // carrier result, because either could be copied into a record.
    void getVerifyTokenWithRequest(const NVKRequestRef&, NVKCompletion complete) override {
        auto r = std::make_shared<NVKResponse>();
        r->isSuccess = true;
        r->resultCode = "600000";
        r->accessCode = kAccessCode;
        r->token = token_;
        r->number = kMaskedNumber;
        r->carrierResultData = Dictionary{{"accessCode", kAccessCode}};
        complete(r);
    }

private:
    std::string token_;
};

// Decrypts the "s" part of a stored record with the key from getASK() and parses it. A failed
// decryption or parse gives an empty Value, for which keysOf() returns an empty set, so the
// comparison with the expected keys fails in place of a crash.
Value openSecurity(const Value& record) {
    auto plain = GQSecurityUtils::decryptAES(record["s"].asString(), GQSecurityUtils::getASK());
    if (!plain) return Value();
    auto v = platform::parseJSON(*plain);
    return v ? *v : Value();
}

// Collects the top-level keys only, and gives an empty set for a value that is not a dictionary.
std::set<std::string> keysOf(const Value& v) {
    std::set<std::string> out;
    if (v.isDictionary())
        for (const auto& [k, _] : v.asDictionary()) out.insert(k);
    return out;
}

// Builds on the upload fixture but exchanges its recording delegate for a reporter and a local
// gateway, so the bytes of real requests can be searched. The markers, the gateway and the two
// scan helpers are shared state that the test adds to as secrets come into being.
class NoSecretsTest : public monitoringtest::UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        // The base setup has just installed the recording delegate; this run must reach the
        // gateway instead. The base teardown tests the pointer for null, so leaving it empty is
        // allowed.
        delegate.reset();
        gateway = std::make_unique<gateways::MakerGateway>();
        gateway->installSettings();
        // The same bundle id is the key under which the test enciphers the info string, so the
        // device profile and that string agree.
        platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.bundleIdentifier = kBundle; });
        reporter = NVKReporter::create();
        auto& c = NVKConfiguration::sharedInstance();
        c.setNvkUploadEnable(true);
        c.setNvkSceneCode(std::string("scene-77"));
        c.setNvkCellularIp(kCellularIp);
    }
    void TearDown() override {
        // The base teardown waits for running uploads, so it has to come while the reporter and
        // the gateway still exist. Only then are they released and the process-wide settings,
        // profile and configuration put back for the next test.
        UploadFixture::TearDown();
        reporter.reset();
        gateway.reset();
        for (const char* key : {"vorp.baseURL", "vorp.publicKey", "tls.caFile"}) platform::Settings::shared().remove(key);
        platform::DeviceProfile::resetCurrent();
        NVKConfiguration::sharedInstance().resetForTesting();
        NVKLogger::setConsoleSink(nullptr);
    }

    // Every marker found in the bytes, as "<where>: <marker>".
    void findMarkers(const std::string& where, const std::string& bytes, std::vector<std::string>& hits) const {
        // Adds one hit per marker and place, however often the marker occurs there. An empty
        // marker would match any bytes, which is why the test checks derived texts before adding
        // them.
        for (const auto& m : markers)
            if (bytes.find(m) != std::string::npos) hits.push_back(where + ": " + m);
    }
    // Reads each regular file below the home as raw bytes, so text inside database pages or
    // journals is found without opening the database. The visited paths go into seen, which lets
    // the test prove that the files it cares about were really scanned.
    void scanHome(std::vector<std::string>& hits, std::set<std::string>& seen) const {
        for (const auto& e : std::filesystem::recursive_directory_iterator(platform::AppFolders::home())) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            seen.insert(e.path().string());
            findMarkers(e.path().string(), bytes.str(), hits);
        }
    }

    std::unique_ptr<gateways::MakerGateway> gateway;
    std::shared_ptr<NVKReporter> reporter;
    // Holds the fixed markers at first; the enciphered info string and the derived token are
    // appended during the test, before anything is recorded with them.
    std::vector<std::string> markers{kAccessCode, kMaskedNumber, kLegacyNumber, kSecret, kOtherSecret};
};

TEST_F(NoSecretsTest, NoSecretReachesAFileAnUploadOrTheConsole) {
    auto& config = NVKConfiguration::sharedInstance();
    // Declared before the capture and therefore destroyed after it: when an assertion leaves the
    // test early, the capture's destructor can still read its file in this folder.
    monitoringtest::TempDir scratch;
    OutputCapture output(scratch.file("console.txt"));
    // Both print switches are on so that there is console output to search. The capture has
    // already started, so their first lines are caught too.
    config.setPrintLoggerEnable(true);
    config.setPrintMonitorEnable(true);

    // Vendor configurations as the vendor list gives them, kept encrypted on disk.
    auto makeConfig = [](const char* key, const std::string& secret) {
        auto v = std::make_shared<NVKVendorConfig>();
        v->sceneCode = std::string("scene-77");
        v->vendorKey = std::string(key);
        v->vendorAccessId = std::string("id-") + key;
        v->vendorAccessSecret = secret;
        return v;
    };
    auto telecom = makeConfig("ct_sjl", kSecret);
    auto configs = std::make_shared<NVKVendorConfigs>();
    configs->setSceneCode(std::string("scene-77"));
    // The telecom entry is also made the current configuration below, and the login token is
    // derived from it; the other two entries carry the second secret, so a leak shows which group
    // it came from.
    configs->setObject(telecom, telecom->vendorKey);
    configs->setObject(makeConfig("cm_zyhl", kOtherSecret), std::string("cm_zyhl"));
    configs->setObject(makeConfig("cu_xw", kOtherSecret), std::string("cu_xw"));
    configs->saveToLocalCache();
    config.setNvkVendorConfigs(configs);
    config.setNvkVendorConfig(telecom);
    // The application's info string holds the carrier credentials, enciphered only with the bundle id.
    const std::string info = GQSecurityUtils::encrypt3DES(
        "cm-id," + kOtherSecret + ",cu-id," + kOtherSecret + ",ct-id," + kSecret + ",scene-77,x", kBundle).value_or("");
    // A failed encryption has become an empty string here. As a marker it would be found in every
    // file, and as a request parameter it would test nothing, so the run stops.
    ASSERT_FALSE(info.empty());
    // The ciphertext counts as a secret as well, since opening it takes no more than the bundle
    // id.
    markers.push_back(info);

    // The token is computed from the access code and the telecom configuration, so its text is
    // known only at run time and joins the markers once it exists.
    const auto token = GQSecurityUtils::getTokenWithAccessCode(kAccessCode, GQSecurityUtils::buildCsrfWithAccessCode(kAccessCode),
                                                               telecom.get());
    ASSERT_TRUE(token);
    markers.push_back(*token);

    // The pre-fetched number and the access codes, cached across launches.
    auto preLogin = std::make_shared<NVKPreLoginCache>();
    preLogin->setSceneCode(std::string("scene-77"));
    preLogin->setMaskNumber(kMaskedNumber);
    preLogin->setCellularIp(kCellularIp);
    preLogin->setAccessCode(kAccessCode);
    // Ten minutes ahead, so the cached entry does not expire while the test runs. The verification
    // cache below gets the same margin.
    preLogin->setExpiredTime(platform::Date::now().timeIntervalSince1970 + 600);
    preLogin->saveToLocalCache();
    config.setNvkPreLoginCache(preLogin);
    NVKPreVerityTokenCache preVerify;
    preVerify.setSceneCode(std::string("scene-77"));
    preVerify.setCellularIp(kCellularIp);
    preVerify.setAccessCode(kAccessCode);
    preVerify.setExpiredTime(platform::Date::now().timeIntervalSince1970 + 600);
    preVerify.saveToLocalCache();
    // This may come back empty; the check for the keychain file further down applies only when an
    // id was obtained.
    const std::string uniqueId = GQCommonUtils::getUniqueID();
    config.setNvkUniqueId(uniqueId);

    // The legacy check of a full number, then a login whose answers carry every secret.
    config.setNvkPhoneNumber(kLegacyNumber);
    // The full number is in the configuration and in the request's parameters. The record of this
    // check must hold it in the encrypted part, while the plain parameter must come out masked.
    auto check = NVKRequest::requestWithServiceType(3);
    check->setParam("phoneNumber", kLegacyNumber);
    auto checked = std::make_shared<NVKResponse>();
    checked->isSuccess = true;
    checked->resultCode = "6666";
    // The result is kept and not asserted on the spot: while output is captured, a failure message
    // would go to the file. The results are checked together after the console is back.
    const bool checkRecorded = NVKMonitor::monitorWithType(18, platform::Date::now(), check, checked, 0);

    auto login = NVKRequest::requestWithRequestId("rid-login", "sid-login");
    login->serviceType = 8;
    login->milestone = 1;
    login->setParam("info", info);
    login->setParam("timeout", 5.0);
    auto loggedIn = std::make_shared<NVKResponse>();
    loggedIn->isSuccess = true;
    loggedIn->resultCode = "600000";
    loggedIn->accessCode = kAccessCode;
    loggedIn->token = *token;
    loggedIn->number = kMaskedNumber;
    // The access code sits one level down, under "data", while the failed answer further on has it
    // at the top level, so both depths of a raw carrier result are covered.
    loggedIn->carrierResultData = Dictionary{{"data", Dictionary{{"accessCode", kAccessCode}}}};
    const bool carrierRecorded = NVKMonitor::monitorWithType(9, platform::Date::now(), login, loggedIn, std::nullopt);
    const bool loginRecorded = NVKMonitor::monitorWithType(17, platform::Date::now(), login, loggedIn, 1);
    // A failure after the carrier answered: its raw result repeats the access code and the token.
    auto failed = std::make_shared<NVKResponse>();
    failed->resultCode = "600011";
    failed->msg = "token failed";
    failed->accessCode = kAccessCode;
    failed->token = *token;
    // In "trace" the token follows other text, "t " and then the token, so comparing whole values
    // would not find it, and the key gives no hint of a secret.
    failed->carrierResultData = Dictionary{{"accessCode", kAccessCode}, {"trace", "t " + *token}};
    const bool failureRecorded = NVKMonitor::monitorWithType(14, platform::Date::now(), login, failed, 1);

    // A request through the pipeline, whose log lines describe the request and its response.
    NVKTimeService time(std::make_shared<AnsweringService>(*token), std::make_shared<AnsweringService>(*token));
    auto verify = NVKRequest::requestWithRequestId("rid-verify", "");
    verify->serviceType = 6;
    verify->milestone = 1;
    verify->setParam("phoneNumber", kLegacyNumber);
    verify->setParam("info", info);
    std::promise<NVKResponseRef> answered;
    // The promise lives on this stack frame and the callback refers to it, so the test must wait
    // for the answer before going on. The wait has no time limit: an answer that never came would
    // block here.
    time.performServiceWithRequest(verify, [&](const NVKResponseRef& r) { answered.set_value(r); });
    const bool pipelineAnswered = answered.get_future().get() != nullptr;

    // Log lines whose details hold the secrets.
    const Dictionary details{{"accessCode", kAccessCode},
                             {"token", *token},
                             {"phone", kLegacyNumber},
                             {"maskNumber", kMaskedNumber},
                             {"secret", kSecret},
                             {"vendor", Dictionary{{"secret", kOtherSecret}}},
                             {"list", Array{Value(kAccessCode)}},
                             {"count", 3}};
    // The second line is logged only if the first was accepted. Both are needed, as the last check
    // counts two records with details.
    const bool logged = NVKLogger::infoLogger("login step", details) && NVKLogger::errorLogger("login failed", details);
    // Stores may still be waiting on the store's queue; the scan and the copies below need them
    // written.
    flushStore();

    std::vector<std::string> hits;
    std::set<std::string> files;
    scanHome(hits, files);
    // Taken before the upload, because delivered rows are deleted and both tables are expected to
    // be empty afterwards. The checks of the encrypted parts work on these copies.
    const auto storedMonitors = monitors();
    const auto storedLogs = logs();

    // Everything goes to the gateway.
    ZRMMonitor::uploadMonitorByManual();
    // The window reaches ten minutes to either side of now and so includes the log lines just
    // stored.
    const double now = platform::Date::now().timeIntervalSince1970;
    const bool logUploadAsked = reporter->uploadLogWithStartTime(now - 600, now + 600, 1);
    // The order matters: first the uploads end, then the changes they queued are written, and then
    // the home is scanned again, since uploading may itself leave files or log lines behind.
    finishUploads();
    flushStore();
    scanHome(hits, files);
    // From here on expectations report to the real console. Nothing below this line is part of the
    // text searched for markers.
    const std::string console = output.restore();
    if (HasFailure()) std::fwrite(console.data(), 1, console.size(), stdout);  // messages raised while captured

    EXPECT_TRUE(checkRecorded && carrierRecorded && loginRecorded && failureRecorded && pipelineAnswered && logged && logUploadAsked);
    // Shows that monitor and log lines were printed at all. Without them, finding no marker in the
    // console text would prove nothing.
    EXPECT_NE(console.find("NVK_MONITOR : "), std::string::npos);
    EXPECT_NE(console.find("NVK_LOGGER : "), std::string::npos);
    findMarkers("console", console, hits);

    // The files that hold what was stored.
    EXPECT_TRUE(files.count(ZRMCacheManager::shareInstance().databasePath()));
    // Like the database above, the defaults file must be among those visited; a scan that missed
    // it would pass without having looked.
    EXPECT_TRUE(files.count(platform::UserDefaults::standardUserDefaults().path()));
    if (!uniqueId.empty()) {
        EXPECT_TRUE(files.count(platform::Keychain("Pirelox").filePath()));
    }
    EXPECT_TRUE(NVKDiskCache::dataForKey(NVKPreLoginCache::cacheKey(std::string("scene-77"))));

    std::size_t monitorUploads = 0, logUploads = 0;
    for (const auto& rq : gateway->requests()) {
        // Target, body and headers are joined into one text, so a secret in a query string or
        // header is found as well as one in the body.
        std::string all = rq.target + "\n" + rq.body;
        for (const auto& [k, v] : rq.headers) all += "\n" + k + ": " + v;
        findMarkers("upload " + rq.target, all, hits);
        // The two field names tell the kinds of upload apart. At least one of each must have
        // arrived, or the search of the requests would have covered only half of the traffic.
        if (rq.body.find("uploadMonitorDTOList") != std::string::npos) ++monitorUploads;
        if (rq.body.find("uploadLogDTOList") != std::string::npos) ++logUploads;
    }
    EXPECT_GE(monitorUploads, 1u);
    EXPECT_GE(logUploads, 1u);
    EXPECT_TRUE(monitors().empty());
    EXPECT_TRUE(logs().empty());
    EXPECT_TRUE(hits.empty()) << testing::PrintToString(hits);

    // The encrypted parts hold what they should: the check's number, the cached masked number, and
    // each log line's details as text.
    const std::set<std::string> securityKeys{"innerIP", "sim1", "sim2", "sceneCode", "phoneNumber"};
    // Keyed by action, so a second record with the same action would replace the first. Four
    // entries at the end mean that the check, the two login records and the failure each had an
    // action of their own.
    std::map<std::string, std::string> numberByAction;
    for (const auto& r : storedMonitors) {
        auto record = platform::parseJSON(r->content.value_or(""));
        ASSERT_TRUE(record && record->isDictionary());
        const Value s = openSecurity(*record);
        // The sets must be equal: an extra key in the encrypted part fails just as a missing one
        // does.
        EXPECT_EQ(keysOf(s), securityKeys) << r->content.value_or("");
        EXPECT_EQ(s["sceneCode"], Value("scene-77"));
        numberByAction[(*record)["action"].asString()] = s["phoneNumber"].asString();
        const Value& params = (*record)["u"]["apiParams"];
        // A record need not have these parameters, but where one is present its plain value must
        // be the mask.
        for (const char* key : {"info", "phoneNumber"})
            if (params.contains(key)) {
                EXPECT_EQ(params[key].asString(), kNVKMaskedValue) << key;
            }
    }
    EXPECT_EQ(numberByAction.size(), 4u);
    // The configuration holds the full number during the whole run, yet only the check's record
    // may carry it. The three login records take the masked number.
    EXPECT_EQ(numberByAction["sdk.check"], kLegacyNumber);
    EXPECT_EQ(numberByAction["ctcc.get.logintoken"], kMaskedNumber);
    EXPECT_EQ(numberByAction["sdk.ctcc.get.logintoken"], kMaskedNumber);
    EXPECT_EQ(numberByAction["sdk.ctcc.getoken"], kMaskedNumber);

    std::size_t withDetails = 0;
    for (const auto& r : storedLogs) {
        auto record = platform::parseJSON(r->content.value_or(""));
        ASSERT_TRUE(record && record->isDictionary());
        const std::string content = (*record)["u"]["content"].asString();
        // The pipeline request writes log lines of its own; they were scanned for markers above
        // but do not have the details checked here.
        if (content != "login step" && content != "login failed") continue;
        ++withDetails;
        const Value s = openSecurity(*record);
        EXPECT_EQ(keysOf(s), (std::set<std::string>{"accessCode", "token", "phone", "maskNumber", "secret", "vendor", "list", "count"}));
        EXPECT_EQ(s["accessCode"], Value(kAccessCode));
        EXPECT_EQ(s["token"], Value(*token));
        // Detail values are stored as text: the number 3 comes back as "3", and the nested vendor
        // dictionary as a JSON string that has to be parsed once more.
        EXPECT_EQ(s["count"], Value("3"));
        auto vendor = platform::parseJSON(s["vendor"].asString());
        ASSERT_TRUE(vendor);
        EXPECT_EQ((*vendor)["secret"], Value(kOtherSecret));
    }
    // Guards the loop above, which would pass without a single check if neither line had been
    // stored.
    EXPECT_EQ(withDetails, 2u);
}

}  // namespace
