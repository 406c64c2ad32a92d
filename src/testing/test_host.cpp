#include "testing/test_host.h"

#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "account/crm_service.h"
#include "account/session.h"
#include "app/app.h"
#include "app/commands_google_sign_in.h"
#include "app/commands_sign_in.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "base/json.h"
#include "config/assets.h"
#include "platform/browser.h"
#include "platform/crypto.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/updater.h"
#include "platform/window_commands.h"
#include "testing/main_loop.h"
#include "testing/recorded_update_process.h"
#include "testing/scripted_dialogs.h"

namespace velmar {
namespace {

struct Options {
  std::string data_dir;
  std::string token;
  std::optional<std::string> machine_id;
  std::optional<std::string> crm_service;  // points the client at a test service
  std::optional<std::string> crm_ca;       // PEM file: the only roots it trusts
  std::optional<std::string> google_auth_endpoint;
  std::optional<std::string> google_client_id;
  std::optional<std::string> update_endpoint;
  std::optional<std::string> update_pubkey;
  std::optional<std::string> update_ca;
};

// Records the addresses the program asks the system browser to open.
class RecordingBrowser final : public Browser {
 public:
  Status open_url(const std::string& url) override {
    std::lock_guard held(mutex_);
    urls_.push_back(url);
    return {};
  }
  json urls() {
    std::lock_guard held(mutex_);
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

std::optional<Options> parse_options(const std::vector<std::string>& argv) {
  Options options;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& flag = argv[i];
    if (i + 1 >= argv.size()) return std::nullopt;
    const std::string& value = argv[++i];
    if (flag == "--data-dir")
      options.data_dir = value;
    else if (flag == "--token")
      options.token = value;
    else if (flag == "--machine-id")
      options.machine_id = value;
    else if (flag == "--crm-service")
      options.crm_service = value;
    else if (flag == "--crm-ca")
      options.crm_ca = value;
    else if (flag == "--google-auth-endpoint")
      options.google_auth_endpoint = value;
    else if (flag == "--google-client-id")
      options.google_client_id = value;
    else if (flag == "--update-endpoint")
      options.update_endpoint = value;
    else if (flag == "--update-pubkey")
      options.update_pubkey = value;
    else if (flag == "--update-ca")
      options.update_ca = value;
    else
      return std::nullopt;
  }
  if (options.data_dir.empty() || options.token.empty()) return std::nullopt;
  if (options.crm_service.has_value() != options.crm_ca.has_value()) return std::nullopt;
  return options;
}

// Sends an envelope's text as it is: a provider of known length is never
// recompressed (the server's brotli encoder at full quality takes seconds
// for a large snapshot) nor copied. Its memory is handed back once sent.
void answer_envelope(httplib::Response& res, std::string envelope) {
  auto text = std::make_shared<std::string>(std::move(envelope));
  res.set_content_provider(
      text->size(), "application/json; charset=utf-8",
      [text](size_t offset, size_t length, httplib::DataSink& sink) {
        sink.write(text->data() + offset, std::min(length, text->size() - offset));
        return true;
      },
      [text](bool) {
        std::size_t size = text->size();
        std::string().swap(*text);
        release_reply_memory(size);
      });
}

void answer(httplib::Response& res, const Reply& reply) { answer_envelope(res, envelope_text(reply)); }

class TestHost {
 public:
  TestHost(Options options, std::unique_ptr<WorkspaceLock> lock, AppConfig config)
      : options_(std::move(options)), app_(std::move(config), std::move(lock), FrontEnd{dialogs_, updates_}) {
    updates_.ca_file = options_.update_ca;
    Platform& platform = app_.platform();
    platform.browser = &browser_;
    if (options_.crm_service) {
      crm_service_.base_url = *options_.crm_service;
      platform.crm_service = &crm_service_;
    }
    google_ = built_in_google_sign_in();
    if (options_.google_auth_endpoint) google_.authorization_endpoint = *options_.google_auth_endpoint;
    if (options_.google_client_id) google_.client_id = *options_.google_client_id;
    platform.google_sign_in = &google_;
  }

  // The PEM the test service's certificates chain to.
  void trust_crm_roots(std::string pem) { crm_service_.trusted_roots = std::move(pem); }

  int run() {
    server_.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return screen(req, res); });
    server_.Post("/invoke", [this](const httplib::Request& req, httplib::Response& res) { invoke(req, res); });
    server_.Get("/test/browser", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != "Bearer " + options_.token) {
        res.status = 401;
        return;
      }
      answer(res, Reply(browser_.urls()));
    });
    server_.Post("/test/account",
                 [this](const httplib::Request& req, httplib::Response& res) { test_account(req, res); });
    server_.Post("/test/dialogs",
                 [this](const httplib::Request& req, httplib::Response& res) { test_dialogs(req, res); });
    server_.Get("/test/dialogs", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res)) return;
      answer(res, dialogs_.shown());
    });
    server_.Get("/test/update", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res)) return;
      answer(res, update_process_.report());
    });
    server_.Get("/test/window", [this](const httplib::Request&, httplib::Response& res) {
      answer(res, on_main([this](Responder respond) { respond(window_calls_); }));
    });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve_asset(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      std::fprintf(stderr, "crm-test-host: cannot listen on 127.0.0.1\n");
      return 1;
    }
    std::printf("listening http://127.0.0.1:%d\n", port_);
    std::fflush(stdout);
    start_partial_backup_cleanup(std::filesystem::absolute(options_.data_dir));
    std::thread listener([this] { server_.listen_after_bind(); });
    loop_.run();
    server_.stop();
    listener.join();
    return 0;
  }

 private:
  // Only our own loopback origin, and only with the token; assets (GET) need
  // no token, since the browser loads the page itself. Test controls always do.
  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
    std::string self = "127.0.0.1:" + std::to_string(port_);
    std::string origin = req.get_header_value("Origin");
    if (req.get_header_value("Host") != self || (!origin.empty() && origin != "http://" + self)) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    bool test_control = req.path.starts_with("/test/");
    if ((req.method != "GET" || test_control) && req.get_header_value("Authorization") != "Bearer " + options_.token) {
      res.status = 401;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // Runs `work` on the main loop and waits for its answer. Throws
  // std::future_error when the work drops its responder unanswered.
  template <typename Answer>
  Answer on_main(std::function<void(std::function<void(Answer)>)> work) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    loop_.post([promise = std::move(promise), work = std::move(work)] {
      work([promise](Answer answer) { promise->set_value(std::move(answer)); });
    });
    return future.get();
  }
  Reply on_main(std::function<void(Responder)> work) { return on_main<Reply>(std::move(work)); }

  // The request is read on the main loop, as the window reads its messages:
  // its tree is built, used and freed on that one thread, whose allocator
  // reuses the memory request after request. Read on whichever server thread
  // took the connection, each tree grew that thread's own arena, which handed
  // the pages back once the main loop had freed it, and the next request
  // paid for fresh memory again.
  void invoke(const httplib::Request& req, httplib::Response& res) {
    bool refused = false;  // set on the main loop before it answers
    try {
      answer_envelope(res, on_main<std::string>([this, &req, &refused](EnvelopeResponder respond) {
                        auto request = parse_request(req.body);
                        if (!request) {
                          refused = true;
                          return respond(envelope_text(std::unexpected(std::move(request.error().text))));
                        }
                        const std::string& name = request->name;
                        if (is_framework_command(name))
                          return respond(envelope_text(answer_framework_command(
                              name, request->args, app_.config().version,
                              [this](WindowOp op, const json& args) { return record_window_op(op, args); })));
                        if (!invoke_for_envelope(app_.context(), name, std::move(request->args), respond))
                          respond(envelope_text(std::unexpected(not_found_text(name))));
                      }));
      if (refused) res.status = 400;
    } catch (const std::future_error&) {
      res.status = 204;  // the command left its call unanswered: the program is ending
    }
  }

  // The window operations are recorded instead of performed (GET /test/window);
  // a theme is recorded with its value ("set_theme dark").
  Reply record_window_op(WindowOp op, const json& args) {
    std::string call(window_op_name(op));
    if (op == WindowOp::set_theme) {
      auto dark = requested_dark_theme(args);
      if (!dark) return std::unexpected(std::move(dark.error().text));
      call += *dark ? " dark" : " light";
    }
    window_calls_.push_back(call);
    return json(nullptr);
  }

  // The embedded interface, under the same policy as in the window.
  void serve_asset(const httplib::Request& req, httplib::Response& res) {
    const Asset* asset = find_asset(embedded_assets(), req.target);
    auto body = asset ? unpack_asset(*asset) : fail("Not found.");
    if (!body) {
      res.status = 404;
      return;
    }
    res.set_header("Content-Security-Policy", policy_);
    res.set_header("Cache-Control", "no-store");
    // Sent as it is (a provider of known length is never recompressed).
    auto text = std::make_shared<std::string>(std::move(*body));
    res.set_content_provider(text->size(), std::string(content_type(asset->path)),
                             [text](size_t offset, size_t length, httplib::DataSink& sink) {
                               sink.write(text->data() + offset, std::min(length, text->size() - offset));
                               return true;
                             });
  }

  void test_account(const httplib::Request& req, httplib::Response& res) {
    auto account = read_account(req.body);
    if (!account) {
      res.status = 400;
      return answer(res, std::unexpected(account.error().text));
    }
    answer(res, on_main([this, account = *account](Responder respond) {
             auto done = sign_in_as(app_.context(), account);
             if (!done) return respond(std::unexpected(done.error().text));
             respond(json(nullptr));
           }));
  }

  // {"answers": [PATH or null, ...]}: the answers of the next file dialogs.
  void test_dialogs(const httplib::Request& req, httplib::Response& res) {
    json body = parse_within_depth(req.body);
    if (!body.is_object() || !body.contains("answers") || !body["answers"].is_array()) {
      res.status = 400;
      return answer(res, std::unexpected(std::string("Expected {\"answers\": [PATH or null, ...]}.")));
    }
    std::vector<std::optional<std::filesystem::path>> answers;
    for (const json& a : body["answers"]) {
      if (a.is_string())
        answers.emplace_back(a.get<std::string>());
      else
        answers.emplace_back(std::nullopt);
    }
    dialogs_.queue_answers(std::move(answers));
    answer(res, json(nullptr));
  }

  // GET requests pass the screen without the token (assets); test controls
  // still need it.
  bool authorized(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") == "Bearer " + options_.token) return true;
    res.status = 401;
    return false;
  }

  Options options_;
  // Lent to the App, so declared before it.
  ScriptedDialogs dialogs_;
  RecordedUpdateProcess update_process_;
  UpdateFacility updates_{update_process_};
  RecordingBrowser browser_;
  CrmServiceSettings crm_service_;
  GoogleSignInSettings google_;
  App app_;
  MainLoop loop_;
  httplib::Server server_;
  std::string policy_ = content_security_policy(app_.config(), embedded_assets().script_hashes);
  json window_calls_ = json::array();  // touched on the main loop only
  int port_ = 0;
};

}  // namespace

int run_test_host(const std::vector<std::string>& argv) {
  crypto_init();
  auto options = parse_options(argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: crm-test-host --data-dir DIR --token TOKEN [--machine-id TEXT] "
                 "[--crm-service URL --crm-ca PEM] [--google-auth-endpoint URL] [--google-client-id ID] "
                 "[--update-endpoint URL --update-pubkey B64 --update-ca PEM]\n");
    return 2;
  }
  AppConfig config = built_in_config();
  std::string crm_roots;
  if (options->crm_service) {
    std::ifstream in(*options->crm_ca, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "crm-test-host: cannot read %s\n", options->crm_ca->c_str());
      return 2;
    }
    crm_roots = pem.str();
    config.crm_service_origin = *options->crm_service;
  }
  if (options->update_endpoint)
    config.updater = UpdaterConfig{*options->update_endpoint, options->update_pubkey.value_or("")};
  auto machine_id = options->machine_id ? options->machine_id : read_machine_id();
  auto lock = app_setup(config, std::filesystem::path(options->data_dir), machine_id);
  if (!lock) {
    std::fprintf(stderr, "%s\n", start_failure_text(lock.error()).c_str());
    return kStartFailureExit;
  }
  TestHost host(std::move(*options), std::move(*lock), std::move(config));
  host.trust_crm_roots(std::move(crm_roots));
  return host.run();
}

}  // namespace velmar
