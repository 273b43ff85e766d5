/*
 * Builds a fresh P-256 certificate authority and one leaf key, self-signs the CA, signs the leaf
 * with the CA's key, and writes both as PEM files into a folder. makeCert fills the common fields,
 * addExtension attaches X.509v3 extensions in the context of a given issuer, writePem and writeKey
 * write and close the files, and spkiHash turns the leaf's public key into a base64 SHA-256 pin.
 * Every step's success is folded into one flag, and the first failure sets the error text and
 * returns without the later steps.
 */
#include "certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace sandbox {
namespace {

// One deleter with an overload per OpenSSL type, so the key, certificate and extension smart
// pointers share it.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Giving the issuer and the subject lets "hash" and "keyid" values be computed from the
    // certificates' keys.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

Cert makeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer)
{
    Cert cert(X509_new());
    // Version numbers are zero-based: 2 marks an X.509 v3 certificate, needed for the extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 16-byte serial a positive ASN.1 INTEGER.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from an hour back, tolerating clock skew, to 30 days ahead (2,592,000 seconds).
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tarnwick sandbox"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    // Without an issuer the certificate names itself as issuer, that is, it is self-signed.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

bool writePem(const std::string& path, X509* first, X509* second)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = PEM_write_X509(f, first) == 1;
    if (second)
        ok = ok && PEM_write_X509(f, second) == 1;
    // The file is closed even after a failed write; both must succeed.
    return std::fclose(f) == 0 && ok;
}

bool writeKey(const std::string& path, EVP_PKEY* key)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // The key is written without a cipher, so it reads back with no passphrase.
    const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

std::string spkiHash(X509* cert)
{
    unsigned char* der = nullptr;
    // i2d allocates der, freed after hashing; a failed encoding yields an empty string.
    const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    if (len <= 0)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    EVP_Digest(der, static_cast<size_t>(len), digest, &digestLen, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    // Sized for the largest digest: 4*((64+2)/3)+1 = 89 bytes; a 32-byte SHA-256 encodes to 44
    // characters.
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(digestLen));
    return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
}

}  // namespace

Certificates makeCertificates(const std::string& dir, const std::vector<std::string>& names)
{
    Certificates out;
    Key caKey(EVP_EC_gen("P-256"));
    Key leafKey(EVP_EC_gen("P-256"));
    if (!caKey || !leafKey) {
        out.error = "key generation failed";
        return out;
    }

    Cert ca = makeCert(caKey.get(), "Tarnwick sandbox CA", nullptr);
    // The CA's subject key identifier must exist before the leaf's "keyid" authority key
    // identifier, which is read from it.
    bool ok = addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") &&
              addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
              addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
              X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0;

    std::string san;
    for (const auto& n : names)
        san += (san.empty() ? "DNS:" : ",DNS:") + n;
    san += ",IP:127.0.0.1";
    // The leaf's common name is the first host name, or "localhost" when none is given.
    Cert leaf = makeCert(leafKey.get(), names.empty() ? "localhost" : names.front(), ca.get());
    ok = ok && addExtension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature") &&
         addExtension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
         addExtension(leaf.get(), ca.get(), NID_subject_alt_name, san) &&
         addExtension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid") &&
         X509_sign(leaf.get(), caKey.get(), EVP_sha256()) > 0;
    if (!ok) {
        out.error = "certificate signing failed";
        return out;
    }

    out.caPath = dir + "/ca.pem";
    out.certPath = dir + "/leaf.pem";
    out.keyPath = dir + "/leaf.key";
    // The leaf file carries the CA after the leaf, so a server reading it presents the whole
    // chain.
    if (!writePem(out.caPath, ca.get(), nullptr) || !writePem(out.certPath, leaf.get(), ca.get()) ||
        !writeKey(out.keyPath, leafKey.get())) {
        out.error = "cannot write the certificates into " + dir;
        return out;
    }
    // The pin is computed only once every file has been written.
    out.spkiSha256 = spkiHash(leaf.get());
    return out;
}

}  // namespace sandbox
