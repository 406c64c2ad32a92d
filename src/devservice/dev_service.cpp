#include "devservice/dev_service.h"

#include <httplib.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <semaphore>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "devservice/private_file.h"
#include "devservice/releases.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/semver.h"
#include "platform/url.h"

namespace velmar::devservice {
namespace {

constexpr const char* kConsentPath = "/o/oauth2/v2/auth";
constexpr const char* kConsentDecisionPath = "/o/oauth2/v2/auth/consent";
// A code presented after this much time is refused and erased.
constexpr auto kCodeLifetime = std::chrono::minutes(5);
// Captures platform, architecture and the caller's current version as matches 1 to 3, each exactly
// one path segment.
constexpr const char* kUpdatePath = R"(/api/software/updates/crm/stable/([^/]+)/([^/]+)/([^/]+))";
// Captures the package file name as match 1; [^/]+ keeps it to a single segment, so it cannot
// reach into a subfolder.
constexpr const char* kPackagePath = R"(/api/software/packages/([^/]+))";
// Sign-ins kept per user: a new one retires the oldest beyond this.
constexpr std::size_t kTokensPerUser = 10;
// Connections served at once. Password hashing (64 MiB each) runs on a few
// of them at a time, so that a burst of sign-ins leaves workers free for
// every other request.
constexpr std::size_t kWorkers = 128;
// The largest request body the service reads. A longer one is answered 413
// from its headers, before any of it is read.
constexpr std::size_t kMaxBody = std::size_t{1} << 20;
constexpr const char* kPasswordAccount = "This e-mail address belongs to an account that signs in with a password.";

// Only A to Z change; every other byte, including UTF-8 sequences, passes unchanged, so addresses
// and company names match case-insensitively only in their ASCII letters.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Escapes the five characters that can end HTML text or a quoted attribute value; used for the
// page title and for the hidden field values echoed back into the consent form.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void reply_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(dump_compact(body), "application/json");
}

void reply_error(httplib::Response& res, int status, std::string_view text) {
  reply_json(res, status, json{{"error", text}});
}

// A text member of a request body; none when missing or of another type.
std::optional<std::string> text_member(const json& body, const char* key) {
  // A body that is not a JSON object, such as an array or a number, has no members, so the
  // callers' presence checks answer 400 for it.
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The redirect address a consent may send the browser to: the program's
// loopback listener, nothing else.
bool loopback_redirect(std::string_view uri) {
  auto url = parse_url(uri);
  return url && url->scheme == "http" && url->host == "127.0.0.1" && url->port && !url->user && !url->password &&
         url->path == "/oauth/callback" && !url->query;
}

// The first value of `name` in form-urlencoded `text` ("" when absent).
std::string form_value(std::string_view text, std::string_view name) {
  // The first match wins: for a=1&a=2 the value of a is 1. An empty value and an absent key both
  // give an empty string, which the callers treat as missing.
  for (auto& [key, value] : parse_form_urlencoded(text))
    if (key == name) return value;
  return "";
}

// What a consent decision granted, kept under its code until google_exchange checks the client,
// redirect address and verifier against it.
struct PendingCode {
  std::string client_id, redirect_uri, challenge, email, name;
  std::chrono::steady_clock::time_point expires;
};

// Holds one of the few places for password hashing while it lives.
class HashingSlot {
 public:
  // Blocks until a slot is free; the destructor gives the slot back on every way out of the scope,
  // including an exception from the hasher.
  explicit HashingSlot(std::counting_semaphore<>& slots) : slots_(slots) { slots_.acquire(); }
  ~HashingSlot() { slots_.release(); }
  HashingSlot(const HashingSlot&) = delete;
  HashingSlot& operator=(const HashingSlot&) = delete;

 private:
  std::counting_semaphore<>& slots_;
};

class Argon2Hasher final : public PasswordHasher {
 public:
  std::string hash(std::string_view password) override {
    char hash[crypto_pwhash_STRBYTES];
    // The interactive limits set the memory cost per hash that the kWorkers comment counts on.
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      return "";
    // crypto_pwhash_str writes a NUL-terminated string, so the conversion copies the whole hash;
    // the empty string on failure tells callers that hashing failed.
    return hash;
  }
  bool verify(const std::string& hash, std::string_view password) override {
    // The stored string carries its own salt and limits, so verifying needs no parameters of its
    // own.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  }
};

}  // namespace

std::shared_ptr<PasswordHasher> argon2_hasher() { return std::make_shared<Argon2Hasher>(); }

// All state of the service. The route lambdas capture it by reference, and it owns the server
// whose threads run them.
struct DevService::Impl {
  std::filesystem::path users_file;
  std::filesystem::path releases_dir;
  httplib::SSLServer server;
  std::string origin;  // set by bind()
  std::shared_ptr<PasswordHasher> hasher;
  // One hashing slot per hardware thread, never fewer than two; hardware_concurrency may report 0,
  // which the max also covers.
  std::counting_semaphore<> hashing{std::max(2u, std::thread::hardware_concurrency())};
  // What an unknown e-mail address is checked against, so that it costs
  // the same time as a wrong password.
  std::string dummy_hash;
  std::mutex mutex;  // guards `data` and `codes`
  json data;
  // Keyed by the random code that consent_decision hands out; an entry is removed when it is
  // presented.
  std::map<std::string, PendingCode> codes;

  Impl(std::filesystem::path dir, const std::filesystem::path& certificate, const std::filesystem::path& key,
       std::shared_ptr<PasswordHasher> password_hasher)
      : users_file(dir / "users.json"),
        releases_dir(dir / "releases"),
        server(certificate.c_str(), key.c_str()),
        hasher(std::move(password_hasher)) {}

  // --- the users file -----------------------------------------------------

  Status load() {
    std::ifstream in(users_file, std::ios::binary);
    // A users file that is missing or cannot be opened starts an empty service with the three
    // arrays; nothing is written until the first save.
    if (!in) {
      data = json{{"users", json::array()}, {"workspaces", json::array()}, {"tokens", json::array()}};
      return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    data = parse_within_depth(text.str());
    // Anything but a JSON object makes bind fail with the file's path.
    if (!data.is_object()) return fail(fmt::format("{} is not a users file", users_file.string()));
    return {};
  }

  // The whole file is rewritten on every change, indented by two spaces; every caller holds the
  // mutex, so two saves never overlap.
  Status save() { return replace_private_file(users_file, data.dump(2) + "\n"); }

  json* find_user_by_email(std::string_view email) {
    for (json& user : data["users"])
      if (user["email_key"] == lower_ascii(trim_white_space(email))) return &user;
    return nullptr;
  }

  json* find_by_id(const char* table, std::string_view id) {
    for (json& row : data[table])
      if (row["id"] == id) return &row;
    return nullptr;
  }

  json* find_workspace_by_company(std::string_view company) {
    for (json& row : data["workspaces"])
      if (lower_ascii(trim_white_space(row["company"].get<std::string>())) == lower_ascii(trim_white_space(company)))
        return &row;
    return nullptr;
  }

  json new_workspace(std::string company, std::string country, std::string phone) {
    // The row is pushed into data and a copy returned; profile stays null until an administrator
    // posts one.
    json workspace = {{"id", uuid_v4()},
                      {"company", std::move(company)},
                      {"country", std::move(country)},
                      {"phone", std::move(phone)},
                      {"profile", nullptr}};
    data["workspaces"].push_back(workspace);
    return workspace;
  }

  // A new token for `user`; only its digest is kept, and only the user's
  // newest kTokensPerUser tokens stay valid.
  std::string issue_token(const json& user) {
    unsigned char bytes[32];
    // 32 random bytes make the token, which is returned once; the file keeps only its SHA-256 hex
    // digest.
    randombytes_buf(bytes, sizeof bytes);
    std::string token = base64url_encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
    json& tokens = data["tokens"];
    tokens.push_back(json{{"sha256", sha256_hex(token)}, {"user", user["id"]}});
    std::size_t kept = 0;
    json newest = json::array();
    // Walks from newest to oldest, keeping every other user's rows and only this user's first
    // kTokensPerUser; because || short-circuits, kept counts only this user's rows. With ten newer
    // ones already kept, this user's eleventh-newest token is dropped.
    for (auto row = tokens.rbegin(); row != tokens.rend(); ++row)
      if ((*row)["user"] != user["id"] || ++kept <= kTokensPerUser) newest.push_back(std::move(*row));
    // The walk collected rows newest first; reversing restores oldest-first order, so the new
    // token stays at the end and the next walk starts from it.
    std::reverse(newest.begin(), newest.end());
    tokens = std::move(newest);
    return token;
  }

  json* user_for_token(std::string_view token) {
    std::string digest = sha256_hex(token);
    for (const json& row : data["tokens"])
      if (row["sha256"] == digest) return find_by_id("users", row["user"].get<std::string>());
    return nullptr;
  }

  // The reply of every successful sign-in: the members the program reads.
  json sign_in_reply(const json& user) {
    // A workspace row that is gone gives an empty name instead of failing the sign-in.
    const json* workspace = find_by_id("workspaces", user["workspace"].get<std::string>());
    json out_user = {{"id", user["id"]}, {"name", user["name"]}, {"email", user["email"]}, {"role", user["role"]}};
    if (user.contains("picture")) out_user["picture"] = user["picture"];
    // issue_token adds a row to data, so every caller saves after building this reply.
    return json{{"token", issue_token(user)},
                {"user", out_user},
                {"workspace", {{"id", user["workspace"]}, {"name", workspace ? (*workspace)["company"] : json("")}}}};
  }

  json add_user(std::string name, std::string email, std::optional<std::string> password_hash,
                const std::string& workspace, const char* role) {
    // email keeps the address as passed; email_key is what lookups compare. A null password_hash
    // marks an account created through Google.
    json user = {{"id", uuid_v4()},
                 {"name", std::move(name)},
                 {"email", email},
                 {"email_key", lower_ascii(trim_white_space(email))},
                 {"password_hash", password_hash ? json(*password_hash) : json(nullptr)},
                 {"workspace", workspace},
                 {"role", role}};
    data["users"].push_back(user);
    return user;
  }

  // --- the four paths -----------------------------------------------------

  void signup(const httplib::Request& req, httplib::Response& res) {
    json body = parse_within_depth(req.body);
    auto name = text_member(body, "name"), email = text_member(body, "email");
    auto password = text_member(body, "password"), company = text_member(body, "companyName");
    auto phone = text_member(body, "phone"), country = text_member(body, "country");
    // device must be present, but its value is never read.
    if (!name || !email || !password || !company || !phone || !country || !body.contains("device"))
      return reply_error(res, 400, "The sign-up request is incomplete.");
    if (trim_white_space(*name).empty() || trim_white_space(*email).empty() || trim_white_space(*company).empty() ||
        email->find('@') == std::string::npos)
      return reply_error(res, 400, "Enter your name, a valid e-mail address and your company name.");
    // size counts bytes, so the minimum is 8 UTF-8 bytes, not 8 characters.
    if (password->size() < 8) return reply_error(res, 400, "Choose a password of at least 8 characters.");

    std::string hash;
    {
      // Hashing happens before the mutex is taken, so a slow hash never blocks other handlers; the
      // address may be taken meanwhile, and the check under the lock below catches that.
      HashingSlot slot(hashing);
      hash = hasher->hash(*password);
    }
    if (hash.empty()) return reply_error(res, 500, "The password could not be stored.");

    // Held to the end of the handler, covering lookup, insert and save, so two sign-ups for one
    // address cannot both pass the 409 check.
    std::lock_guard held(mutex);
    if (find_user_by_email(*email)) return reply_error(res, 409, "An account with this e-mail address already exists.");
    // The first user of a new company administers its workspace; later ones
    // join it as salespeople.
    const char* role = "salesperson";
    std::string workspace_id;
    if (json* existing = find_workspace_by_company(*company)) {
      workspace_id = (*existing)["id"];
    } else {
      workspace_id = new_workspace(std::string(trim_white_space(*company)), *country, *phone)["id"];
      role = "administrator";
    }
    json user =
        add_user(std::string(trim_white_space(*name)), std::string(trim_white_space(*email)), hash, workspace_id, role);
    json reply = sign_in_reply(user);
    // The reply is built before saving, so the token it carries is already in the data that is
    // written.
    if (auto saved = save(); !saved) return reply_error(res, 500, saved.error().text);
    reply_json(res, 201, reply);
  }

  void login(const httplib::Request& req, httplib::Response& res) {
    json body = parse_within_depth(req.body);
    auto email = text_member(body, "email"), password = text_member(body, "password");
    if (!email || !password || !body.contains("device"))
      return reply_error(res, 400, "The sign-in request is incomplete.");
    std::optional<std::string> stored;
    {
      std::lock_guard held(mutex);
      json* user = find_user_by_email(*email);
      // The hash is copied out so the lock can be released during verification; an account with a
      // null hash counts as having no password.
      if (user && (*user)["password_hash"].is_string()) stored = (*user)["password_hash"].get<std::string>();
    }
    // The hash is checked without the lock, and an address without a
    // password is checked against a stand-in, so that a wrong password and an
    // unknown address take the same time.
    bool ok;
    {
      HashingSlot slot(hashing);
      // Verification runs even without a stored hash, so the timing is the same; the trailing &&
      // stored makes that case fail whatever verify returns.
      ok = hasher->verify(stored ? *stored : dummy_hash, *password) && stored;
    }
    if (!ok) return reply_error(res, 401, "Incorrect e-mail address or password.");
    std::lock_guard held(mutex);
    // Looked up again because the data may have changed while unlocked; the hash must still be the
    // one just verified, so an account replaced or re-hashed meanwhile is refused.
    json* user = find_user_by_email(*email);
    if (!user || (*user)["password_hash"] != *stored)
      return reply_error(res, 401, "Incorrect e-mail address or password.");
    json reply = sign_in_reply(*user);
    if (auto saved = save(); !saved) return reply_error(res, 500, saved.error().text);
    reply_json(res, 200, reply);
  }

  void google_exchange(const httplib::Request& req, httplib::Response& res) {
    json body = parse_within_depth(req.body);
    auto code = text_member(body, "code"), verifier = text_member(body, "codeVerifier");
    auto redirect = text_member(body, "redirectUri"), client = text_member(body, "clientId");
    if (!code || !verifier || !redirect || !client || !body.contains("device"))
      return reply_error(res, 400, "The Google exchange request is incomplete.");
    std::lock_guard held(mutex);
    auto it = codes.find(*code);
    if (it == codes.end() || it->second.expires < std::chrono::steady_clock::now()) {
      if (it != codes.end()) codes.erase(it);
      return reply_error(res, 400, "The Google authorization code is invalid or has expired.");
    }
    PendingCode pending = std::move(it->second);
    // Erased before the checks below, so a wrong client, redirect or verifier also uses up the
    // code; a second attempt gets the invalid-code answer.
    codes.erase(it);  // one use only
    // The SHA-256 of the verifier, base64url-encoded, must equal the challenge that the consent
    // form carried.
    if (pending.client_id != *client || pending.redirect_uri != *redirect ||
        base64url_encode(sha256(*verifier)) != pending.challenge)
      return reply_error(res, 400, "The Google authorization could not be verified.");

    json* user = find_user_by_email(pending.email);
    // Google never asserts an address that is not the user's own; a password
    // account's address may have been signed up since the consent.
    if (user && (*user)["password_hash"].is_string()) return reply_error(res, 403, kPasswordAccount);
    json created;
    if (!user) {
      // A new Google user gets a new workspace named after them, for example "Dev's company", with
      // no country or phone, and administers it.
      std::string workspace = new_workspace(pending.name + "'s company", "", "")["id"];
      created = add_user(pending.name, pending.email, std::nullopt, workspace, "administrator");
    }
    json reply = sign_in_reply(user ? *user : created);
    if (auto saved = save(); !saved) return reply_error(res, 500, saved.error().text);
    reply_json(res, 200, reply);
  }

  void profile(const httplib::Request& req, httplib::Response& res) {
    std::string authorization = req.get_header_value("Authorization");
    json body = parse_within_depth(req.body);
    std::lock_guard held(mutex);
    // substr(7) skips "Bearer "; the scheme must match exactly, capital B included.
    json* user = authorization.starts_with("Bearer ") ? user_for_token(authorization.substr(7)) : nullptr;
    if (!user) return reply_error(res, 401, "Sign in again to save the business profile.");
    if ((*user)["role"] != "administrator") return reply_error(res, 403, "Administrator access is required.");
    json profile = json::object();
    // Each of the four members must be a string; the first one missing is named in the 400 answer.
    for (const char* key : {"name", "phone", "address", "logo"}) {
      auto value = text_member(body, key);
      if (!value) return reply_error(res, 400, fmt::format("The profile has no {}.", key));
      profile[key] = *value;
    }
    // installationId must be present but is not stored.
    if (!text_member(body, "installationId")) return reply_error(res, 400, "The profile has no installationId.");
    json* workspace = find_by_id("workspaces", (*user)["workspace"].get<std::string>());
    if (!workspace) return reply_error(res, 404, "The workspace no longer exists.");
    (*workspace)["profile"] = profile;
    if (auto saved = save(); !saved) return reply_error(res, 500, saved.error().text);
    reply_json(res, 200, json{{"success", true}});
  }

  // --- the update endpoint -------------------------------------------------

  // 204 until a release is published; then its manifest, to a program of an
  // older version on linux x86_64.
  void update_manifest(const httplib::Request& req, httplib::Response& res) {
    // matches[3] is the caller's version; a malformed one is refused before any release is read.
    auto current = parse_semver(req.matches[3].str());
    if (!current) return reply_error(res, 400, "The current version is not a semantic version.");
    auto release = published_release(releases_dir);
    if (!release) return reply_error(res, 500, release.error().text);
    // published_release yields an error, no release, or a release; only a release, asked for from
    // linux x86_64, gets past the 204.
    if (!*release || req.matches[1] != "linux" || req.matches[2] != "x86_64") {
      res.status = 204;
      return;
    }
    const json& r = **release;
    auto version = parse_semver(r["version"].get<std::string>());
    // Only a strictly newer release is offered: an equal version compares as 0 and answers 204,
    // and so does a published version that does not parse.
    if (!version || compare_semver(*version, *current) <= 0) {
      res.status = 204;
      return;
    }
    reply_json(res, 200,
               json{{"version", r["version"]},
                    {"notes", r["notes"]},
                    {"date", r["date"]},
                    {"url", origin + "/api/software/packages/" + r["file"].get<std::string>()},
                    {"signature", r["signature"]}});
  }

  // The published release's package, nothing else.
  void package(const httplib::Request& req, httplib::Response& res) {
    auto release = published_release(releases_dir);
    // Any name other than the published release's file answers 404 before a path is built, so
    // matches[1] reaches the file system only when it equals that file name.
    if (!release || !*release || (**release)["file"] != req.matches[1].str())
      return reply_error(res, 404, "No such package.");
    std::ifstream in(releases_dir / req.matches[1].str(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A file that cannot be opened leaves the stream failed, which answers 500.
    if (!in) return reply_error(res, 500, "The package cannot be read.");
    res.set_content(bytes.str(), "application/zip");
  }

  // --- the consent stand-in -------------------------------------------------

  static std::string page(std::string_view title, std::string_view body) {
    // Doubled braces are literal CSS braces for fmt. The title is escaped here; the body is
    // inserted as given, so callers escape whatever they put into it.
    return fmt::format(
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>{}</title>"
        "<style>body{{font-family:system-ui,sans-serif;max-width:28rem;margin:4rem auto;padding:0 1rem}}"
        "label{{display:block;margin:.75rem 0}}input{{display:block;width:100%;padding:.4rem}}"
        "button{{margin:1rem .5rem 0 0;padding:.5rem 1rem}}</style></head><body>{}</body></html>\n",
        html_escape(title), body);
  }

  void consent_page(const httplib::Request& req, httplib::Response& res) {
    std::string_view query = req.target;
    // Everything after the first '?' is read as the query; a target without one yields an empty
    // query, which fails the checks below.
    query = query.substr(query.find('?') == std::string_view::npos ? query.size() : query.find('?') + 1);
    auto param = [&](const char* key) { return form_value(query, key); };
    std::string redirect = param("redirect_uri");
    if (param("response_type") != "code" || param("code_challenge_method") != "S256" ||
        param("code_challenge").size() != 43 || param("state").empty() || param("client_id").empty() ||
        !loopback_redirect(redirect)) {
      res.status = 400;
      return res.set_content(page("Invalid request", "<h1>Invalid authorization request</h1>"), "text/html");
    }
    std::string hidden;
    // The four request values ride along as escaped hidden fields, because the decision handler
    // receives only the posted form.
    for (const char* key : {"client_id", "redirect_uri", "code_challenge", "state"})
      hidden += fmt::format("<input type=\"hidden\" name=\"{}\" value=\"{}\">", key, html_escape(param(key)));
    std::string body = fmt::format(
        "<h1>Sign in with Google (development stand-in)</h1>"
        "<p>This page stands in for Google's consent screen. Continue as:</p>"
        "<form method=\"post\" action=\"{}\">{}"
        "<label>E-mail address<input name=\"email\" type=\"email\" required value=\"dev@example.com\"></label>"
        "<label>Name<input name=\"name\" required value=\"Development User\"></label>"
        "<button name=\"decision\" value=\"allow\">Allow</button>"
        "<button name=\"decision\" value=\"deny\" formnovalidate>Cancel</button></form>",
        kConsentDecisionPath, hidden);
    res.set_content(page("Sign in with Google", body), "text/html");
  }

  void consent_decision(const httplib::Request& req, httplib::Response& res) {
    // The decision arrives as a form-urlencoded body; each value is checked again here, because
    // the hidden fields come back from the browser.
    auto param = [&](const char* key) { return form_value(req.body, key); };
    std::string redirect = param("redirect_uri"), state = param("state");
    if (!loopback_redirect(redirect) || state.empty() || param("code_challenge").size() != 43 ||
        param("client_id").empty()) {
      res.status = 400;
      return res.set_content(page("Invalid request", "<h1>Invalid authorization request</h1>"), "text/html");
    }
    // loopback_redirect refused any query, so a '?' always starts the one added here.
    std::string target = redirect + "?";
    // Anything but "allow", a missing decision included, is a denial, which still carries state
    // back to the listener.
    if (param("decision") != "allow") {
      target += "error=access_denied&state=" + form_urlencode(state);
    } else {
      std::string email(trim_white_space(param("email"))), name(trim_white_space(param("name")));
      if (email.empty() || name.empty()) {
        res.status = 400;
        return res.set_content(page("Invalid request", "<h1>Enter an e-mail address and a name</h1>"), "text/html");
      }
      std::string code = uuid_v4();
      {
        std::lock_guard held(mutex);
        // The stand-in asserts only addresses that no password guards: Google
        // would never assert someone else's.
        if (json* user = find_user_by_email(email); user && (*user)["password_hash"].is_string()) {
          res.status = 403;
          return res.set_content(page("Address refused", fmt::format("<h1>{}</h1>", kPasswordAccount)), "text/html");
        }
        codes[code] = PendingCode{param("client_id"),
                                  redirect,
                                  param("code_challenge"),
                                  email,
                                  name,
                                  std::chrono::steady_clock::now() + kCodeLifetime};
      }
      target += "state=" + form_urlencode(state) + "&code=" + form_urlencode(code);
    }
    // The 302 makes the browser request the loopback listener with the code and state.
    res.set_redirect(target, 302);
  }
};

DevService::DevService(std::filesystem::path data_dir, const std::filesystem::path& certificate,
                       const std::filesystem::path& key, std::shared_ptr<PasswordHasher> hasher)
    : impl_(std::make_unique<Impl>(std::move(data_dir), certificate, key, std::move(hasher))) {}

DevService::~DevService() = default;

Result<int> DevService::bind(int port) {
  // The crypto library is set up before the first hash below.
  crypto_init();
  TRY(ensure_private_dir(impl_->users_file.parent_path()));
  {
    std::lock_guard held(impl_->mutex);
    TRY(impl_->load());
  }
  // is_valid is false when the server could not load its certificate or key.
  if (!impl_->server.is_valid()) return fail("The service's certificate or key cannot be read.");
  Impl& s = *impl_;
  // A hash of a random value no one knows gives unknown addresses a real hash to be checked
  // against, with the same cost as a real account's.
  s.dummy_hash = s.hasher->hash(uuid_v4());
  if (s.dummy_hash.empty()) return fail("The password hashing cannot run.");
  // The server calls this factory for its request pool, so at most kWorkers requests run at once.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // A body is read only once its length is known to be within kMaxBody; one
  // connection serves one request, so that an unread body is never taken
  // for the next request.
  s.server.set_payload_max_length(kMaxBody);
  s.server.set_keep_alive_max_count(1);
  s.server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    using Handled = httplib::Server::HandlerResponse;
    // Without a length a body would be read to its end, however long.
    bool has_body = req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
    // Transfer-Encoding is refused because its length is known only after the body is read; only
    // GET, HEAD and OPTIONS may omit Content-Length.
    if (req.has_header("Transfer-Encoding") || (has_body && !req.has_header("Content-Length"))) {
      reply_error(res, 411, "The request must state its length.");
      return Handled::Handled;
    }
    if (!req.has_header("Content-Length")) return Handled::Unhandled;
    std::string length = req.get_header_value("Content-Length");
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
    // from_chars must consume the whole header and fit size_t: "12abc", "-1", an empty value and
    // an overflowing number all get 413. So does any length over kMaxBody, for example "1048577",
    // while "1048576" passes.
    if (ec == std::errc() && end == length.data() + length.size() && value <= kMaxBody) return Handled::Unhandled;
    reply_error(res, 413, "The request body is larger than 1 MiB.");
    return Handled::Handled;
  });
  // Each route calls into Impl through the reference captured here.
  s.server.Post("/api/crm/auth/signup", [&s](const auto& req, auto& res) { s.signup(req, res); });
  s.server.Post("/api/crm/auth/login", [&s](const auto& req, auto& res) { s.login(req, res); });
  s.server.Post("/api/crm/auth/google/exchange", [&s](const auto& req, auto& res) { s.google_exchange(req, res); });
  s.server.Post("/api/crm/profile", [&s](const auto& req, auto& res) { s.profile(req, res); });
  s.server.Get(kUpdatePath, [&s](const auto& req, auto& res) { s.update_manifest(req, res); });
  s.server.Get(kPackagePath, [&s](const auto& req, auto& res) { s.package(req, res); });
  s.server.Get(kConsentPath, [&s](const auto& req, auto& res) { s.consent_page(req, res); });
  s.server.Post(kConsentDecisionPath, [&s](const auto& req, auto& res) { s.consent_decision(req, res); });
  // The library listens with room for five connections not yet accepted. A
  // burst of clients on a busy machine overflows that, and a dropped one
  // waits in vain for its answer, so the bound socket listens again with the
  // system's own bound.
  int listening = -1;
  s.server.set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    // The callback runs on the socket the library creates while binding, so once binding returns,
    // listening holds the bound socket.
    listening = sock;
  });
  int bound =
      port == 0 ? s.server.bind_to_any_port("127.0.0.1") : (s.server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return fail(fmt::format("Cannot listen on 127.0.0.1:{}", port));
  // Calling listen again on the socket that is already listening only changes its backlog, here to
  // the system's bound.
  if (::listen(listening, SOMAXCONN) != 0) return fail(os_error_text(errno));
  // The origin goes into every update manifest's package address.
  s.origin = fmt::format("https://127.0.0.1:{}", bound);
  return bound;
}

// Blocks, serving requests until stop is called; bind must have succeeded first.
void DevService::listen() { impl_->server.listen_after_bind(); }

void DevService::stop() { impl_->server.stop(); }

}  // namespace velmar::devservice
