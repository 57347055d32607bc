#pragma once

#include "standin/DataFolder.h"
#include "standin/FacebookSession.h"
#include "standin/Faults.h"
#include "standin/MarketplaceState.h"

#include <httplib.h>

#include <mutex>

namespace torvela::standin {

// Stand-in pages of the mobile social site that the publishing run walks: login, the signed-in page
// with the main menu, Marketplace with its section buttons, the selling page and the sell form with
// its category and location dialogs. Every address and element the run looks for is where it
// looks. A published ad is appended as one JSON line to received/marketplace.jsonl, its photos kept
// under received/marketplace/.
//
// Elements that the fb_ switches name: menu, marketplace, venta, sell, title, price, category_field,
// category, location_field, location_input, suggestion, description, photo_input, publish. Second
// forms exist for sell ("Crear publicación"), category ("Inmuebles") and suggestion (the typeahead
// list). The pages home, marketplace, selling, create and published can be sent to a security check
// (fb_checkpoint).
//
// The agent's Marketplace (MarketplaceState): the selling page lists every ad not deleted, each row
// with its link to /marketplace/item/<id>/, its price, its state and a "Más opciones para <título>"
// menu (Renovar, disabled until the ad is 7 days old by the stand-in's clock; Marcar como vendido;
// Eliminar publicación, which asks "¿Lo vendiste?" first). The ad's page links to its edit page
// (price and "Actualizar"). Elements the switches name there: ad_menu, renew, mark_sold, delete,
// delete_confirm, edit_price, update; `action_answer` late answers an action `delay_ms` after the
// site applied it. POST /__marketplace?advance_days=N moves the clock; ?id=N&state=S sets a state.
class MobilePages {
public:
    MobilePages(DataLayout layout, FaultSwitches& faults);
    void install(httplib::Server& server);

private:
    // The element's HTML as the switches want it: as it is, absent, or added later by the page.
    std::string element(std::string_view name, const std::string& html);
    std::string page(const std::string& title, const std::string& content, const std::string& script = {});
    std::string signedInPage(const std::string& title, const std::string& content, const std::string& script = {});
    std::string dialogSettings();
    // fb_checkpoint: sends the request for page `name` to the security check; true when it did.
    bool checkpoint(std::string_view name, const httplib::Request& req, httplib::Response& res);
    void publish(const httplib::Request& req, httplib::Response& res);
    // Appends the ad of a publish request to the received file; its id, or -1 when it could not be kept.
    long long keep(const httplib::Request& req);

    std::string sellingList();
    // The ad the address names while it is not deleted; otherwise a 404 page is answered.
    std::optional<MarketplaceState::Ad> liveAd(const httplib::Request& req, httplib::Response& res);
    void itemPage(const httplib::Request& req, httplib::Response& res);
    void editPage(const httplib::Request& req, httplib::Response& res);
    void action(const httplib::Request& req, httplib::Response& res, std::string_view what);
    void marketplaceControl(const httplib::Request& req, httplib::Response& res);

    DataLayout m_layout;
    FaultSwitches& m_faults;
    MarketplaceState m_marketplace;
    FacebookSessions m_sessions; // who pressed "Iniciar sesión", kept by the browser's cookie
    std::mutex m_mutex; // the received file
    long long m_nextId = 1;
};

} // namespace torvela::standin
