#pragma once

#include "util/Result.h"

#include <filesystem>

namespace torvela::standin {

struct CertificateFiles {
    std::filesystem::path caCert;     // the CA that clients add through `ca_bundle`
    std::filesystem::path serverCert; // for 127.0.0.1 and localhost, signed by the CA
    std::filesystem::path serverKey;
};

// Creates, in `dir`, a private CA and a loopback server certificate signed by it, unless the three
// files are already there. The CA's own key is not kept: nothing else is ever signed with it.
Result<CertificateFiles> ensureCertificates(const std::filesystem::path& dir);

// The base64 SHA-256 of a certificate's public key (its SubjectPublicKeyInfo), the form in which
// Chrome's --ignore-certificate-errors-spki-list trusts exactly that key and no other.
Result<std::string> publicKeyPin(const std::filesystem::path& certFile);

} // namespace torvela::standin
