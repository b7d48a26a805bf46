// The OpenSSL client settings, host-name check and error words shared by the
// drivers that speak TLS themselves (SQL Server, Redis).
#include "db/tls_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace ostrel_lib::db {

namespace {

bool is_ip_address(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

// The caller owns the result and frees it with SSL_CTX_free.
SSL_CTX* new_tls_client_context(bool verify_peer) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (verify_peer) {
        SSL_CTX_set_default_verify_paths(context);
        // A null callback leaves OpenSSL's own verdict in force, so a bad chain aborts the
        // handshake.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    }
    return context;
}

// Must run before the handshake, since both the SNI name and the expected identity are used during
// it.
bool set_tls_server_name(SSL* ssl, const std::string& host, bool verify_peer) {
    const bool address = is_ip_address(host);
    if (!address) SSL_set_tlsext_host_name(ssl, host.c_str());
    if (!verify_peer) return true;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return (address ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                    : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0)) == 1;
}

std::string take_tls_errors() {
    std::string text;
    // Popping until the code is 0 takes the oldest error first; the queue belongs to the calling
    // thread.
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text;
}

std::string tls_verify_failure(const SSL* ssl) {
    const long verify = SSL_get_verify_result(ssl);
    return verify == X509_V_OK ? std::string() : X509_verify_cert_error_string(verify);
}

}  // namespace ostrel_lib::db
