#pragma once
// Certificates for the sandbox: a throw-away CA and one leaf for every
// sandbox host name, made fresh at each start.
#include <string>
#include <vector>

namespace sandbox {

struct Certificates {
    std::string caPath;      // CA certificate, PEM (a CA bundle for curl)
    std::string certPath;    // leaf certificate followed by the CA, PEM
    std::string keyPath;     // leaf private key, PEM
    std::string spkiSha256;  // base64 of SHA-256 over the leaf's SubjectPublicKeyInfo
    std::string error;       // empty on success
};

// Writes ca.pem, leaf.pem and leaf.key into dir; names go into the leaf's
// subjectAltName (wildcards like "*.1688.com.localhost" allowed).
Certificates makeCertificates(const std::string& dir, const std::vector<std::string>& names);

}  // namespace sandbox
