#pragma once
// The client side of TLS that the drivers speaking OpenSSL themselves share:
// how a context checks the server, how the server's name is checked and how
// a failure is put into words. Each driver keeps its own transport.
#include <openssl/ssl.h>

#include <string>

namespace ostrel_lib::db {

// A new context for client connections, TLS 1.2 or later. Verifying, the
// server's chain must lead to a CA of the default verify paths (read now, so
// SSL_CERT_FILE and SSL_CERT_DIR as they are at this moment). Null when
// OpenSSL cannot make one; the error queue says why.
SSL_CTX* new_tls_client_context(bool verify_peer);

// Names the server for SNI (a name only) and, verifying, for the certificate
// check: an address against the certificate's address entries, a name
// against its DNS names with whole-label wildcards only. False when the
// name cannot be given to the check.
bool set_tls_server_name(SSL* ssl, const std::string& host, bool verify_peer);

// OpenSSL's queued errors joined by "; ", the queue left empty; empty when
// none were queued.
std::string take_tls_errors();

// Why the server's certificate was refused; empty when it was not.
std::string tls_verify_failure(const SSL* ssl);

}  // namespace ostrel_lib::db
