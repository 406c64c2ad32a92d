// Google sign-in: the authorization URL, the loopback callback listener, the
// result pages, and the whole flow with a scripted browser and service.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "app/commands_google_sign_in.h"
#include "app_fixture.h"
#include "fake_service.h"
#include "platform/crypto.h"
#include "platform/https_client.h"
#include "platform/url.h"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using testing::Exchange;
using testing::http_response;
using testing::InProcessApp;
using testing::ScriptedServer;
using testing::test_pki;

// Letters, digits and *-._ are kept as they are and a space becomes +. Every other byte is
// percent-encoded, including ~ and each byte of a multi-byte character.
TEST(FormUrlencoding, EncodesAndDecodesLikeTheWhatwgForms) {
  EXPECT_EQ(form_urlencode("aZ09*-._ ~/:?&=+%\xC3\xA9"), "aZ09*-._+%7E%2F%3A%3F%26%3D%2B%25%C3%A9");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string text;
    Pairs pairs;
  };
  // Parsing splits on &, drops empty pieces and splits each piece at its first =. It decodes names
  // as well as values, keeps malformed escapes literally, and turns each invalid UTF-8 fault into
  // one replacement character, so the stray byte and the cut-off sequence give two.
  const Case cases[] = {
      {"", {}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"flag&k=v=w", {{"flag", ""}, {"k", "v=w"}}},
      {"c=a%2Fb+c%20d", {{"c", "a/b c d"}}},
      {"x=%zz%4", {{"x", "%zz%4"}}},
      {"x=%C3%A9%FF%E2%82", {{"x", "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"%73tate=1", {{"state", "1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_form_urlencoded(c.text), c.pairs) << c.text;
}

// The parameters come in one fixed order and each value is form-encoded. So the redirect address
// has its colon and slashes escaped, and the space in the state becomes +.
TEST(AuthorizationUrl, QueryInFixedOrderFormEncoded) {
  ASSERT_OK_AND_GET(url, authorization_url("https://accounts.google.com/o/oauth2/v2/auth", "id-1.apps",
                                           "http://127.0.0.1:5555/oauth/callback", "Ch_al-lenge", "st ate"));
  EXPECT_EQ(url,
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=id-1.apps&response_type=code"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Foauth%2Fcallback&scope=openid+email+profile"
            "&code_challenge=Ch_al-lenge&code_challenge_method=S256&state=st+ate");
  // A base that isn't a URL makes the builder fail instead of returning a string.
  EXPECT_FALSE(authorization_url("not a url", "id", "r", "c", "s"));
}

TEST(Pkce, FreshVerifierChallengeAndState) {
  PkceValues a = new_pkce_values(), b = new_pkce_values();
  // A lower-case version-4 UUID: the version digit is 4 and the variant digit is one of 8, 9, a or
  // b.
  std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // The verifier is two such UUIDs joined with no separator, 72 characters in all.
  EXPECT_TRUE(std::regex_match(a.verifier.substr(0, 36), uuid) && std::regex_match(a.verifier.substr(36), uuid))
      << a.verifier;
  EXPECT_TRUE(std::regex_match(a.state, uuid));
  EXPECT_EQ(a.challenge, base64url_encode(sha256(a.verifier)));
  // The challenge is unpadded base64url of a 32-byte SHA-256 digest: 256 bits at 6 bits per
  // character need 43 characters.
  EXPECT_EQ(a.challenge.size(), 43u);
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_NE(a.state, b.state);
}

TEST(OAuthResultPage, ResponsesAreCompleteAndExact) {
  struct Case {
    OAuthPage page;
    std::string status, symbol, title, heading, details;
  };
  const Case cases[] = {
      {OAuthPage::received, "received", "\xE2\x9C\x93", "Google response received", "Google response received",
       "Return to Velmar CRM to finish signing in."},
      {OAuthPage::cancelled, "cancelled", "\xE2\x80\x93", "Google sign-in cancelled",
       "Google <span class=\"word\">sign-in</span> cancelled",
       "Return to Velmar CRM if you\xE2\x80\x99"
       "d like to try again."},
      {OAuthPage::error, "error", "!", "Google sign-in didn\xE2\x80\x99t complete",
       "Google <span class=\"word\">sign-in</span> didn\xE2\x80\x99t complete",
       "Return to Velmar CRM to see the error and try again."},
  };
  for (const Case& c : cases) {
    std::string page = oauth_result_page(c.page);
    std::string response = oauth_result_response(c.page);
    // Each outcome's page is sent as one complete response. Its Content-Length equals the page's
    // byte size, and its headers forbid caching, referrers, type sniffing, framing and outside
    // resources.
    EXPECT_EQ(response,
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Cache-Control: no-store\r\n"
              "Referrer-Policy: no-referrer\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Content-Security-Policy: default-src 'none'; img-src data:; style-src 'unsafe-inline'; "
              "frame-ancestors 'none'\r\n"
              "Content-Length: " +
                  std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"));
    // Checks fragments rather than the whole page: the outcome's class, title, symbol, heading and
    // details, plus the icon and image embedded as PNG data URLs.
    for (std::string part :
         {"<main class=\"" + c.status + "\">", "<title>" + c.title + " | Velmar CRM</title>",
          "<div class=\"status\" aria-hidden=\"true\">" + c.symbol + "</div>", "<h1>" + c.heading + "</h1>",
          "<p class=\"details\">" + c.details + "</p>", std::string("<p class=\"next\">You can close this tab.</p>"),
          std::string("<link rel=\"icon\" href=\"data:image/png;base64,iVBORw0KGgo"),
          std::string("<img src=\"data:image/png;base64,iVBORw0KGgo")})
      EXPECT_NE(page.find(part), std::string::npos) << part;
    EXPECT_EQ(page.find("{{"), std::string::npos);
  }
}

// One browser connection: the byte chunks it sends, each once the listener
// has read all before it, and what came back before the listener closed it.
struct Connection {
  // Each chunk is sent only after the listener has read everything before it, so each one arrives
  // in a read of its own.
  std::vector<std::string> chunks;
  // What the listener sent back before closing. It is empty when the listener closed without
  // answering.
  std::string answer;
};

int connect_to(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  return fd;
}

// Returns once the listener's side of the connection `client` has received
// `bytes` bytes and read every one of them: the next bytes sent then reach
// it in a read of their own. Looks at this process's own sockets. Returns
// too once the listener has closed the connection.
void await_listener_read(int client, std::size_t bytes) {
  // The listener's accepted socket is the one whose peer address and port equal this client's own.
  sockaddr_in own{};
  socklen_t own_size = sizeof own;
  ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&own), &own_size), 0);
  for (;;) {
    // POLLRDHUP with a zero timeout tests at once whether the listener has closed or shut down its
    // side.
    pollfd closed{client, POLLRDHUP, 0};
    if (poll(&closed, 1, 0) == 1) return;
    std::error_code error;
    // Goes through every descriptor of this process, since the listener runs in this process.
    // Descriptors that aren't IPv4 sockets, or that have another peer, fail getpeername or the
    // comparison and are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
      int fd = std::atoi(entry.path().filename().c_str());
      sockaddr_in peer{};
      socklen_t peer_size = sizeof peer;
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 || peer_size != sizeof peer ||
          peer.sin_family != AF_INET || peer.sin_port != own.sin_port || peer.sin_addr.s_addr != own.sin_addr.s_addr)
        continue;
      tcp_info info{};
      socklen_t info_size = sizeof info;
      int unread = -1;
      // Done once the kernel has received exactly the bytes sent so far and none are left unread
      // on the socket.
      if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_size) == 0 && ioctl(fd, FIONREAD, &unread) == 0 &&
          info.tcpi_bytes_received == bytes && unread == 0)
        return;
    }
    // Yields and scans again until the listener has read everything or has closed.
    std::this_thread::yield();
  }
}

// Sends the chunks in order, then reads until the listener closes, collecting its answer. With
// close_at_once it connects and closes without sending anything.
void run_connection(std::uint16_t port, Connection& c, bool close_at_once = false) {
  int fd = connect_to(port);
  // A failed connect leaves `c` untouched, with an empty answer.
  if (fd < 0) return;
  if (close_at_once) {
    close(fd);
    return;
  }
  std::size_t sent = 0;
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    // Waiting before every chunk after the first makes a split request really reach the listener
    // in separate reads.
    if (i > 0) await_listener_read(fd, sent);
    // MSG_NOSIGNAL turns a send to a listener that has already closed into an error return instead
    // of SIGPIPE.
    send(fd, c.chunks[i].data(), c.chunks[i].size(), MSG_NOSIGNAL);
    sent += c.chunks[i].size();
  }
  char buffer[65536];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) c.answer.append(buffer, static_cast<std::size_t>(n));
  // The loop above ends only when the listener closes, or on an error.
  close(fd);
}

// "code X" or "error TEXT".
std::string describe(const Result<std::string>& r) { return r ? "code " + *r : "error " + r.error().text; }

// The wait's result as text from describe, and the connections with their answers filled in.
struct WaitOutcome {
  std::string result;
  std::vector<Connection> connections;
};

// Runs `connections` one after another against a wait for the callback for
// "S", then `afterwards`, and gives what the wait returned.
WaitOutcome wait_with(std::vector<Connection> connections, bool first_closes_at_once = false,
                      CallbackLimits limits = {5000ms, 1000ms}, const std::function<void()>& afterwards = {}) {
  // The listener is bound before the wait starts, so its port is known and a connection made
  // before it accepts is queued.
  auto listener = LoopbackListener::bind();
  EXPECT_TRUE(listener);
  std::uint16_t port = *listener->port();
  // The lambda holds `listener` by reference. That is sound because waiting.get() is called before
  // wait_with returns.
  auto waiting =
      std::async(std::launch::async, [&] { return wait_for_oauth_callback(std::move(*listener), "S", limits); });
  // Connections run one after another on this thread. Each ends only when the listener closes it,
  // so the next one starts after that.
  for (std::size_t i = 0; i < connections.size(); ++i)
    run_connection(port, connections[i], i == 0 && first_closes_at_once);
  if (afterwards) afterwards();
  // get() blocks until the wait on the other thread returns.
  return WaitOutcome{describe(waiting.get()), std::move(connections)};
}

// A minimal HTTP/1.1 GET with only a Host header, ending in the blank line.
std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The first state parameter decides. A missing or mismatched state fails before error or code are
// looked at. An error wins over a code, and access_denied shows the cancelled page. An empty or
// missing code is an error.
TEST(OAuthCallback, DecidesByStateThenErrorThenCode) {
  struct Case {
    std::string target;
    std::string result;
    std::optional<OAuthPage> page;
  };
  const Case cases[] = {
      {"/oauth/callback?state=S&code=4%2F0A+b", "code 4/0A b", OAuthPage::received},
      {"/oauth/callback?code=C&state=T", "error Google sign-in state did not match.", OAuthPage::error},
      {"/oauth/callback?code=C", "error Google sign-in state did not match.", OAuthPage::error},
      {"/oauth/callback?state=S&state=T&code=C", "code C", OAuthPage::received},
      {"/oauth/callback?state=T&state=S&code=C", "error Google sign-in state did not match.", OAuthPage::error},
      {"/oauth/callback?state=S&error=access_denied", "error Google sign-in was not completed: access_denied",
       OAuthPage::cancelled},
      {"/oauth/callback?state=S&code=C&error=server_error", "error Google sign-in was not completed: server_error",
       OAuthPage::error},
      {"/oauth/callback?state=S&code=", "error Google did not return an authorization code.", OAuthPage::error},
      {"/oauth/callback?state=S", "error Google did not return an authorization code.", OAuthPage::error},
  };
  for (const Case& c : cases) {
    WaitOutcome outcome = wait_with({Connection{{get(c.target)}}});
    EXPECT_EQ(outcome.result, c.result) << c.target;
    // Every case gets a full result page, the failing ones too. Only the page kind differs.
    EXPECT_EQ(outcome.connections[0].answer, oauth_result_response(*c.page)) << c.target;
  }
}

// Anything other than a GET of exactly /oauth/callback with an HTTP version is closed with no
// answer. The wait then takes the next connection, here the good callback.
TEST(OAuthCallback, OtherRequestsAreClosedUnansweredAndTheWaitGoesOn) {
  const std::string callback = get("/oauth/callback?state=S&code=C");
  struct Case {
    std::string name;
    std::vector<Connection> connections;
    bool first_closes_at_once = false;
  };
  const Case cases[] = {
      {"favicon", {Connection{{get("/favicon.ico")}}, Connection{{callback}}}},
      {"POST", {Connection{{"POST /oauth/callback?state=S&code=X HTTP/1.1\r\n\r\n"}}, Connection{{callback}}}},
      {"trailing slash", {Connection{{get("/oauth/callback/?state=S&code=X")}}, Connection{{callback}}}},
      {"no version", {Connection{{"GET /oauth/callback?state=S&code=X\r\n"}}, Connection{{callback}}}},
      {"closed before sending", {Connection{}, Connection{{callback}}}, true},
  };
  for (const Case& c : cases) {
    WaitOutcome outcome = wait_with(c.connections, c.first_closes_at_once);
    EXPECT_EQ(outcome.result, "code C") << c.name;
    // The turned-away connection got nothing, while the callback that followed got the received
    // page.
    EXPECT_EQ(outcome.connections[0].answer, "") << c.name;
    EXPECT_EQ(outcome.connections[1].answer, oauth_result_response(OAuthPage::received)) << c.name;
  }
}

TEST(OAuthCallback, ReadsASplitRequestLineAndAtMost4096Bytes) {
  // The request line arrives in two reads and must be joined before it is parsed.
  WaitOutcome split = wait_with({Connection{{"GET /oauth/call", "back?state=S&code=C2 HTTP/1.1\r\n\r\n"}}});
  EXPECT_EQ(split.result, "code C2");

  // No line feed within the first 4096 bytes: the line is taken from them.
  std::string long_line = "GET /oauth/callback?state=S&code=C3 HTTP/1.1 " + std::string(5000, 'x');
  // The read stops at 4096 bytes with no line feed. The target and version lie before the cut, so
  // the line still parses.
  WaitOutcome capped = wait_with({Connection{{long_line}}});
  EXPECT_EQ(capped.result, "code C3");
}

TEST(OAuthCallback, FailuresEndTheWait) {
  // The connection sends nothing and stays open. The wait ends with an error of its own, not the
  // overall time-out, and sends no answer.
  WaitOutcome silent = wait_with({Connection{{}}});  // connects, sends nothing
  EXPECT_TRUE(silent.result.starts_with("error ")) << silent.result;
  EXPECT_NE(silent.result, "error Google sign-in timed out. Try again.");
  EXPECT_EQ(silent.connections[0].answer, "");

  WaitOutcome not_utf8 = wait_with({Connection{{"GET /oauth/callback?state=S&code=\xFF HTTP/1.1\r\n\r\n"}}});
  // 33 is the offset of the bad byte in the request line: 4 for "GET ", 15 for the path, 1 for ?,
  // 7 for state=S, 1 for &, and 5 for code=.
  EXPECT_EQ(not_utf8.result, "error invalid utf-8 sequence of 1 bytes from index 33");
  EXPECT_EQ(not_utf8.connections[0].answer, "");

  // With no connection at all, the wait runs out its 300 ms limit.
  WaitOutcome nobody = wait_with({}, false, {300ms, 300ms});
  EXPECT_EQ(nobody.result, "error Google sign-in timed out. Try again.");

  // The window closes while the wait goes on (it has turned a request away):
  // the wait ends long before its own limit.
  std::atomic<bool> closing{false};
  // The limit is 60 seconds, with `closing` as the third field. After the favicon request is
  // turned away, `closing` is set, and the wait ends with a cancellation long before its limit.
  WaitOutcome closed =
      wait_with({Connection{{get("/favicon.ico")}}}, false, {60000ms, 1000ms, &closing}, [&] { closing = true; });
  EXPECT_EQ(closed.result, "error Google sign-in was cancelled.");
}

// The service's reply to the code exchange: a token, the user and a workspace, which together make
// the saved account.
const char* kReply =
    R"({"token":"tok-g","user":{"id":"u-g","name":"Gee","email":"gee@example.com","role":"administrator"},)"
    R"("workspace":{"id":"ws-g"}})";

// A browser that opens the authorization URL and comes back to the program
// with `query(state)` on the redirect address.
struct BrowserVisit {
  std::mutex mutex;
  std::string url, answer;
};

// The browser records the URL and pulls state and redirect_uri from its query. It then connects to
// the redirect's port with a callback whose query `query` builds from the state, and keeps the
// listener's answer.
void browse_back(InProcessApp& app, BrowserVisit& visit, std::function<std::string(const std::string&)> query) {
  app.browser.on_open = [&visit, query](const std::string& url) {
    std::lock_guard held(visit.mutex);
    visit.url = url;
    std::string state, redirect;
    // If the URL has no ?, npos + 1 wraps to 0 and the whole URL is parsed as the query.
    for (auto& [k, v] : parse_form_urlencoded(url.substr(url.find('?') + 1))) {
      if (k == "state") state = v;
      if (k == "redirect_uri") redirect = v;
    }
    auto parsed = parse_url(redirect);
    // Without a port in the redirect the visit does nothing, which leaves the app's wait to time
    // out.
    if (!parsed || !parsed->port) return;
    Connection c{{get("/oauth/callback?" + query(state))}};
    // Runs on the browser's thread while the command is blocked in its wait for this callback.
    run_connection(static_cast<std::uint16_t>(std::stoi(*parsed->port)), c);
    visit.answer = c.answer;
  };
}

TEST(GoogleLogin, SignsInThroughTheBrowserAndTheExchange) {
  // The service answers every request with kReply.
  ScriptedServer server(test_pki().trusted, [](Exchange& e) { e.write(http_response(200, kReply)); });
  BrowserVisit visit;  // outlives the app, whose browser threads write into it
  InProcessApp app(server.origin());
  browse_back(app, visit, [](const std::string& state) { return "state=" + state + "&code=4%2F0Ab"; });

  // A null reply means the callback, the exchange and the saving of the account all succeeded.
  ASSERT_EQ(app.invoke("google_login"), Reply(nullptr));
  EXPECT_EQ(app.saved_account(),
            (Account{"ws-g", "u-g", "tok-g", "Gee", "gee@example.com", std::nullopt, "administrator"}));
  std::lock_guard held(visit.mutex);
  EXPECT_EQ(visit.answer, oauth_result_response(OAuthPage::received));

  std::smatch m;
  // Checks the URL's exact shape and captures the client id (1), the redirect address (2), its
  // port (3) and the challenge (4), to compare with what the service received.
  ASSERT_TRUE(std::regex_match(
      visit.url, m,
      std::regex("https://accounts\\.example\\.test/o/oauth2/v2/auth\\?client_id=(123456789012-[a-z0-9]{32}\\.apps\\."
                 "googleusercontent\\.com)&response_type=code&redirect_uri=(http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)%"
                 "2Foauth%2Fcallback)&scope=openid\\+email\\+profile&code_challenge=([A-Za-z0-9_-]{43})&code_"
                 "challenge_method=S256&state=[0-9a-f-]{36}")))
      << visit.url;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("POST /api/crm/auth/google/exchange HTTP/1.1\r\n"));
  std::string body = requests[0].substr(requests[0].find("\r\n\r\n") + 4);
  json sent = json::parse(body);
  // dump_compact giving back the same bytes shows the body was sent compact, with keys in byte
  // order.
  EXPECT_EQ(dump_compact(sent), body);  // compact, keys in byte order
  EXPECT_EQ(sent["code"], "4/0Ab");
  EXPECT_EQ(sent["clientId"], m[1].str());
  EXPECT_EQ(sent["redirectUri"], "http://127.0.0.1:" + m[3].str() + "/oauth/callback");
  // The verifier sent to the service must hash to the challenge the browser saw.
  EXPECT_EQ(base64url_encode(sha256(sent["codeVerifier"].get<std::string>())), m[4].str());
  EXPECT_EQ(sent["device"]["platform"], "linux");
  // Exactly five keys: code, clientId, redirectUri, codeVerifier and device.
  EXPECT_EQ(sent.size(), 5u);
}

// A state mismatch and a Google error each end the command with their message, before any exchange
// request is sent and without saving an account.
TEST(GoogleLogin, FailedCallbacksSendNothingAndSaveNothing) {
  struct Case {
    std::function<std::string(const std::string&)> query;
    std::string text;
  };
  const Case cases[] = {
      {[](const std::string&) { return std::string("state=other&code=C"); }, "Google sign-in state did not match."},
      {[](const std::string& s) { return "state=" + s + "&error=access_denied"; },
       "Google sign-in was not completed: access_denied"},
  };
  for (const Case& c : cases) {
    ScriptedServer server(test_pki().trusted, [](Exchange& e) { e.write(http_response(200, kReply)); });
    BrowserVisit visit;  // outlives the app, whose browser threads write into it
    InProcessApp app(server.origin());
    browse_back(app, visit, c.query);
    EXPECT_EQ(app.invoke("google_login"), Reply(std::unexpected(c.text)));
    EXPECT_EQ(app.saved_account(), std::nullopt);
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(GoogleLogin, BuildWithoutClientIdOpensNothing) {
  InProcessApp app("https://127.0.0.1:9");
  // With an empty client id the command fails at once and never opens a browser.
  app.google.client_id = "";
  bool opened = false;
  app.browser.on_open = [&](const std::string&) { opened = true; };
  EXPECT_EQ(app.invoke("google_login"),
            Reply(std::unexpected(std::string("Google sign-in is not configured in this build."))));
  EXPECT_FALSE(opened);
}

TEST(GoogleLogin, TimesOutWithoutACallback) {
  InProcessApp app("https://127.0.0.1:9");
  // Nothing calls back, so the command ends with the time-out message once these 300 ms pass.
  app.google.wait = 300ms;
  EXPECT_EQ(app.invoke("google_login"), Reply(std::unexpected(std::string("Google sign-in timed out. Try again."))));
}

}  // namespace
}  // namespace velmar
