// The request path on libcurl: the set-up and the finish of one request,
// shared by the plain client (send, stream) and the install's download client.
#include "core/http_curl.hpp"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace vzl::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the callbacks of one transfer share.
struct Transfer {
  CURL* easy = nullptr;
  const Sink* sink = nullptr;
  bool check_status = true;
  std::uint64_t max_body = 0;  // for a body read into memory
  bool too_large = false;
  Response response;
  std::exception_ptr sink_error;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->check_status) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (refused(status)) return CURL_WRITEFUNC_ERROR;  // the body of a refusal is not read
  }
  if (t->sink) {
    try {
      (*t->sink)(std::string_view(data, n));
    } catch (...) {
      t->sink_error = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    if (n > t->max_body - t->response.body.size()) {
      t->too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->response.body.append(data, n);
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    t->response.headers.clear();  // a new response (after a redirect or 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return n;
}

std::string full_url(const Request& req) {
  std::string url = req.url;
  if (req.query.empty()) return url;
  url += url.find('?') == std::string::npos ? '?' : '&';
  bool first = true;
  for (const auto& [k, v] : req.query) {
    if (!first) url += '&';
    first = false;
    url += form_encode(k);
    url += '=';
    url += form_encode(v);
  }
  return url;
}

bool starts_with_https(std::string_view url) { return core::ascii_lower(url.substr(0, 8)) == "https://"; }

// "32 MiB" for whole MiB, else the byte count.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t mib = 1 << 20;
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Error failure(Failure kind, std::string text) { return Error{kind, 0, std::move(text)}; }

std::string status_text(long status, const std::string& url) {
  std::string phrase(reason_phrase(status));
  std::string code = std::to_string(status);
  if (!phrase.empty()) code += " " + phrase;
  return std::string(status < 500 ? "HTTP status client error (" : "HTTP status server error (") + code +
         ") for url (" + url + ")";
}

Failure classify(CURLcode rc, bool response_arrived, long redirects) {
  switch (rc) {
    case CURLE_URL_MALFORMAT: return Failure::Builder;
    case CURLE_UNSUPPORTED_PROTOCOL: return redirects > 0 ? Failure::Redirect : Failure::Builder;
    case CURLE_TOO_MANY_REDIRECTS: return Failure::Redirect;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return Failure::Connect;
    case CURLE_OPERATION_TIMEDOUT: return Failure::Timeout;
    default: return response_arrived ? Failure::Body : Failure::Send;
  }
}

std::string failure_text(Failure kind, const std::string& url, const std::string& detail) {
  std::string head;
  switch (kind) {
    case Failure::Builder: head = "builder error for url ("; break;
    case Failure::Redirect: head = "error following redirect for url ("; break;
    case Failure::Body: head = "error reading response body for url ("; break;
    default: head = "error sending request for url ("; break;
  }
  std::string text = head + url + ")";
  if (!detail.empty()) text += ": " + detail;
  return text;
}

Result<Response> perform(const Request& req, const Sink* sink, const core::CancelFlag& cancel) {
  global_init();
  const std::string url = full_url(req);
  if (!starts_with_https(req.url)) return scheme_error(url);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return failure(Failure::Builder, failure_text(Failure::Builder, url, "out of memory"));
  CURL* e = easy.get();

  Transfer t;
  t.easy = e;
  t.sink = sink;
  t.check_status = req.check_status;
  t.max_body = req.max_body;
  char errbuf[CURL_ERROR_SIZE] = {0};

  setup_https(e, url, errbuf);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, req.connect_seconds);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, req.stall_seconds);
  if (req.deadline_seconds > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT, req.deadline_seconds);
  // An announced length above the cap is refused before any of the body is read.
  if (!sink) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  // curl keeps the credential for the original host (and port and scheme)
  // and leaves it out of redirects elsewhere.
  if (req.bearer) {
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
    curl_easy_setopt(e, CURLOPT_XOAUTH2_BEARER, req.bearer->c_str());
  }

  curl_slist* raw_headers = nullptr;
  auto add_header = [&](const std::string& line) { raw_headers = curl_slist_append(raw_headers, line.c_str()); };
  for (const auto& [name, value] : req.headers) add_header(name + ": " + value);
  add_header("Expect:");
  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method != "POST") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.json) {
    add_header("Content-Type: application/json");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.json->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.json->data());
  } else if (req.method == "POST") {
    add_header("Content-Type:");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(raw_headers);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  curl_multi_add_handle(multi.get(), e);
  CURLcode rc = CURLE_OK;
  bool cancelled = false;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      rc = CURLE_GOT_NOTHING;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
      break;
    }
    if (cancel && cancel->load()) {
      cancelled = true;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  curl_multi_remove_handle(multi.get(), e);

  if (t.sink_error) std::rethrow_exception(t.sink_error);
  if (cancelled) return failure(Failure::Cancelled, "cancelled");

  long status = 0;
  long redirects = 0;
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  t.response.status = status;
  t.response.url = effective ? effective : url;

  if (req.check_status && refused(status)) return status_error(status, t.response.url);
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return failure(Failure::Body,
                   failure_text(Failure::Body, t.response.url, "the reply is larger than " + size_text(req.max_body)));
  if (rc != CURLE_OK) return transfer_error(rc, status, redirects, t.response.url, errbuf);
  return std::move(t.response);
}

}  // namespace

void setup_https(CURL* e, const std::string& url, char* errbuf) {
  global_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
#ifdef VZL_TEST_BUILD
  const std::string ca_file = test_override().ca_file;
  if (!ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.c_str());
#endif
}

bool is_https(std::string_view url) { return starts_with_https(url); }

Error status_error(long status, const std::string& url) {
  return Error{Failure::Status, status, status_text(status, url)};
}

Error transfer_error(CURLcode rc, long status, long redirects, const std::string& url, const char* errbuf) {
  Failure kind = classify(rc, status != 0, redirects);
  std::string detail = errbuf && errbuf[0] ? errbuf : curl_easy_strerror(rc);
  return failure(kind, failure_text(kind, url, detail));
}

Error scheme_error(const std::string& url) {
  return failure(Failure::Builder, failure_text(Failure::Builder, url, "URL scheme is not allowed"));
}

Result<Response> send(const Request& req, const core::CancelFlag& cancel) { return perform(req, nullptr, cancel); }

Result<Response> stream(const Request& req, const Sink& sink, const core::CancelFlag& cancel) {
  return perform(req, &sink, cancel);
}

}  // namespace vzl::http
