// The entity-list step against the parent-server stand-in
// (tests/fixtures/parent_server.py, started by scripts/services/parent-server.sh),
// which checks the access hash with its own implementation. The stand-in's answer
// is one shared setting, so these tests must not run in parallel with each other.

#include "sync/entity_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/funcoes.h"
#include "fixtures/recording_view.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_folder.h"
#include "integration/loopback.h"
#include "platform/net/http_client.h"
#include "settings/variaveis.h"

namespace {

// FailureOf demands this text at the very start of a failure and cuts it off, so the tests compare
// only the cause that follows. The cancellation is the one failure here expected without it.
const std::string kWrapped =
    "Ocorreu um erro na solicitação das entidade ao servidor pai.\r\nError Message: ";
const std::string kSearching = "Buscando a lista de entidades definidas para contingência";
// Used only by the test that calls HttpGet itself; the others let BuscarEntidades build the
// request. The two literals join into one path with nothing between them.
const std::string kQueryPath =
    "/datasnap/rest/TVtServer/consultasql/json/"
    "U0VMRUNUIFMuRU5UX0NPRElHTyBGUk9NIFNBQ19FTlRJREFERSBTIFdIRVJFIFMuU1JWX0NPTlRJR0VOQ0lBID0gJzEnIA"
    "==";

// The machine's clock moved by a number of seconds.
class OffsetClock : public Clock {
 public:
  // A negative number puts the clock in the past, so a hash made from it is already that many
  // seconds old.
  explicit OffsetClock(int seconds) : seconds_(seconds) {}
  DateTime Now() const override {
    // The shift is made on the count of seconds, before it is split into fields, so that it
    // carries over every boundary: two seconds before 00:00:01 is 23:59:59 of the day before.
    const std::time_t t = std::time(nullptr) + seconds_;
    std::tm local{};
    localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0, so January 2024 arrives as 124 and 0 and leaves
    // as 2024 and 1. std::time has whole seconds only, hence the final 0.
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            0};
  }

 private:
  int seconds_;
};

// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text) {
  // The replies are mostly JSON themselves and travel as a string inside the control message, so
  // each of their quotes and backslashes has to be escaped or it would end or alter that string.
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      // Bytes of multi-byte UTF-8 characters come through here unchanged. The cast in the test
      // above matters for them: where char is signed, 0xC3 would count as negative, fall below
      // 0x20 and be escaped.
      out += c;
    }
  }
  return out + "\"";
}

class EntityList : public testing::Test {
 protected:
  void SetUp() override {
    host_ = EnvOrEmpty("PARENT_HOST");
    port_ = EnvOrEmpty("PARENT_PORT");
    if (host_.empty() || port_.empty() || EnvOrEmpty("PARENT_USER").empty() ||
        EnvOrEmpty("PARENT_SALT").empty())
      GTEST_SKIP() << "PARENT_HOST, PARENT_PORT, PARENT_USER and PARENT_SALT are not set: "
                      "start the stand-in with scripts/services/parent-server.sh start and "
                      "export the output of its env command";
    settings_.CONFIG_HOST = host_;
    settings_.CONFIG_PORT = port_;
    settings_.CONFIG_USER = EnvOrEmpty("PARENT_USER");
    settings_.ACCESS_SALT = EnvOrEmpty("PARENT_SALT");
    // Keeps a test from inheriting the reply of the one before.
    // TheStandInAcceptsTheCurrentAndThePreviousSecondOnly sets no answer of its own and expects
    // exactly this body.
    Answer(200, R"({"result":[[]]})");
  }
  void TearDown() override {
    // TearDown runs even after SetUp has skipped the test, and Port() would throw on an empty
    // port_.
    if (!port_.empty()) PostParentControl(Port(), "{}");
  }

  int Port() const { return std::stoi(port_); }

  // What the stand-in answers to the next queries.
  void Answer(int status, const std::string& body, const std::string& encoding = "utf-8") {
    // The status goes in as a bare number, the other two as escaped strings. The body is written
    // in UTF-8 here whatever the encoding asked for, as the cp1252 case shows.
    const ParentControlReply r = PostParentControl(
        Port(), "{\"status\":" + std::to_string(status) + ",\"body\":" + JsonString(body) +
                    ",\"encoding\":" + JsonString(encoding) + "}");
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // Number of queries the stand-in has received.
  int Queries() { return ParentQueryCount(Port()); }

  // The stop flag is fixed to false; the cancellation test calls BuscarEntidades directly to raise
  // it.
  std::string Run(const Clock& clock) { return BuscarEntidades(settings_, false, view_, clock); }

  // The failure text of a run, checked to be the wrapped form; returns what follows
  // "Error Message: ".
  std::string FailureOf(const Clock& clock) {
    try {
      Run(clock);
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(kWrapped, 0), 0u) << message;
      // The check above does not end the function, and substr throws when it starts beyond the
      // end. The minimum turns a message shorter than the prefix into an empty remainder.
      return message.substr(std::min(message.size(), kWrapped.size()));
    }
    // Reached only when Run returned normally. The empty string then also fails the caller's
    // comparison with a cause.
    ADD_FAILURE() << "the request did not fail";
    return "";
  }

  std::string host_;
  std::string port_;
  TempFolder tmp_;
  // Built from tmp_, which must therefore stay declared before it.
  TVariaveis settings_{tmp_.Make("home")};
  RecordingView view_;
  SystemClock clock_;
};

TEST_F(EntityList, RepliesGiveTheCodesInReplyOrder) {
  struct Case {
    const char* name;
    std::string body;
    std::string encoding;
    std::string codes;
  };
  // The non-ASCII rows show that replacement is not per byte: the two bytes of "ã" give one "?",
  // while the four bytes of the emoji give two. An empty list gives "0", not an empty string.
  const std::vector<Case> cases = {
      {"numbers", R"({"result":[[{"ENT_CODIGO":15},{"ENT_CODIGO":7},{"ENT_CODIGO":301}]]})",
       "utf-8", "15, 7, 301"},
      {"strings", R"({"result":[[{"ENT_CODIGO":"15"},{"ENT_CODIGO":"7"},{"ENT_CODIGO":"301"}]]})",
       "utf-8", "15, 7, 301"},
      {"duplicates kept",
       R"({"result":[[{"ENT_CODIGO":"15"},{"ENT_CODIGO":7},{"ENT_CODIGO":15}]]})", "utf-8",
       "15, 7, 15"},
      {"one code", R"({"result":[[{"ENT_CODIGO":42}]]})", "utf-8", "42"},
      {"empty inner array", R"({"result":[[]]})", "utf-8", "0"},
      {"other members and elements ignored",
       R"({"x":1,"result":[[{"A":"b","ENT_CODIGO":4}],[{"ENT_CODIGO":9}]]})", "utf-8", "4"},
      {"numbers as written",
       R"({"result":[[{"ENT_CODIGO":123456789012345678901234},{"ENT_CODIGO":18446744073709551615},)"
       R"({"ENT_CODIGO":-5},{"ENT_CODIGO":1.50},{"ENT_CODIGO":1E3}]]})",
       "utf-8", "123456789012345678901234, 18446744073709551615, -5, 1.50, 1E3"},
      // A first code "0" reads as "no code yet" and is replaced by the next one.
      {"leading zero code", R"({"result":[[{"ENT_CODIGO":0},{"ENT_CODIGO":5}]]})", "utf-8", "5"},
      {"non-ASCII in UTF-8", "{\"result\":[[{\"ENT_CODIGO\":\"Jo\xC3\xA3o \xF0\x9F\x98\x80\"}]]}",
       "utf-8", "Jo?o ??"},
      {"non-ASCII in Windows-1252",
       "{\"result\":[[{\"ENT_CODIGO\":\"Jo\xC3\xA3o \xE2\x82\xAC\"}]]}", "cp1252", "Jo?o ?"},
      {"non-ASCII in another member",
       "{\"result\":[[{\"Nom\xC3\xA9\":\"\xC3\xA9\",\"ENT_CODIGO\":1}]]}", "utf-8", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view is shared by all the cases, and the exact comparison of the log below would
    // otherwise see the lines of earlier ones.
    view_.log.clear();
    Answer(200, c.body, c.encoding);
    EXPECT_EQ(Run(clock_), c.codes);
    // The result is expected ahead of the search line, although it can only be known after the
    // search.
    EXPECT_EQ(view_.Lines(),
              (std::vector<std::string>{"Entidades retornadas: " + c.codes, kSearching, ""}));
  }
}

TEST_F(EntityList, FailuresAreWrappedAndLogNoResult) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string inMessage;
  };
  // The rows with an error status carry a well-formed body, so only the status can make them fail.
  // Rows with a good code before a bad one show that no partial list is returned.
  const std::vector<Case> cases = {
      {"server error", 500, R"({"result":[[]]})", "HTTP/1.1 500 Internal Server Error"},
      {"refused by the server", 401, R"({"result":[[]]})", "HTTP/1.1 401 Unauthorized"},
      {"redirect not followed", 302, R"({"result":[[]]})", "HTTP/1.1 302 Found"},
      {"not JSON", 200, "not json", "parse error"},
      {"JSON with garbage after it", 200, R"({"result":[[]]} x)", "parse error"},
      {"empty body", 200, "", "parse error"},
      {"no result", 200, R"({"results":[[{"ENT_CODIGO":1}]]})", "'result' not found"},
      {"empty result", 200, R"({"result":[]})", "out of range"},
      {"result not an array", 200, R"({"result":{"ENT_CODIGO":1}})", "cannot use at()"},
      {"top level an array", 200, R"([{"result":[[]]}])", "cannot use at()"},
      {"inner element not an array", 200, R"({"result":[{"ENT_CODIGO":1}]})",
       "O primeiro elemento de \"result\" não é uma lista."},
      {"object without the code", 200, R"({"result":[[{"ENT_CODIGO":1},{"ENT":2}]]})",
       "'ENT_CODIGO' not found"},
      {"element not an object", 200, R"({"result":[[{"ENT_CODIGO":1},3]]})", "cannot use at()"},
      {"code neither text nor number", 200, R"({"result":[[{"ENT_CODIGO":null}]]})",
       "ENT_CODIGO não é um texto nem um número: null"},
      {"empty code", 200, R"({"result":[[{"ENT_CODIGO":""}]]})", "ENT_CODIGO vazio"},
      {"blank code after a good one", 200, R"({"result":[[{"ENT_CODIGO":5},{"ENT_CODIGO":" "}]]})",
       "ENT_CODIGO vazio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view_.log.clear();
    Answer(c.status, c.body);
    EXPECT_NE(FailureOf(clock_).find(c.inMessage), std::string::npos);
    EXPECT_EQ(view_.Lines(), (std::vector<std::string>{kSearching, ""}));
  }
}

TEST_F(EntityList, TheStandInRejectsWrongCredentials) {
  struct Case {
    const char* name;
    std::string user;
    std::string salt;
    int clockOffset;
  };
  // Copied before the loop, which overwrites both settings in each case.
  const std::string salt = settings_.ACCESS_SALT;
  const std::string user = settings_.CONFIG_USER;
  // Each row changes one thing only. The hash from two seconds ahead stays invalid if the second
  // turns on the way: made at 10 for 12 and checked at 11, it is still not 11 or 10.
  const std::vector<Case> cases = {
      {"wrong salt", user, "Zz9Yy8Xx7Ww6Vv5Uu4T", 0}, {"other user", user + "X", salt, 0},
      {"two seconds behind", user, salt, -2},         {"two seconds ahead", user, salt, 2},
      {"an hour behind", user, salt, -3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view_.log.clear();
    settings_.CONFIG_USER = c.user;
    settings_.ACCESS_SALT = c.salt;
    EXPECT_EQ(FailureOf(OffsetClock(c.clockOffset)), "HTTP/1.1 401 Unauthorized");
  }
}

TEST_F(EntityList, TheStandInAcceptsTheCurrentAndThePreviousSecondOnly) {
  const std::string url = "http://" + host_ + ":" + port_ + kQueryPath;
  const std::string user = settings_.CONFIG_USER;
  // Start early in a second, so that the request is answered within that second,
  // but not in its first milliseconds: std::time, which OffsetClock reads, follows
  // the system's coarse clock and may still give the second before then.
  for (int ms = clock_.Now().millisecond; ms < 50 || ms > 300; ms = clock_.Now().millisecond) {
    // Steps of 20 ms cannot normally jump over the window, which runs from 50 to 300 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const int offset : {0, -1}) {
    const std::string hash =
        TFuncoes::GeraHashAcesso(user, OffsetClock(offset).Now(), settings_.ACCESS_SALT);
    EXPECT_EQ(HttpGet(url, {user, hash}), R"({"result":[[]]})") << offset;
  }
  // Delay can only make this hash older, so it is refused however late in the second it arrives.
  const std::string stale =
      TFuncoes::GeraHashAcesso(user, OffsetClock(-2).Now(), settings_.ACCESS_SALT);
  try {
    HttpGet(url, {user, stale});
    ADD_FAILURE() << "a hash two seconds old was accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_STREQ(e.what(), "HTTP/1.1 401 Unauthorized");
  }
}

TEST_F(EntityList, StopFlagRaisesTheCancellationWithoutRequestOrLog) {
  const int before = Queries();
  try {
    BuscarEntidades(settings_, true, view_, clock_);
    FAIL() << "no cancellation";
  } catch (const std::runtime_error& e) {
    // The whole text is compared, which also proves that a cancellation does not get the kWrapped
    // prefix; FailureOf would report that as an error.
    EXPECT_STREQ(e.what(), "Processamento cancelado pelo usuário");
  }
  EXPECT_TRUE(view_.log.empty());
  EXPECT_EQ(Queries(), before);
}

TEST_F(EntityList, MissingSaltFailsWrappedWithoutRequest) {
  const int before = Queries();
  settings_.ACCESS_SALT.clear();
  // The search line is already logged when the missing salt is noticed, but no query has gone out.
  EXPECT_EQ(FailureOf(clock_),
            "A chave de acesso ao servidor pai (ACCESS_SALT) não está configurada.");
  EXPECT_EQ(Queries(), before);
  EXPECT_EQ(view_.Lines(), (std::vector<std::string>{kSearching, ""}));
}

TEST_F(EntityList, EachRunSendsOneQuery) {
  const int before = Queries();
  Answer(200, R"({"result":[[{"ENT_CODIGO":1}]]})");
  EXPECT_EQ(Run(clock_), "1");
  // A difference of exactly one also rules out a retry or a preliminary request.
  EXPECT_EQ(Queries(), before + 1);
}

TEST_F(EntityList, ClosedPortFailsWrapped) {
  settings_.CONFIG_PORT = std::to_string(ClosedPort());
  const std::string message = FailureOf(clock_);
  // Only the presence of a cause after the prefix is checked, not its wording.
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(view_.Lines(), (std::vector<std::string>{kSearching, ""}));
}

}  // namespace

namespace {

// The stand-in's HTTPS listener presents a certificate of the test CA for its
// host name ("localhost") only, not for 127.0.0.1; the CA is not in the system's
// store.
TEST_F(EntityList, HttpsHostIsAskedOverTlsWithItsCertificateVerified) {
  const std::string tlsHost = EnvOrEmpty("PARENT_SERVER_TLS_HOST");
  const std::string tlsPort = EnvOrEmpty("PARENT_SERVER_TLS_PORT");
  const std::string caFile = EnvOrEmpty("PARENT_SERVER_CA_FILE");
  if (tlsHost.empty() || tlsPort.empty() || caFile.empty())
    GTEST_SKIP() << "PARENT_SERVER_TLS_HOST, _TLS_PORT and _CA_FILE are not set";
  struct Case {
    const char* name;
    std::string host;
    std::string caFile;
    std::string failure;  // empty: the list arrives
  };
  const std::vector<Case> cases = {
      {"certificate of CA_FILE", "https://" + tlsHost, caFile, ""},
      {"scheme in capitals", "HTTPS://" + tlsHost + "/", caFile, ""},
      {"system store only", "https://" + tlsHost, "",
       "SSL certificate problem: unable to get local issuer certificate"},
      {"certificate for another name", "https://127.0.0.1", caFile,
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"unreadable CA_FILE", "https://" + tlsHost, caFile + ".missing",
       "Não foi possível ler o arquivo " + caFile + ".missing"},
  };
  Answer(200, R"({"result":[[{"ENT_CODIGO":42}]]})");
  // Only the settings move to the TLS port. Answer and Queries go through port_, so they keep
  // talking to the plain listener, and the count read there must include queries that came over
  // TLS.
  settings_.CONFIG_PORT = tlsPort;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_.log.clear();
    settings_.CONFIG_HOST = c.host;
    settings_.CA_FILE = c.caFile;
    const int before = Queries();
    if (c.failure.empty()) {
      EXPECT_EQ(Run(clock_), "42");
      EXPECT_EQ(Queries(), before + 1);
    } else {
      EXPECT_EQ(FailureOf(clock_), c.failure);
      EXPECT_EQ(Queries(), before);  // nothing, the credentials least of all, was sent
      EXPECT_EQ(view_.Lines(), (std::vector<std::string>{kSearching, ""}));
    }
  }
}

TEST_F(EntityList, HostThatIsNotAHostFailsWrappedWithoutRequest) {
  const int before = Queries();
  // Pasted into a URL unchecked, this value would push the port and the query path behind the "?",
  // and the request would go to another path on the same host.
  settings_.CONFIG_HOST = host_ + "/outro?x=";
  EXPECT_EQ(FailureOf(clock_),
            "[CONFIG] HOST não é um nome de servidor válido: \"" + settings_.CONFIG_HOST + "\"");
  EXPECT_EQ(Queries(), before);
}

}  // namespace
