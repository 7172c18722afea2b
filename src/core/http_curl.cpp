// The request path on libcurl (see http_curl.hpp) and the plain client that
// runs it on a handle of its own for every call.
#include "core/http_curl.hpp"

#include <exception>
#include <mutex>

#include "core/text.hpp"

namespace vzl::http {
namespace {

// std::call_once lets concurrent first requests wait until libcurl's process-wide setup has
// finished, and later calls pass straight through. Both perform and setup_https come through here,
// so a runner that brings its own handles gets it too.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl hands over one complete header line per call, without a terminating NUL, so the length
// comes from size * count. Returning a number other than n would make curl abort the transfer. The
// blank line that ends a header block has no colon and adds nothing, while repeated names stay
// separate entries in arrival order.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<Response*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    response->headers.clear();  // a new response (after a redirect or 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so a value with colons of its own, such as "Date: Mon,
    // 10:30:00", stays whole.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return n;
}

std::string full_url(const Request& req) {
  std::string url = req.url;
  if (req.query.empty()) return url;
  // An address that already carries a query is extended instead of getting a second '?':
  // "/list?a=1" with the pair b, 2 becomes "/list?a=1&b=2".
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

// substr shortens itself to what is there, so an address under eight characters simply compares
// unequal.
bool starts_with_https(std::string_view url) { return core::ascii_lower(url.substr(0, 8)) == "https://"; }

// "32 MiB" for whole MiB, else the byte count.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t mib = 1 << 20;
  // 33554432 is 32 * 1048576 and gives "32 MiB"; 1572864 leaves a remainder and gives "1572864
  // bytes". The first test keeps 0 from being written as "0 MiB".
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The 0 stands for "no refused status"; status_error is the function here that fills in a real
// one.
Error failure(Failure kind, std::string text) { return Error{kind, 0, std::move(text)}; }

std::string status_text(long status, const std::string& url) {
  return status_phrase(status) + " for url (" + url + ")";
}

// Sorts curl's result codes into the client's failure kinds. Codes that have one meaning map
// directly; the rest depend on how far the exchange got, which is why the redirect count and the
// arrival of a response are passed in.
Failure classify(CURLcode rc, bool response_arrived, long redirects) {
  switch (rc) {
    case CURLE_URL_MALFORMAT: return Failure::Builder;
    // The first address has passed the https check in prepare, so once a redirect was followed the
    // disallowed scheme belongs to a redirect target.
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
    // curl uses this one code for the connect limit, the stall limit and the overall deadline, so
    // all three end up as Timeout.
    case CURLE_OPERATION_TIMEDOUT: return Failure::Timeout;
    // The same broken connection is a Body failure once a status has arrived and a Send failure
    // before that.
    default: return response_arrived ? Failure::Body : Failure::Send;
  }
}

// Connect, Timeout and Send share the default text; the detail appended by the callers and the
// kind in the Error tell them apart.
std::string failure_head(Failure kind) {
  switch (kind) {
    case Failure::Builder: return "builder error";
    case Failure::Redirect: return "error following redirect";
    case Failure::Body: return "error reading response body";
    default: return "error sending request";
  }
}

std::string failure_text(Failure kind, const std::string& url, const std::string& detail) {
  std::string text = failure_head(kind) + " for url (" + url + ")";
  if (!detail.empty()) text += ": " + detail;
  return text;
}

// What the body callback of one plain call shares with the call.
struct Transfer {
  CURL* easy = nullptr;
  const Sink* sink = nullptr;
  bool check_status = true;
  std::uint64_t max_body = 0;  // for a body read into memory
  // Points at the response's own body in the Exchange; on_body leaves it alone when there is a
  // sink.
  std::string* body = nullptr;
  // An aborted write gives the same curl code whatever the reason, so the reason is kept here for
  // perform's body check.
  bool too_large = false;
  // An exception must not unwind through libcurl's C frames, so it is parked here and thrown again
  // once drive has returned.
  std::exception_ptr sink_error;
};

// Receives the body piece by piece and either passes it to the sink or appends it to memory. Each
// CURL_WRITEFUNC_ERROR stops the transfer; what the caller then sees is decided in perform and
// complete.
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
    // A reply without an announced length gets past curl's own size limit, so the cap is checked
    // for each piece too. The body never grows past max_body, so the subtraction cannot wrap,
    // whereas adding n to the size could. With a cap of 10 and 8 bytes held, 2 more fit and 3 are
    // refused.
    if (n > t->max_body - t->body->size()) {
      t->too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->body->append(data, n);
  }
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// The plain client: one handle and one multi handle of its own per call.
Result<Response> perform(const Request& req, const Sink* sink, const core::CancelFlag& cancel) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  Exchange ex;
  // prepare has not filled ex.url yet, so the address for the message is built here.
  if (!easy || !multi) return failure(Failure::Builder, failure_text(Failure::Builder, full_url(req), "out of memory"));
  CURL* e = easy.get();
  if (auto refused_address = prepare(e, req, ex)) return *refused_address;

  Transfer t;
  t.easy = e;
  t.sink = sink;
  t.check_status = req.check_status;
  t.max_body = req.max_body;
  t.body = &ex.response.body;
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, req.connect_seconds);
  // Together with the next option this ends a transfer that stays below 1 byte per second for
  // stall_seconds. A slow transfer that keeps moving goes on.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, req.stall_seconds);
  // With 0 or less the option stays unset, and curl then has no limit on the total time.
  if (req.deadline_seconds > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT, req.deadline_seconds);
  // An announced length above the cap is refused before any of the body is read.
  if (!sink) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  bool cancelled = false;
  const CURLcode rc = drive(multi.get(), e, cancel, cancelled);
  // This has to come before complete, which would report the aborted write as a failed transfer
  // and lose the sink's own exception. By now drive has taken the handle off the multi handle, and
  // the owners above release both while unwinding.
  if (t.sink_error) std::rethrow_exception(t.sink_error);
  // After a cancellation rc holds just drive's starting value, so it must not reach complete.
  if (cancelled) return failure(Failure::Cancelled, "cancelled");
  // The two conditions are the two ways a reply exceeds the cap: found while reading, or announced
  // in advance. Both give the same message. complete asks this after the status check, so an
  // oversized 404 page is still reported as a 404.
  return complete(e, req, rc, ex, [&](const Response& response) -> std::optional<Error> {
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      return body_error(response.url, "the reply is larger than " + size_text(req.max_body));
    return std::nullopt;
  });
}

}  // namespace

// curl copies the address but not the error buffer: errbuf must hold CURL_ERROR_SIZE bytes and
// stay in place while the handle is in use.
void setup_https(CURL* e, const std::string& url, char* errbuf) {
  global_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects have their own list of schemes. Without this line a redirect could lead the request
  // to plain http.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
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

// A status of 0 means that no response arrived, so a connection lost before the status line is a
// Send failure and one lost afterwards a Body failure.
Error transfer_error(CURLcode rc, long status, long redirects, const std::string& url, const char* errbuf) {
  Failure kind = classify(rc, status != 0, redirects);
  // curl does not write to the buffer for every error; the general text for the code fills in when
  // it is empty.
  std::string detail = errbuf && errbuf[0] ? errbuf : curl_easy_strerror(rc);
  return failure(kind, failure_text(kind, url, detail));
}

// 404 gives "HTTP status client error (404 Not Found)"; a status without a known reason keeps the
// bare number in the brackets.
std::string status_phrase(long status) {
  std::string phrase(reason_phrase(status));
  std::string code = std::to_string(status);
  if (!phrase.empty()) code += " " + phrase;
  return std::string(status < 500 ? "HTTP status client error (" : "HTTP status server error (") + code + ")";
}

std::string transfer_phrase(CURLcode rc, long status, long redirects, const char* errbuf) {
  std::string text = failure_head(classify(rc, status != 0, redirects));
  text += ": ";
  text += errbuf && errbuf[0] ? errbuf : curl_easy_strerror(rc);
  return text;
}

Error scheme_error(const std::string& url) {
  return failure(Failure::Builder, failure_text(Failure::Builder, url, "URL scheme is not allowed"));
}

Error body_error(const std::string& url, const std::string& detail) {
  return failure(Failure::Body, failure_text(Failure::Body, url, detail));
}

std::optional<Error> prepare(CURL* e, const Request& req, Exchange& ex) {
  // Filled before the check so that the scheme error can name the full address.
  ex.url = full_url(req);
  if (!starts_with_https(req.url)) return scheme_error(ex.url);
  setup_https(e, ex.url, ex.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  // curl keeps this pointer and on_header writes through it, so ex must not be moved or destroyed
  // between prepare and the end of the transfer.
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex.response);
  // curl keeps the credential for the original host (and port and scheme)
  // and leaves it out of redirects elsewhere.
  if (req.bearer) {
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
    curl_easy_setopt(e, CURLOPT_XOAUTH2_BEARER, req.bearer->c_str());
  }

  // curl does not copy the list either. It is built here and then handed to ex.headers, which
  // keeps it for the transfer and frees it.
  curl_slist* raw = nullptr;
  auto add_header = [&](const std::string& line) { raw = curl_slist_append(raw, line.c_str()); };
  for (const auto& [name, value] : req.headers) add_header(name + ": " + value);
  // A name with nothing after the colon removes curl's own header. Without "Expect: 100-continue"
  // a larger body is sent without waiting for the server's go-ahead.
  add_header("Expect:");
  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    // Changing just the verb to HEAD would leave curl waiting for a body that does not come.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method != "POST") {
    // This replaces the verb and nothing else; whether a body is sent is settled below. POST needs
    // no option here because setting POSTFIELDS selects it.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.json) {
    add_header("Content-Type: application/json");
    // The explicit size keeps curl from measuring the body up to its first NUL. The bytes are not
    // copied, so req.json must stay unchanged until the transfer is over.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.json->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.json->data());
  } else if (req.method == "POST") {
    // Removes the form content type that curl adds to a POST by default. The empty field string
    // below matters as well: without it curl would fetch the body through its read callback.
    add_header("Content-Type:");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  }
  ex.headers.reset(raw);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, ex.headers.get());
  return std::nullopt;
}

// Alternates between letting curl work and waiting for activity, and returns the result of `easy`.
// Once the handle has been added, each way out of the loop passes the removal at the end.
CURLcode drive(CURLM* multi, CURL* easy, const core::CancelFlag& cancel, bool& cancelled) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_GOT_NOTHING;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
    // The count covers every transfer on the multi handle, so when others are running it stays
    // above zero and the completion message for `easy` ends the loop.
    bool done = running == 0;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        rc = msg->data.result;
        done = true;
      }
    if (done) break;
    // Checked after completion, so a transfer that finished in this round counts as finished even
    // if cancel was set meanwhile. An empty flag means the request cannot be cancelled.
    if (cancel && cancel->load()) {
      cancelled = true;
      break;
    }
    // Returns on network activity or after 100 ms, which bounds how long an idle transfer takes to
    // notice a cancellation.
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  return rc;
}

Result<Response> complete(CURL* e, const Request& req, CURLcode rc, Exchange& ex,
                          const std::function<std::optional<Error>(const Response&)>& body_check) {
  long redirects = 0;
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &ex.response.status);
  curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  ex.response.url = effective ? effective : ex.url;
  // Must come before the look at rc: on_body aborts the body of a refusal, so rc is then a write
  // error that would hide the real status.
  if (req.check_status && refused(ex.response.status)) return status_error(ex.response.status, ex.response.url);
  // Likewise, a runner that stops the transfer itself leaves a failed rc, so its own explanation
  // goes first.
  if (body_check)
    if (auto failed = body_check(ex.response)) return *failed;
  if (rc != CURLE_OK) return transfer_error(rc, ex.response.status, redirects, ex.response.url, ex.errbuf);
  // Moves the response out, so ex.response is used up and complete fits one call per exchange.
  return std::move(ex.response);
}

Result<Response> send(const Request& req, const core::CancelFlag& cancel) { return perform(req, nullptr, cancel); }

// The sink runs on the calling thread while the transfer is under way, and what it throws comes
// out of this call. The returned response has an empty body, and max_body does not apply.
Result<Response> stream(const Request& req, const Sink& sink, const core::CancelFlag& cancel) {
  return perform(req, &sink, cancel);
}

}  // namespace vzl::http
