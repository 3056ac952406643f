#include "platform/mysql/mysql_tls.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/mysql/mysql_tls_probe.h"
#include "platform/os/known_servers.h"

namespace {

constexpr std::chrono::seconds kProbeTimeout{30};
constexpr unsigned int kDefaultPort = 3306;

void SetOption(MYSQL* mysql, mysql_option option, const void* value) {
  if (mysql_optionsv(mysql, option, value) != 0) {
    throw MySqlError("O cliente MySQL recusou uma opção de TLS: " +
                     std::string(mysql_error(mysql)));
  }
}

// TLS from the first byte after the greeting, never plain; TLS 1.2 at least.
void RequireTls(MYSQL* mysql) {
  const my_bool yes = 1;
  SetOption(mysql, MYSQL_OPT_SSL_ENFORCE, &yes);
  SetOption(mysql, MARIADB_OPT_TLS_VERSION, "TLSv1.2,TLSv1.3");
}

// The first-use file's errors are the connection's.
template <typename Action>
auto WithKnownServers(Action action) {
  try {
    return action();
  } catch (const MySqlError&) {
    throw;
  } catch (const std::exception& e) {
    throw MySqlError(e.what());
  }
}

void CheckReadable(const std::string& caFile) {
  if (caFile.empty()) return;
  std::ifstream in(std::filesystem::path(caFile), std::ios::binary);
  if (!in) throw MySqlError("Não foi possível ler o arquivo " + caFile);
}

}  // namespace

void VerifyMySqlCertificateByRoots(MYSQL* mysql, const std::string& caFile) {
  RequireTls(mysql);
  if (!caFile.empty()) SetOption(mysql, MYSQL_OPT_SSL_CA, caFile.c_str());
  const std::string dir = SystemCaDirectory();
  SetOption(mysql, MYSQL_OPT_SSL_CAPATH, dir.c_str());
  const my_bool yes = 1;
  SetOption(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
}

// The caller matched the certificate's SHA-256 fingerprint first.
void PinMySqlCertificate(MYSQL* mysql, const std::string& sha1) {
  RequireTls(mysql);
  const my_bool no = 0;
  SetOption(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
  SetOption(mysql, MARIADB_OPT_TLS_PEER_FP, sha1.c_str());
}

std::string CatalogueServerName(const std::string& host, unsigned int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return "mysql://" + (ipv6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port == 0 ? kDefaultPort : port);
}

void SetUpCatalogueTls(MYSQL* mysql, const MySqlParams& params, unsigned int port) {
  // Without a host the client uses the local socket, which never leaves the machine.
  if (params.tls == MySqlTlsMode::kOff || params.host.empty()) return;
  const std::string& host = params.host;
  CheckReadable(params.caFile);
  // The probe as a whole, however the server drips its bytes, waits no longer
  // than the connection's own limit and than the run's silence limit.
  const auto timeout = std::min<std::chrono::milliseconds>(kProbeTimeout, params.silenceLimit);
  std::string whyNot;
  const auto probe =
      ProbeMySqlTls(host, port == 0 ? kDefaultPort : port, params.caFile, timeout, &whyNot);
  const std::string server = CatalogueServerName(host, port);
  const std::filesystem::path& file = params.knownServersFile;
  if (!probe) {
    // A certificate accepted before can only be compared once read: without it the
    // connection would fail on the certificate, which says nothing of why.
    if (params.tls == MySqlTlsMode::kAuto && !file.empty() &&
        WithKnownServers([&] { return KnownServers(file).KeyOf(server); })) {
      throw MySqlError("O certificado do servidor MySQL " + host + " (" + server +
                       ") não pôde ser lido para compará-lo ao aceito antes: " + whyNot);
    }
    // Not reached, or not understood: the connection itself tells why, and it
    // can only go on over TLS with a verified certificate.
    VerifyMySqlCertificateByRoots(mysql, params.caFile);
    return;
  }
  if (!probe->offersTls) {
    if (params.tls == MySqlTlsMode::kRequired) {
      throw MySqlError("O servidor MySQL " + host +
                       " não oferece TLS ([MYSQL_BACKUP] TLS=Required)");
    }
    // A server whose certificate was accepted before offered TLS then: a plain
    // greeting now may be someone between this machine and the server.
    if (!file.empty() && WithKnownServers([&] { return KnownServers(file).KeyOf(server); })) {
      throw MySqlError("O servidor MySQL " + host + " deixou de oferecer TLS: apague a linha de " +
                       server + " em " + file.string() + " para aceitar a conexão sem TLS");
    }
    return;  // plain, as the server offers
  }
  if (probe->verified) {
    VerifyMySqlCertificateByRoots(mysql, params.caFile);
    return;
  }
  if (params.tls == MySqlTlsMode::kRequired || file.empty()) {
    throw MySqlError("O certificado do servidor MySQL " + host + " não pôde ser verificado (" +
                     probe->verifyError + "); impressão digital SHA-256 " + probe->sha256);
  }
  KnownServers known(file);
  if (const auto remembered = WithKnownServers([&] { return known.KeyOf(server); })) {
    if (*remembered != probe->sha256) {
      throw MySqlError("O certificado do servidor MySQL " + host + " mudou (" + probe->sha256 +
                       " em vez de " + *remembered + "): apague a linha de " + server + " em " +
                       file.string() + " para aceitar o novo");
    }
  } else {
    WithKnownServers([&] {
      known.Remember(server, probe->sha256);
      return true;
    });
    if (params.warning) {
      params.warning("{warning} Certificado do servidor MySQL " + host +
                     " aceito na primeira conexão: " + probe->sha256);
    }
  }
  PinMySqlCertificate(mysql, probe->sha1);
}
