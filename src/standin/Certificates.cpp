/*
 * Creates a certificate authority and a server certificate for the local machine, keeps them as
 * PEM files, and computes a pin from a certificate's public key. ensureCertificates() reuses a
 * full set of files or makes a new one, going through newKey(), makeCert() and writePem(). The
 * authority's private key is never written, so a later run cannot sign another server certificate
 * with it; that is why the three files are renewed together. publicKeyPin() works separately on a
 * certificate file that already exists.
 */
#include "standin/Certificates.h"

#include "util/Base64.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace torvela::standin {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Holds null when generation fails, which the caller must check before using the key.
KeyPtr newKey() { return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context gives the extension code both certificates: "hash" reads the subject's public
    // key and "keyid" reads the issuer's key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext() stores a copy, so the extension is freed here whether or not adding worked.
    // The -1 appends it at the end.
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Builds and signs a certificate for key. A null issuerCert makes it self-signed: its own subject
// becomes the issuer, so the subject must be filled in first. The public key must also be set
// before the extensions, since the key identifier is hashed from it.
CertPtr makeCert(EVP_PKEY* key, const char* commonName, X509* issuerCert, EVP_PKEY* issuerKey, bool isCa) {
    CertPtr cert(X509_new(), &X509_free);
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial a positive number that fits in 16 bytes of DER; a
    // first byte of 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour in the past lets a clock that runs slightly behind accept the certificate.
    // The end is 825 days from now, or 71,280,000 seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 825);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Torvela stand-in"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* issuer = issuerCert ? issuerCert : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    if (isCa) {
        addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// Writes the certificate if one is given, otherwise the private key, unencrypted. fclose() is
// evaluated first so that the file is closed even after a failed write, and an error while
// flushing counts as failure.
bool writePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

} // namespace

Result<CertificateFiles> ensureCertificates(const std::filesystem::path& dir) {
    CertificateFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    std::error_code ec;
    if (std::filesystem::exists(files.caCert, ec) && std::filesystem::exists(files.serverCert, ec) &&
        std::filesystem::exists(files.serverKey, ec))
        return files;
    // The error code is not examined here; if the folder is missing, opening the first file fails
    // below and is reported.
    std::filesystem::create_directories(dir, ec);
    KeyPtr caKey = newKey();
    KeyPtr serverKey = newKey();
    if (!caKey || !serverKey)
        return makeError("tls", "No se pudieron generar las claves del certificado");
    // The authority comes first, because its name, key identifier and key go into the server
    // certificate.
    CertPtr ca = makeCert(caKey.get(), "Torvela stand-in CA", nullptr, nullptr, true);
    CertPtr server = makeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false);
    if (!writePem(files.caCert, ca.get(), nullptr) || !writePem(files.serverCert, server.get(), nullptr) ||
        !writePem(files.serverKey, nullptr, serverKey.get()))
        return makeError("tls", "No se pudieron escribir los certificados en " + dir.string());
    std::filesystem::permissions(files.serverKey, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ec);
    return files;
}

// The pin is the Base64 of the SHA-256 of the public key in DER form: 32 bytes become 44
// characters. It depends on the key alone, so a renewed certificate with the same key keeps its
// pin.
Result<std::string> publicKeyPin(const std::filesystem::path& certFile) {
    std::FILE* f = std::fopen(certFile.c_str(), "rb");
    if (!f)
        return makeError("certificate", "No se pudo leer " + certFile.string());
    CertPtr cert(PEM_read_X509(f, nullptr, nullptr, nullptr), &X509_free);
    std::fclose(f);
    if (!cert)
        return makeError("certificate", "Certificado no válido: " + certFile.string());
    // With a null pointer, i2d_PUBKEY() allocates the buffer itself, and it must be released with
    // OPENSSL_free() once hashed. The key from X509_get0_pubkey() still belongs to the certificate
    // and is not freed.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(X509_get0_pubkey(cert.get()), &der);
    if (length <= 0)
        return makeError("certificate", "No se pudo leer la clave pública de " + certFile.string());
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<size_t>(length), digest);
    OPENSSL_free(der);
    return base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

} // namespace torvela::standin
