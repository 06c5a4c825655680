// What the app:// scheme answers.

#include "host/page_server.hpp"

#include <gtest/gtest.h>

#include "config/page_files.hpp"

namespace zarvelon::host {
namespace {

// The policy is a fixed list of directives followed by "script-src 'self'" and the index's hash.
// The hash comes from `context.assets.csp_hashes`, and taking `front()` assumes that list is not
// empty for "/index.html". The body check only confirms that the served document is the page with
// its main view element.
TEST(PageServer, TheDocumentCarriesThePolicyWithTheScriptHash) {
  const config::AppContext context = config::build_context();
  const PageResponse page = respond_to(context, "/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.mime_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<main id=\"view\">"), std::string::npos);
  const std::string hash(context.assets.csp_hashes("/index.html").front());
  EXPECT_EQ(page.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; "
            "connect-src ipc: ipc://localhost; base-uri 'none'; form-action 'none'; script-src 'self' " +
                hash);
}

// Every table entry other than the index is served with the table's own MIME type and the same
// bytes `load_asset` returns. Its policy is empty, since only the document carries one.
TEST(PageServer, EveryOtherFileWithItsTypeAndNoPolicy) {
  const config::AppContext context = config::build_context();
  for (const config::Asset& asset : config::page_files::files) {
    if (asset.path == "/index.html") continue;
    SCOPED_TRACE(std::string(asset.path));
    const PageResponse file = respond_to(context, asset.path);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.mime_type, asset.mime_type);
    EXPECT_EQ(file.body, config::load_asset(context.assets, asset.path).value());
    EXPECT_TRUE(file.content_security_policy.empty());
  }
}

// Lookup is an exact match on the path. "/" is not mapped to the index, "?x" is not stripped, and
// paths outside the table get 404 with an empty body and no policy.
TEST(PageServer, APathNotInTheTableIsNotFound) {
  const config::AppContext context = config::build_context();
  for (const char* path : {"/", "/favicon.ico", "/index.html?x", "/assets/index.js", "/dist/index.html"}) {
    SCOPED_TRACE(path);
    const PageResponse missing = respond_to(context, path);
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.empty());
    EXPECT_TRUE(missing.content_security_policy.empty());
  }
}

// `page_policy` appends "; script-src 'self'" and then each hash in order, separated by single
// spaces. With no hashes it still appends "script-src 'self'".
TEST(PageServer, PolicyWithSeveralHashSources) {
  const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(page_policy("default-src 'self'", hashes), "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
  EXPECT_EQ(page_policy("default-src 'self'", {}), "default-src 'self'; script-src 'self'");
}

TEST(PageServer, OnlyThePagesOwnOriginIsTheApp) {
  struct UriCase {
    const char* uri;
    bool app;
  };
  for (const UriCase& c : {UriCase{"app://localhost/index.html", true}, UriCase{"app://localhost/", true},
                           UriCase{"app://localhost", false}, UriCase{"app://localhost.evil/", false},
                           UriCase{"app://localhost:80/", false}, UriCase{"app://other/index.html", false},
                           UriCase{"http://localhost/index.html", false}, UriCase{"about:blank", false},
                           UriCase{"APP://localhost/", false}, UriCase{"", false}}) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_app_uri(c.uri), c.app);
  }
}

// A navigation stays in the document only when the target carries a '#', even an empty one, and
// everything before it matches. Dropping the fragment, as in "#/" to the bare page, is treated as
// a reload.
TEST(PageServer, OnlyANewHashStaysInTheShownDocument) {
  struct NavigationCase {
    const char* current;
    const char* target;
    bool same;
  };
  constexpr const char* page = "app://localhost/index.html";
  for (const NavigationCase& c :
       {NavigationCase{page, "app://localhost/index.html#/zarvela/7", true},
        NavigationCase{"app://localhost/index.html#/search?q=x", "app://localhost/index.html#s-1", true},
        NavigationCase{"app://localhost/index.html#/", "app://localhost/index.html#", true},
        NavigationCase{"app://localhost/index.html#/", page, false},  // a reload
        NavigationCase{page, "app://localhost/index.html?x#/", false},
        NavigationCase{page, "app://localhost/other.html#/", false},
        NavigationCase{page, "http://127.0.0.1:9/index.html#/", false}}) {
    SCOPED_TRACE(std::string(c.current) + " -> " + c.target);
    EXPECT_EQ(is_same_document(c.current, c.target), c.same);
  }
}

}  // namespace
}  // namespace zarvelon::host
