#pragma once

#include "service/Endpoints.h"
#include "service/HttpClient.h"
#include "service/Wrappings.h"

#include <filesystem>
#include <string>

namespace torvela {

// The whole catalogue of calls to the Torvela web service, each with its method, path and
// wrapping. No other code builds a service address. Enveloped answers come back decoded; sealed
// files and Fernet tokens come back as the raw body for the caller to unseal with its key.
class ServiceClient {
public:
    ServiceClient(HttpClient http, Endpoints endpoints);

    const HttpClient& http() const { return m_http; }
    const Endpoints& endpoints() const { return m_endpoints; }

    // link_base + assets/functions/users.php: object of account records.
    Result<Json> users() const;
    // link_base + assets/functions/anuncios.php: array of announcements.
    Result<Json> announcements() const;
    // link_base + assets/functions/get_tokens.php: array of group token records.
    Result<Json> tokens() const;
    // link_base + admin/data/properties_{group}.json: the sealed inventory of one group.
    Result<std::string> propertiesFile(long long group) const;
    // Its address, for a download that streams it.
    Result<std::string> propertiesFileUrl(long long group) const;
    // link_base + admin/data/phrase_caracteristicas.env: the catalogue's passphrase, byte for byte.
    Result<std::string> featurePassphrase() const;
    // link_base + admin/data/caracteristicas.json: the sealed feature catalogue.
    Result<std::string> featureCatalogueFile() const;
    // link_base + division_politica_colombia.json: plain JSON, not enveloped.
    Result<Json> departments() const;
    // link_base + get_agentes.php
    Result<Json> agents() const;
    // link_base + all_grupos.php
    Result<Json> groups() const;
    // The group's link_json: a Fernet token (raw body).
    Result<std::string> groupInventoryToken(const std::string& linkJson) const;
    // link_base + assets/functions/actualiza_usuario.php (POST): status 200 is success.
    Result<void> updateProfile(const HttpClient::Params& params) const;
    // link_base + assets/functions/inserta_agente.php (POST): "error" or the new account's id.
    Result<std::string> registerAgent(const HttpClient::Params& params) const;

    // Addresses that are fetched or opened elsewhere.
    Result<std::string> photoUrl(const std::string& relativePath) const; // link_images + path
    Result<std::string> pictureUrl(const std::string& imageUser) const;  // link_upload + name
    Result<std::string> passwordRecoveryUrl() const;                     // link_base + admin/auth-password.php

private:
    Result<std::string> address(std::string_view key, std::string_view relative) const;
    Result<std::string> getBody(const std::string& url) const;
    Result<Json> getEnvelope(std::string_view relative) const;
    Result<std::string> getRaw(std::string_view relative) const;

    HttpClient m_http;
    Endpoints m_endpoints;
};

} // namespace torvela
