/*
 * Builds the parameters of a catalogue session out of the loaded settings. The TLS word is trimmed
 * and lowercased before it is compared, while the address and account fields pass through
 * unchecked.
 */
#include "sync/catalogue_params.h"

#include <cctype>
#include <utility>

#include "common/text_encoding.h"
#include "sync/silence_limit.h"

namespace {

std::string Lower(std::string_view text) {
  std::string lower;
  // std::tolower accepts only EOF and unsigned char values, so a byte above 127 must not reach it
  // as a negative char.
  for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

MySqlTlsMode CatalogueTlsMode(const std::string& setting) {
  const std::string mode = Lower(text::TrimBlanks(setting));
  if (mode == "off") return MySqlTlsMode::kOff;
  if (mode == "required") return MySqlTlsMode::kRequired;
  // A misspelling such as "Require" ends here too, without an error or a warning.
  return MySqlTlsMode::kAuto;
}

MySqlParams CatalogueParams(const TVariaveis& settings,
                            std::function<void(const std::string& line)> warning) {
  MySqlParams params;
  params.host = settings.MYSQL_HOST;
  params.user = settings.MYSQL_USER;
  params.password = settings.MYSQL_PASS;
  params.port = settings.MYSQL_PORT;
  params.database = settings.MYSQL_DB;
  params.silenceLimit = SilenceLimit(settings.SILENCE_MINUTES);
  params.tls = CatalogueTlsMode(settings.MYSQL_TLS);
  params.caFile = settings.CA_FILE;
  params.knownServersFile = settings.ConfigPath().parent_path() / "known_servers";
  params.warning = std::move(warning);
  return params;
}
