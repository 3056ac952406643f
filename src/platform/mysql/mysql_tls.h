#pragma once
// How the catalogue connection decides on TLS and on the server's certificate.

#include <mysql.h>

#include "platform/mysql/mysql_session.h"

/// The server name the first-use file keeps the catalogue's certificate under:
/// "mysql://HOST:PORT" (an IPv6 address in brackets).
std::string CatalogueServerName(const std::string& host, unsigned int port);

/// Sets the TLS options of `mysql`, before it connects to `params.host`:`port`,
/// as `params.tls` asks (see MySqlTlsMode). May probe the server, read and write
/// `params.knownServersFile` and call `params.warning` once. Throws MySqlError with
/// the user's text when the connection must not be made.
void SetUpCatalogueTls(MYSQL* mysql, const MySqlParams& params, unsigned int port);

/// TLS 1.2 or later, never plain, and a certificate that chains to the system's
/// roots or to the PEM file `caFile` (when not empty) and names the host.
void VerifyMySqlCertificateByRoots(MYSQL* mysql, const std::string& caFile);

/// TLS 1.2 or later, never plain, and only the certificate whose SHA-1
/// fingerprint ("AB:CD:...") is `sha1`: the digest Connector/C compares.
void PinMySqlCertificate(MYSQL* mysql, const std::string& sha1);
