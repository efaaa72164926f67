// The toolchain release host: the latest release's tag (from its metadata, else from where its
// release page leads) and the download of that tag's pack. Only https is spoken, or plain http to
// this machine; a redirect to another host is never followed; every transfer has a connect and a
// total time limit. A downloaded pack must carry a pin of the program's to be installed.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <curl/curl.h>
#include <unistd.h>

#include "host_internal.h"
#include "platform.h"
#include "toolchain.h"

namespace fs = std::filesystem;

namespace Velkaroth::codegen_host {

namespace {

const char *const kAsset = "cmake-clang-v1-linux-x64.tar.gz";
constexpr size_t kMetadataBytes = 8191;

struct Limits {
    long connect_s, total_s;
    size_t max_bytes; // 0: no cap (the body goes to a file)
};

struct Sink {
    std::string *text = nullptr;
    size_t max = 0;
    FILE *file = nullptr;
};

size_t on_body(char *data, size_t one, size_t n, void *user) {
    Sink &s = *static_cast<Sink *>(user);
    const size_t bytes = one * n;
    if (s.file) return std::fwrite(data, 1, bytes, s.file);
    const size_t room = s.max > s.text->size() ? s.max - s.text->size() : 0;
    s.text->append(data, std::min(room, bytes));
    return bytes; // the rest is dropped, not an error
}

// The host part of an address, lower-cased; empty when it cannot be parsed.
std::string host_of(const std::string &url, std::string *scheme = nullptr) {
    CURLU *u = curl_url();
    std::string host;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *h = nullptr, *s = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK) host = h;
        if (scheme && curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK) *scheme = s;
        curl_free(h);
        curl_free(s);
    }
    curl_url_cleanup(u);
    for (char &c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

bool address_allowed(const std::string &url) {
    std::string scheme;
    const std::string host = host_of(url, &scheme);
    if (host.empty()) return false;
    if (scheme == "https") return true;
    return scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]");
}

// One GET, following redirects on the same host only (at most five). The last address reached
// goes to final_url. CURLE_OK only for a 2xx answer.
CURLcode fetch(const std::string &url, const Limits &limits, Sink &sink, std::string *final_url = nullptr,
               const char *accept = nullptr) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!address_allowed(url)) return CURLE_UNSUPPORTED_PROTOCOL;
    const std::string host = host_of(url);
    std::string at = url;
    CURLcode rc = CURLE_OK;
    const auto start = std::chrono::steady_clock::now();
    for (int hop = 0; hop < 6; ++hop) {
        const long spent = static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
                .count());
        if (spent >= limits.total_s) return CURLE_OPERATION_TIMEDOUT;
        CURL *c = curl_easy_init();
        if (!c) return CURLE_FAILED_INIT;
        curl_slist *headers = accept ? curl_slist_append(nullptr, accept) : nullptr;
        curl_easy_setopt(c, CURLOPT_URL, at.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connect_s);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.total_s - spent);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "velkaroth-codegen");
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        if (sink.file) std::rewind(sink.file);
        if (sink.text) sink.text->clear();
        rc = curl_easy_perform(c);
        long code = 0;
        char *next = nullptr;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
        const std::string next_url = next ? next : "";
        curl_easy_cleanup(c);
        curl_slist_free_all(headers);
        if (rc != CURLE_OK) return rc;
        if (code >= 300 && code < 400 && !next_url.empty()) {
            if (host_of(next_url) != host || !address_allowed(next_url)) return CURLE_TOO_MANY_REDIRECTS;
            at = next_url;
            continue;
        }
        if (final_url) *final_url = at;
        return code >= 200 && code < 300 ? CURLE_OK : CURLE_HTTP_RETURNED_ERROR;
    }
    return CURLE_TOO_MANY_REDIRECTS;
}

std::string release_host() {
    std::string h = host_getenv("ZELQUOR_TOOLCHAIN_RELEASE_HOST").value_or("");
    while (!h.empty() && h.back() == '/')
        h.pop_back();
    return h;
}

std::string release_repo() { return host_getenv("ZELQUOR_TOOLCHAIN_REPO").value_or(""); }

int fail(char *status, size_t size, const std::string &text) {
    put_text(status, size, text);
    return 0;
}

} // namespace

bool release_host_configured() { return !release_host().empty() && !release_repo().empty(); }

std::string latest_tag_from(const std::string &text) {
    if (const size_t key = text.find("\"tag_name\""); key != std::string::npos) {
        const size_t open = text.find('"', key + 10);
        const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
        if (close != std::string::npos) return text.substr(open + 1, close - open - 1);
        return {};
    }
    const size_t at = text.find("/releases/tag/");
    if (at == std::string::npos) return {};
    const size_t b = at + 14;
    const size_t e = text.find_first_of(std::string("\n\r \"#'?\0", 8), b);
    return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

std::string fetch_latest_tag() {
    if (!release_host_configured()) return {};
    const Limits limits{5, 15, kMetadataBytes};
    std::string body;
    Sink sink{&body, kMetadataBytes, nullptr};
    const std::string api = release_host() + "/repos/" + release_repo() + "/releases/latest";
    if (fetch(api, limits, sink, nullptr, "Accept: application/vnd.github+json") == CURLE_OK)
        if (std::string tag = latest_tag_from(body); !tag.empty()) return tag;
    // The release page leads to the latest tag's page.
    std::string final_url;
    body.clear();
    if (fetch(release_host() + "/" + release_repo() + "/releases/latest", limits, sink, &final_url) !=
        CURLE_OK)
        return {};
    return latest_tag_from(final_url);
}

bool toolchain_update_newer(const std::string &installed, const std::string &latest) {
    return !installed.empty() && !latest.empty() && !version_at_least(installed, latest);
}

int host_download_and_install_toolchain(MorvekLauncherCProgressFn progress, void *ctx, char *status,
                                        size_t status_size) {
    if (!release_host_configured())
        return fail(status, status_size, "No toolchain release host is configured.");
    const std::string tag = fetch_latest_tag();
    if (tag.empty())
        return fail(status, status_size, "Toolchain download failed: the latest release could not be read.");
    const std::string folder = temp_dir() + "velkaroth-tc-" + std::to_string(platform::current_process_id());
    const std::string file = join_path(folder, kAsset);
    if (!fits(file, kBinCap)) return fail(status, status_size, "Temp path too long.");
    report(progress, ctx, 0.10f, "Downloading portable cmake/clang\xE2\x80\xA6");
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!mkdir_p(folder)) return fail(status, status_size, "Bad download destination.");
    int result = 0;
    if (FILE *out = std::fopen(file.c_str(), "w+b")) {
        Sink sink{nullptr, 0, out};
        const std::string url =
            release_host() + "/" + release_repo() + "/releases/download/" + tag + "/" + kAsset;
        const CURLcode rc = fetch(url, Limits{5, 900, 0}, sink);
        const bool closed = std::fclose(out) == 0;
        if (rc != CURLE_OK || !closed) {
            char text[160];
            std::snprintf(text, sizeof text, "Toolchain download failed (curl error %lu). Check the network.",
                          static_cast<unsigned long>(rc != CURLE_OK ? rc : CURLE_WRITE_ERROR));
            fail(status, status_size, text);
        } else {
            result = host_install_toolchain_from_zip(file.c_str(), false, progress, ctx, status, status_size);
        }
    } else {
        fail(status, status_size, "Bad download destination.");
    }
    fs::remove_all(folder, ec);
    return result;
}

} // namespace Velkaroth::codegen_host
