#pragma once
// The catalogue connection's parameters as the settings give them, the same for
// the start-up, the runs and the status check.

#include <functional>
#include <string>

#include "platform/mysql/mysql_session.h"
#include "settings/variaveis.h"

/// [MYSQL_BACKUP] TLS: "Off", "Auto" or "Required", letter case and blanks around
/// it ignored; any other text reads as Auto.
MySqlTlsMode CatalogueTlsMode(const std::string& setting);

/// The connection to [MYSQL_BACKUP]'s server: its address and account, the
/// silence limit, TLS as [MYSQL_BACKUP] TLS says with [CONFIG] CA_FILE trusted,
/// certificates trusted on first use kept in "known_servers" of the home folder,
/// and `warning` to receive the "{warning}" line of such a first use.
MySqlParams CatalogueParams(const TVariaveis& settings,
                            std::function<void(const std::string& line)> warning);
