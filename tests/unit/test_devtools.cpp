// The DevTools channel's HTTP side, tab choice, URL encoding and result text,
// against a raw HTTP peer on a loopback socket (the peer sees the request
// line exactly as sent, escapes included).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/devtools.hpp"
#include "core/error.hpp"
#include "platform/tcp.hpp"

using namespace olvara;
using namespace olvara::core;
using platform::Seconds;
using platform::TcpConnection;
using platform::TcpListener;

namespace {

// Runs the DevTools functions against HttpPeer, a small server whose single thread passes each
// request line to a callback of the test and sends back whatever text it returns. That way a test
// can script broken answers, closed connections and silence. Thread and test share the recorded
// request lines under a mutex and a stop flag, and the destructor joins the thread. type_of()
// turns a thrown Error into its type name, so that outcomes fit into tables. Tab choice, escaping
// and result text are checked by plain calls without a peer.
constexpr const char* HANG = "<hang>";  // keep the connection open, answer nothing
constexpr const char* DROP = "<drop>";  // close without an answer

// Content-Length counts the bytes of the body, so non-ASCII text is announced correctly.
// "Connection: close" matches the peer, which serves one request per connection.
std::string http_answer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Answers every connection with respond(request line) until destroyed.
class HttpPeer {
 public:
  explicit HttpPeer(std::function<std::string(const std::string&)> respond)
      : listener_(TcpListener::listen_loopback()), respond_(std::move(respond)) {
    // Started in the constructor's body and not in the initializer list: stop_, mutex_ and lines_
    // are declared after thread_, and serve() may use them at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpPeer() {
    // The flag must be set before join(), or the loop would never end. An idle peer sees it after
    // one accept time-out, about 0.1 s.
    stop_ = true;
    thread_.join();
  }
  int port() const { return listener_.port(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  // Returns a copy made under the lock, so the caller can compare it while the thread goes on
  // serving.
  std::vector<std::string> request_lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    while (!stop_) {
      TcpConnection c;
      try {
        // The short wait makes accept() return regularly even without a client, so that the loop
        // can look at stop_.
        c = listener_.accept(Seconds(0.1), Seconds(5));
      } catch (const TimeoutError&) {
        continue;
      }
      try {
        std::string request;
        char ch;
        // Reads byte by byte up to the blank line that ends the headers; a request body would not
        // be read. A client that closes early ends the loop too.
        while (request.find("\r\n\r\n") == std::string::npos && c.receive(&ch, 1) == 1) {
          request.push_back(ch);
        }
        const std::string line = request.substr(0, request.find("\r\n"));
        {
          // The line is stored before the answer goes out, so a test that has received its answer
          // is sure to find the line in request_lines(). The inner block releases the lock before
          // the callback runs.
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        }
        // Runs on the peer's thread, so what a callback captures by reference must outlive the
        // peer.
        const std::string answer = respond_(line);
        if (answer == HANG) {
          c.receive(&ch, 1);  // until the client gives up and closes
        } else if (answer != DROP) {
          c.send_all(answer);
        }
      } catch (const Error&) {
      }
    }
  }

  TcpListener listener_;
  std::function<std::string(const std::string&)> respond_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A port on which nothing listens.
int closed_port() {
  // Listening briefly yields a port number that was free just now; the listener is gone when the
  // function returns.
  TcpListener l = TcpListener::listen_loopback();
  return l.port();
}

std::string type_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.type_name();
  }
  return "<none>";
}

// A null ws leaves the member out, while "" keeps it with empty text; TabChoice uses both forms as
// tabs that cannot be controlled.
Json tab(const std::string& title, const std::string& url, const std::string& type = "page",
         const char* ws = "ws://127.0.0.1:1/devtools/page/X") {
  Json t = {{"id", title}, {"type", type}, {"title", title}, {"url", url}};
  if (ws) t["webSocketDebuggerUrl"] = ws;
  return t;
}

}  // namespace

TEST(HttpJson, OutcomesByAnswer) {
  struct Case {
    std::string name, answer, error_type;
  };
  // The status counts before the body: the 404 carries valid JSON and is still an OsError. With
  // status 200, a body that does not parse is a JsonError, and so is an empty one.
  const std::vector<Case> cases = {
      {"json", http_answer(200, R"({"Browser":"x"})"), "<none>"},
      {"not found", http_answer(404, R"({"a":1})"), "OsError"},
      {"server error", http_answer(500, "kaputt"), "OsError"},
      {"not json", http_answer(200, "<html></html>"), "JsonError"},
      {"empty body", http_answer(200, ""), "JsonError"},
      {"no answer", DROP, "OsError"},
      {"not http", "hello there\r\n\r\n", "OsError"},
      {"silent", HANG, "TimeoutError"},
  };
  // A peer that answers gets a time-out that a busy machine cannot reach;
  // only the silent one is waited for briefly.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    HttpPeer peer([&](const std::string&) { return k.answer; });
    const double timeout = k.error_type == "TimeoutError" ? 0.5 : 30.0;
    EXPECT_EQ(type_of([&] { http_json(peer.url("/json/version"), timeout); }), k.error_type);
  }
  // A refused connection gives the same type as one closed without an answer.
  EXPECT_EQ(type_of([&] {
              http_json("http://127.0.0.1:" + std::to_string(closed_port()) + "/json/list", 30.0);
            }),
            "OsError");
}

TEST(HttpJson, BodyIsDecodedLossilyAndMethodIsSent) {
  HttpPeer peer([](const std::string&) {
    // The byte FF never occurs in valid UTF-8. The literal is split after it because a hex escape
    // takes in every hex digit that follows, and "b" is one.
    return http_answer(200,
                       "[\"a\xff"
                       "b\", 2]");
  });
  Json value = http_json(peer.url("/json/list"), 30.0);
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character; one bad byte becomes one such
  // character and the text around it stays.
  EXPECT_EQ(value, Json::parse("[\"a\xEF\xBF\xBD"
                               "b\", 2]"));
  http_json(peer.url("/json/new?x"), 30.0, "PUT");
  EXPECT_EQ(peer.request_lines(),
            (std::vector<std::string>{"GET /json/list HTTP/1.1", "PUT /json/new?x HTTP/1.1"}));
}

TEST(DebugEndpoint, ProbeAndTabListDegradeToNoAndEmpty) {
  EXPECT_EQ(chrome_debug_base(9223), "http://127.0.0.1:9223");

  HttpPeer good([](const std::string& line) {
    // The blank at the end of the prefix closes the path, so a longer path or an added query would
    // not match and would get the 404.
    if (line.starts_with("GET /json/version ")) return http_answer(200, R"({"Browser":"x"})");
    if (line.starts_with("GET /json/list ")) return http_answer(200, R"([{"id":"A"},{"id":"B"}])");
    return http_answer(404, "");
  });
  EXPECT_TRUE(chrome_debug_available(good.port()));
  std::vector<Json> tabs = chrome_debug_tabs(good.port());
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[1]["id"], "B");

  // Status, body and protocol errors all end in the same quiet result, so a caller cannot tell a
  // missing browser from one that answers nonsense.
  for (const std::string& answer : {http_answer(404, "{}"), http_answer(200, "no json"),
                                    std::string(DROP), std::string("garbage\r\n\r\n")}) {
    SCOPED_TRACE(answer);
    HttpPeer bad([&](const std::string&) { return answer; });
    EXPECT_FALSE(chrome_debug_available(bad.port()));
    EXPECT_TRUE(chrome_debug_tabs(bad.port()).empty());
  }
  // Valid JSON, but an object where a list is expected: this counts as no tabs.
  HttpPeer object([](const std::string&) { return http_answer(200, R"({"id":"A"})"); });
  EXPECT_TRUE(chrome_debug_tabs(object.port()).empty());
  EXPECT_FALSE(chrome_debug_available(closed_port()));
  EXPECT_TRUE(chrome_debug_tabs(closed_port()).empty());
}

TEST(DebugEndpoint, NewTabRequestIsPercentEncodedPut) {
  HttpPeer peer([](const std::string&) { return http_answer(200, R"({"id":"N"})"); });
  // Traced through: the blank becomes %20, "+" %2B, "ü" its two bytes %C3%BC, "&" %26 and "#" %23.
  // The "%" of %41 becomes %25, giving %2541, while ":", "/", "?" and "=" stay.
  open_url_in_debug_chrome(peer.port(), "https://kunden.example/a b+ü?x=1&y=%41#f");
  EXPECT_EQ(peer.request_lines(),
            std::vector<std::string>{"PUT /json/new?https://kunden.example/"
                                     "a%20b%2B%C3%BC?x=1%26y=%2541%23f HTTP/1.1"});
  // Nothing listening, or an error status: silently nothing.
  EXPECT_NO_THROW(open_url_in_debug_chrome(closed_port(), "https://x/"));
  HttpPeer refusing([](const std::string&) { return http_answer(405, "nope"); });
  EXPECT_NO_THROW(open_url_in_debug_chrome(refusing.port(), "https://x/"));
}

// The endpoint decodes the query once, so whatever would end or change the
// address there ("&", "#", an existing escape) is escaped.
TEST(PercentEncoding, KeepsUrlSyntaxAndEscapesTheRest) {
  // Escaping works byte by byte with upper-case digits, so a two-byte letter gives two escapes.
  // The last input is built with an explicit length because its first byte is NUL, which would
  // otherwise end the text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"azAZ09_.-~:/?=", "azAZ09_.-~:/?="},
      {"&#%", "%26%23%25"},
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},
      {"Über", "%C3%9Cber"},
      {"x=%C3%BC&y=ü", "x=%25C3%25BC%26y=%C3%BC"},
      {"\"<>'`{}|\\^[]@!$;,*()", "%22%3C%3E%27%60%7B%7D%7C%5C%5E%5B%5D%40%21%24%3B%2C%2A%28%29"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode_url(in), out) << in;
}

// The ranking the table pins down: package list or app route, then an address with a session id,
// then the bare name, then any other page. Order in the list decides only within a tier.
TEST(TabChoice, TiersThenListOrder) {
  const Json portal_list = tab("OLVARA Kundencenter - Alle Pakete",
                               "https://k.olvara.example/x?node=kds_CustomerEntryPage");
  const Json spa = tab("Olvara", "https://k.olvara.example/#/skl/start");
  const Json session = tab("OLVARA Login", "https://k.olvara.example/x?sessionID=1");
  const Json named = tab("olvara", "https://k.olvara.example/");
  const Json other = tab("Beispiel", "https://example.org/");
  const Json other2 = tab("Noch eins", "https://example.net/");

  struct Case {
    std::string name;
    std::vector<Json> tabs;
    // No value means that no tab is usable: a tab needs the type "page" and a WebSocket address
    // that is not empty, however well its title fits.
    std::optional<Json> expected;
  };
  // Upper and lower case do not matter: "sessionid" and "SESSIONID" land in the same tier, where
  // the first one listed wins.
  const std::vector<Case> cases = {
      {"package list beats session, whatever the order",
       {session, other, portal_list},
       portal_list},
      {"app route beats session", {session, spa}, spa},
      {"session beats plain name", {named, session}, session},
      {"plain name beats other pages", {other, named}, named},
      {"same tier: first listed",
       {tab("OLVARA a", "u?sessionid=1"), tab("OLVARA b", "v?SESSIONID=2")},
       tab("OLVARA a", "u?sessionid=1")},
      {"no portal: first page tab", {tab("sw", "x", "service_worker"), other, other2}, other},
      {"only unusable tabs",
       {tab("olvara sw", "x", "service_worker"), tab("olvara ext", "x", "background_page"),
        tab("olvara kein ws", "x", "page", nullptr), tab("olvara leer", "x", "page", "")},
       std::nullopt},
      {"no tabs", {}, std::nullopt},
      // Title and address are joined by a blank: the parts must lie in the joined text.
      {"parts split between title and url",
       {other, tab("Alle Pakete", "https://olvara.example/?node=kds_customerentrypage")},
       tab("Alle Pakete", "https://olvara.example/?node=kds_customerentrypage")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Compares the whole object, so the chosen tab must come back unchanged.
    EXPECT_EQ(choose_olvara_tab(k.tabs), k.expected);
  }
  // Missing members count as empty text; non-object entries are ignored.
  Json bare = {{"type", "page"}, {"webSocketDebuggerUrl", "ws://x/"}};
  EXPECT_EQ(choose_olvara_tab({Json(7), Json("page"), bare}), bare);
}

TEST(EvaluationResult, TextFormsOfRemoteValues) {
  // Wraps a remote value the way the protocol answers: the outer "result" belongs to the reply,
  // the inner one is the value itself.
  auto answer = [](const Json& remote) {
    return Json{{"id", 1}, {"result", {{"result", remote}}}};
  };
  // Booleans come out as "True" and "False", null as "null" and objects as compact JSON. An
  // undefined value and a protocol error both give empty text, so a caller cannot tell them apart.
  // Exception details that are not an object are passed over in favour of the value.
  const std::vector<std::pair<Json, std::string>> cases = {
      {answer({{"type", "string"}, {"value", "Größe"}}), "Größe"},
      {answer({{"type", "boolean"}, {"value", true}}), "True"},
      {answer({{"type", "boolean"}, {"value", false}}), "False"},
      {answer({{"type", "number"}, {"value", 42}}), "42"},
      {answer({{"type", "number"}, {"value", -1.5}}), "-1.5"},
      {answer({{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}), "null"},
      {answer({{"type", "object"}, {"value", Json::parse(R"({"a":[1,"ü"]})")}}),
       R"({"a":[1,"ü"]})"},
      {answer(
           {{"type", "object"}, {"subtype", "error"}, {"description", "Error: kaputt\n    at x"}}),
       "Error: kaputt\n    at x"},
      {answer({{"type", "undefined"}}), ""},
      // Rejected promises: an Error comes as {} with its description in the
      // exception details; other values as themselves.
      {Json::parse(R"({"id":1,"result":{"result":{"type":"object","value":{}},
         "exceptionDetails":{"text":"Uncaught (in promise) Error: nein","exception":
         {"type":"object","subtype":"error","description":"Error: nein\n    at x"}}}})"),
       "Error: nein\n    at x"},
      {Json::parse(R"({"id":1,"result":{"result":{"type":"string","value":"nein"},
         "exceptionDetails":{"exception":{"type":"string","value":"nein"}}}})"),
       "nein"},
      {Json::parse(R"({"id":1,"result":{"result":{"type":"string","value":"nein"},
         "exceptionDetails":"kaputt"}})"),
       "nein"},
      {Json{{"id", 1}, {"error", {{"code", -32000}, {"message", "x"}}}}, ""},
      {Json{{"id", 1}, {"result", {}}}, ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(evaluation_result_text(in), out) << in.dump();
  // A number keeps the form the browser sent.
  EXPECT_EQ(evaluation_result_text(Json::parse(R"({"id":1,"result":{"result":{"value":0.1}}})")),
            "0.1");
}

TEST(Evaluate, NoUsableTabIsAWebSocketError) {
  // Each entry fails a different condition: the worker has an address but the wrong type, the page
  // has the right type but no address. Choosing therefore fails before a WebSocket is opened.
  HttpPeer peer([](const std::string&) {
    return http_answer(200,
                       R"([{"type":"service_worker","webSocketDebuggerUrl":"ws://127.0.0.1:1/sw"},)"
                       R"({"type":"page","title":"olvara","url":"x"}])");
  });
  // Caught by hand instead of with EXPECT_THROW because the message text is part of the check.
  try {
    cdp_evaluate(peer.port(), "1");
    FAIL() << "no error";
  } catch (const WebSocketError& e) {
    EXPECT_STREQ(e.what(), "Kein steuerbarer Chrome-Tab gefunden.");
  }
  // An endpoint that is not there has no tabs either.
  EXPECT_THROW(chrome_page_text(closed_port()), WebSocketError);
}
