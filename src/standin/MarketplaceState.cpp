#include "standin/MarketplaceState.h"

#include "util/AtomicFile.h"

#include <fstream>
#include <iostream>
#include <iterator>

namespace torvela::standin {
namespace {

constexpr std::time_t kDay = 24 * 60 * 60;

} // namespace

// Parses without exceptions: a missing, empty or malformed file yields a value that is not an
// object, and the state starts empty with the clock at zero. Keys absent from a valid file fall
// back to defaults.
MarketplaceState::MarketplaceState(DataLayout layout) : m_layout(std::move(layout)) {
    std::ifstream in(m_layout.marketplaceState());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Json doc = Json::parse(text, nullptr, false);
    if (!doc.is_object())
        return;
    m_clockDays = doc.value("reloj_dias", 0);
    for (const auto& a : doc.value("anuncios", Json::array())) {
        Ad ad;
        ad.id = a.value("id", 0LL);
        ad.title = a.value("titulo", std::string());
        ad.price = a.value("precio", std::string());
        ad.state = a.value("estado", std::string("activa"));
        ad.published = a.value("publicado", std::time_t{0});
        ad.renewed = a.value("renovado", std::time_t{0});
        ad.renewals = a.value("renovaciones", 0);
        m_ads.push_back(std::move(ad));
    }
    m_actions = doc.value("acciones", Json::array());
}

// Takes no lock, because add and renew call it with m_mutex already held and a std::mutex cannot
// be locked twice by one thread.
std::time_t MarketplaceState::now() const {
    return std::time(nullptr) + static_cast<std::time_t>(m_clockDays) * kDay;
}

void MarketplaceState::advanceDays(int days) {
    std::lock_guard lock(m_mutex);
    m_clockDays += days;
    save();
}

void MarketplaceState::add(long long id, std::string title, std::string price) {
    std::lock_guard lock(m_mutex);
    Ad ad;
    ad.id = id;
    ad.title = std::move(title);
    ad.price = std::move(price);
    ad.published = now();
    ad.renewed = ad.published;
    m_ads.push_back(std::move(ad));
    save();
}

std::vector<MarketplaceState::Ad> MarketplaceState::ads() const {
    std::lock_guard lock(m_mutex);
    return m_ads;
}

std::optional<MarketplaceState::Ad> MarketplaceState::ad(long long id) const {
    std::lock_guard lock(m_mutex);
    for (const auto& a : m_ads)
        if (a.id == id)
            return a;
    return std::nullopt;
}

int MarketplaceState::daysUntilRenewal(const Ad& ad) const {
    const std::time_t due = ad.renewed + kRenewAfterDays * kDay;
    const std::time_t t = now();
    // Rounds up, so a part of a day counts as a whole one and 0 appears only once the ad is due.
    // With 5 days and 1 second left the result is 6; with 1 second left it is 1.
    return t >= due ? 0 : static_cast<int>((due - t + kDay - 1) / kDay);
}

bool MarketplaceState::renewable(const Ad& ad) const {
    return ad.state == "activa" && daysUntilRenewal(ad) == 0;
}

// Deleted ads stay in m_ads but are invisible here, so no action reaches them. The pointer goes
// stale when m_ads grows, so use it only under the lock that covered the call.
MarketplaceState::Ad* MarketplaceState::find(long long id) {
    for (auto& a : m_ads)
        if (a.id == id && a.state != "eliminada")
            return &a;
    return nullptr;
}

Result<void> MarketplaceState::renew(long long id) {
    std::lock_guard lock(m_mutex);
    note(id, "renovar");
    Ad* ad = find(id);
    if (!ad)
        return makeError("gone", "La publicación ya no está disponible");
    // The request was noted before this check, so the save here records an early attempt although
    // the ad is unchanged.
    if (ad->state != "activa" || daysUntilRenewal(*ad) > 0) {
        save();
        return makeError("early", "Todavía no puedes renovar esta publicación");
    }
    ad->renewed = now();
    ++ad->renewals;
    save();
    return {};
}

Result<void> MarketplaceState::markSold(long long id) {
    std::lock_guard lock(m_mutex);
    note(id, "vendido");
    Ad* ad = find(id);
    if (!ad) {
        save();
        return makeError("gone", "La publicación ya no está disponible");
    }
    ad->state = "vendida";
    save();
    return {};
}

Result<void> MarketplaceState::remove(long long id) {
    std::lock_guard lock(m_mutex);
    note(id, "eliminar");
    Ad* ad = find(id);
    if (!ad) {
        save();
        return makeError("gone", "La publicación ya no está disponible");
    }
    ad->state = "eliminada";
    save();
    return {};
}

Result<void> MarketplaceState::setPrice(long long id, std::string price) {
    std::lock_guard lock(m_mutex);
    // Must come before the move below, which empties the string that this view points to.
    note(id, "precio", price);
    Ad* ad = find(id);
    if (!ad) {
        save();
        return makeError("gone", "La publicación ya no está disponible");
    }
    ad->price = std::move(price);
    save();
    return {};
}

// A control change, not an action of the site, so nothing is noted. Because find skips deleted
// ads, "eliminada" is final even here.
Result<void> MarketplaceState::setState(long long id, std::string state) {
    std::lock_guard lock(m_mutex);
    if (state != "activa" && state != "en_revision" && state != "vendida" && state != "eliminada")
        return makeError("state", "Estado desconocido: " + state);
    Ad* ad = find(id);
    if (!ad)
        return makeError("gone", "No existe la publicación " + std::to_string(id));
    ad->state = std::move(state);
    save();
    return {};
}

void MarketplaceState::note(long long id, std::string_view action, std::string_view price) {
    Json entry = {{"id", id}, {"accion", action}};
    // An empty price leaves the key out, which is also how the actions without a price are
    // written.
    if (!price.empty())
        entry["precio"] = price;
    m_actions.push_back(std::move(entry));
}

// Writes everything each time. A failed write is only printed: the change stays in memory and goes
// out with the next save that succeeds.
void MarketplaceState::save() const {
    Json doc = Json::object();
    doc["reloj_dias"] = m_clockDays;
    Json ads = Json::array();
    for (const auto& a : m_ads)
        ads.push_back({{"id", a.id},
                       {"titulo", a.title},
                       {"precio", a.price},
                       {"estado", a.state},
                       {"publicado", a.published},
                       {"renovado", a.renewed},
                       {"renovaciones", a.renewals}});
    doc["anuncios"] = std::move(ads);
    doc["acciones"] = m_actions;
    if (auto written = writeFileAtomically(m_layout.marketplaceState(), doc.dump(1)); !written)
        std::cerr << written.error().message << "\n";
}

} // namespace torvela::standin
