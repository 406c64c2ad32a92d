// Serving the embedded interface: path resolution, content types, the
// content security policy and unpacking.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "config/assets.h"
#include "config/config.h"
#include "host_client.h"
#include "support.h"

namespace velmar {
namespace {

// The output buffer is the encoder's worst-case bound plus 16 spare bytes. size goes in as that
// capacity and comes back as the bytes actually written, so the resize trims the vector to the
// compressed stream.
std::vector<unsigned char> pack(const std::string& data) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Each Asset pairs its packed bytes with the uncompressed length, for example 17 for
// "<html>page</html>" and 14 for "console.log(1)". unpack_asset checks that length.
struct Fixture {
  std::vector<unsigned char> page = pack("<html>page</html>");
  std::vector<unsigned char> about = pack("about");
  std::vector<unsigned char> guide = pack("guide");
  std::vector<unsigned char> script = pack("console.log(1)");
  std::array<Asset, 4> assets{{
      {"/index.html", page, 17},
      {"/about.html", about, 5},
      {"/guide/index.html", guide, 5},
      {"/assets/index-x.js", script, 14},
  }};
  AssetTable table{assets, {}};
};

TEST(Assets, FindsTheAssetThatARequestPathNames) {
  Fixture f;
  struct Case {
    const char* request;
    const char* served;
  };
  // A query string and fragment are dropped before lookup. An extensionless path is matched to a
  // ".html" file or to a folder's index.html. Anything unmatched falls back to /index.html,
  // including traversal and a wrong-case path.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-x.js", "/assets/index-x.js"},
      {"/assets/index-x.js?v=2#top", "/assets/index-x.js"},
      {"/about", "/about.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/index.html"},  // neither "guide/", "guide/.html" nor "guide//index.html"
      {"/missing/page", "/index.html"},
      {"/../etc/passwd", "/index.html"},
      {"/ASSETS/index-x.js", "/index.html"},
  };
  for (const Case& c : cases) {
    const Asset* asset = find_asset(f.table, c.request);
    ASSERT_NE(asset, nullptr) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
  }
  // An empty table has no /index.html to fall back on, so the lookup yields null.
  AssetTable empty{};
  EXPECT_EQ(find_asset(empty, "/"), nullptr);
}

TEST(Assets, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type("/assets/index-x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("/assets/style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type("/fonts/InterVariable.woff2"), "font/woff2");
  EXPECT_EQ(content_type("/velmar-wordmark.svg"), "image/svg+xml");
  EXPECT_EQ(content_type("/crm-icon.png"), "image/png");
  EXPECT_EQ(content_type("/fonts/Inter-LICENSE.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(content_type("/blob"), "application/octet-stream");
}

TEST(Assets, PolicyAdmitsOnlyTheAppItsImageHostsAndTheServiceOrigin) {
  AppConfig config;
  config.crm_service_origin = "https://crm.example.com";
  // The hashes are appended to script-src in the order given. The service origin is the only entry
  // added to connect-src.
  std::array<std::string_view, 2> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(content_security_policy(config, hashes),
            "default-src 'self'; img-src 'self' data: https://lh3.googleusercontent.com "
            "https://lh4.googleusercontent.com https://lh5.googleusercontent.com https://lh6.googleusercontent.com; "
            "style-src 'self' 'unsafe-inline'; connect-src 'self' https://crm.example.com; "
            "script-src 'self' 'sha256-AAA=' 'sha256-BBB='; object-src 'none'");
  config.crm_service_origin.clear();
  // With no origin and no hashes, connect-src and script-src are both just 'self'.
  std::string without = content_security_policy(config, {});
  EXPECT_NE(without.find("connect-src 'self'; script-src 'self'; object-src 'none'"), std::string::npos) << without;
}

TEST(Assets, UnpacksAndRefusesDamagedStreams) {
  Fixture f;
  ASSERT_OK_AND_GET(page, unpack_asset(f.assets[0]));
  EXPECT_EQ(page, "<html>page</html>");

  // The declared length of 16 differs from the 17 bytes the stream really decodes to, so the asset
  // is reported as damaged by its path.
  Asset wrong_size{"/index.html", f.page, 16};
  EXPECT_EQ(unpack_asset(wrong_size).error().text, "The embedded asset /index.html is damaged.");
  // Dropping the last two bytes leaves an incomplete Brotli stream, which must fail rather than
  // return a partial page.
  std::vector<unsigned char> cut(f.page.begin(), f.page.end() - 2);
  Asset truncated{"/index.html", cut, 17};
  EXPECT_FALSE(unpack_asset(truncated).has_value());
}

// The page and assets are served without the token. A foreign Host header gets 403, and the /test
// controls answer 401 unless the bearer token is sent.
TEST(TestHostAssets, ServesTheInterfaceWithoutTokenButGuardsTestControls) {
  testing::TempDir dir;
  testing::HostProcess host(dir.path());
  auto [status, page] = host.request("GET", "/", "", {});
  EXPECT_EQ(status, 200);
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(host.request("GET", "/pipeline", "", {}).second, page);  // unknown paths get the page
  auto [script_status, script] = host.request("GET", "/fonts/Inter-LICENSE.txt", "", {});
  EXPECT_EQ(script_status, 200);
  EXPECT_NE(script.find("SIL Open Font License"), std::string::npos);

  EXPECT_EQ(host.request("GET", "/", "", {{"Host", "evil.example"}}).first, 403);
  EXPECT_EQ(host.request("GET", "/test/window", "", {}).first, 401);
  auto auth = std::pair<std::string, std::string>{"Authorization", "Bearer " + host.token()};
  EXPECT_EQ(host.request("GET", "/test/window", "", {auth}), std::make_pair(200, std::string(R"({"ok":[]})")));
}

// Window operations are answered and recorded in call order, and /test/window lists them.
// set_theme accepts only light or dark. The updater and process plugins are refused on window
// "main".
TEST(TestHostAssets, WindowOperationsAreRecordedAndOtherFrameworkCommandsRefused) {
  testing::TempDir dir;
  testing::HostProcess host(dir.path());
  EXPECT_EQ(host.invoke("plugin:window|minimize"), json({{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("plugin:window|internal_toggle_maximize"), json({{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("plugin:app|version"), json({{"ok", "1.0.0"}}));
  EXPECT_EQ(host.invoke("plugin:window|set_theme", {{"value", "dark"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("plugin:window|set_theme", {{"value", "sepia"}}),
            json({{"err", "Expected {\"value\": \"light\" or \"dark\"}."}}));
  EXPECT_EQ(host.invoke("plugin:updater|check"),
            json({{"err", "plugin:updater|check not allowed on window \"main\""}}));
  EXPECT_EQ(host.invoke("plugin:process|restart"),
            json({{"err", "plugin:process|restart not allowed on window \"main\""}}));
  auto auth = std::pair<std::string, std::string>{"Authorization", "Bearer " + host.token()};
  EXPECT_EQ(host.request("GET", "/test/window", "", {auth}).second,
            R"({"ok":["minimize","toggle_maximize","set_theme dark"]})");
}

}  // namespace
}  // namespace velmar
