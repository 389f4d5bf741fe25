#include "carriers/china-telecom/QuillonLibLog.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "carriers/china-telecom/QuillonParasUtil.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/HomeFiles.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "platform/net/URLSession.h"

namespace {

// The mutex is never destroyed, so a network callback that arrives during process exit can still
// lock it.
std::mutex& fileMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::atomic<bool> gConsole{false};
std::atomic<bool> gReporting{false};

// Matches substrings without regard to case, so "appKey" and "encKey" are masked through "key",
// and so is a harmless name such as "design" through "sign".
bool isSensitiveKey(const std::string& key) {
    std::string k;
    for (char c : key) k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"accesscode", "token", "secret", "key", "sign", "password"})
        if (k.find(word) != std::string::npos) return true;
    return false;
}

platform::Value maskValue(const std::string& key, const platform::Value& v) {
    // This test comes before the dictionary test, so a whole dictionary under a sensitive name
    // becomes one mask. A null stays null, which still shows that the value was absent.
    if (isSensitiveKey(key) && !v.isNull()) return platform::Value("******");
    if (v.isDictionary()) return platform::Value(QuillonLibLog::masked(v.asDictionary()));
    return v;
}

// Does not lock: callers must already hold fileMutex(), which is not recursive. A file that cannot
// be read gives an empty list, the same as an empty file.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::string text;
    if (platform::HomeFiles::read(path, text) != platform::HomeFiles::ReadResult::Ok) return lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Rewrites the file with the lines from index `from` on; `from` equal to the line count leaves it
// empty. The caller holds fileMutex() across the read and this write, or a record appended in
// between would be lost.
void writeLines(const std::string& path, const std::vector<std::string>& lines, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < lines.size(); ++i) text += lines[i] + '\n';
    platform::HomeFiles::replace(path, text);
}

}  // namespace

std::optional<std::string> QuillonLibLog::errorFilePath() {
    const std::string dir = platform::AppFolders::caches() + "/QuillonLibLog";
    if (!platform::HomeFiles::makeFolders(dir)) return std::nullopt;
    return dir + "/error.log";
}

platform::Dictionary QuillonLibLog::masked(const platform::Dictionary& record) {
    platform::Dictionary out;
    // maskValue calls back into masked for nested dictionaries, so sensitive names are found at
    // any depth of dictionaries within dictionaries.
    for (const auto& [k, v] : record) out[k] = maskValue(k, v);
    return out;
}

void QuillonLibLog::appendToErrorFile(const platform::Dictionary& record) {
    auto path = errorFilePath();
    if (!path) return;
    auto line = platform::writeJSON(platform::Value(masked(record)));
    if (!line) return;
    std::lock_guard lk(fileMutex());
    if (!platform::HomeFiles::append(*path, *line + '\n')) return;
    std::error_code ec;
    if (std::filesystem::file_size(*path, ec) > kMaxFileBytes) {
        auto lines = readLines(*path);
        // Drops the older half by line count, not by bytes: of 5 lines, 5 / 2 = 2 go and 3 stay. A
        // single line gives 1 / 2 = 0 and is kept.
        writeLines(*path, lines, lines.size() / 2);
    }
}

std::vector<platform::Dictionary> QuillonLibLog::storedRecords() {
    std::vector<platform::Dictionary> out;
    auto path = errorFilePath();
    if (!path) return out;
    std::lock_guard lk(fileMutex());
    for (const auto& line : readLines(*path))
        if (auto d = QuillonParasUtil::dicFromJsonStr(line)) out.push_back(std::move(*d));
    return out;
}

void QuillonLibLog::logReport() {
    const std::string url = platform::Settings::shared().value("quillon.logReportURL");
    auto path = errorFilePath();
    if (url.empty() || !path) return;
    if (gReporting.exchange(true)) return;
    std::vector<std::string> lines;
    {
        std::lock_guard lk(fileMutex());
        lines = readLines(*path);
    }
    // A line torn by a failed write or a crash is not a record: it is left out of the body (which
    // stays one JSON array) and goes with the lines the report takes.
    std::string body = "[";
    bool any = false;
    for (const auto& line : lines) {
        if (!QuillonParasUtil::dicFromJsonStr(line)) continue;
        body += (any ? "," : "") + line;
        any = true;
    }
    body += "]";
    if (!any) {
        gReporting = false;
        return;
    }
    platform::URLRequest rq;
    rq.url = url;
    rq.method = "POST";
    rq.body = std::move(body);
    rq.headers = {{"Content-Type", "application/json"}, {"appKey", QuillonParasUtil::appid()}};
    rq.timeoutInterval = 10;
    rq.maxBodyBytes = 512 * 1024;  // only the status is read; no real answer comes near this
    const std::size_t sent = lines.size();
    auto task = platform::URLSession::shared().dataTask(
        std::move(rq), [path = *path, sent](const platform::URLResponse& response, const std::shared_ptr<platform::Error>& error) {
            if (!error && response.statusCode == 200) {
                std::lock_guard lk(fileMutex());
                auto now = readLines(path);
                // Records appended while the report was on its way stay.
                writeLines(path, now, std::min(sent, now.size()));
            }
            gReporting = false;
        });
    task->resume();
}

void QuillonLibLog::setConsoleEnabled(bool enabled) { gConsole = enabled; }

void QuillonLibLog::console(const std::string& line) {
    if (!gConsole) return;
    // The line is passed as an argument and not as the format, so a percent sign in it is printed
    // literally.
    std::fprintf(stderr, "[QuillonSDK] %s\n", line.c_str());
}
