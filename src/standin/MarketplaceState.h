#pragma once

#include "standin/DataFolder.h"
#include "util/Json.h"
#include "util/Result.h"

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvela::standin {

// What the stand-in's Marketplace holds: every ad published to it, its title, price and state, and
// the actions it received. Kept whole in received/marketplace_estado.json after every change, so
// tests read it as the site's truth:
//   {"reloj_dias": N, "anuncios": [{"id", "titulo", "precio", "estado", "publicado", "renovado",
//    "renovaciones"}], "acciones": [{"id", "accion", "precio"?}]}
// `estado` is "activa", "en_revision", "vendida" or "eliminada"; times are seconds since the epoch
// by the stand-in's clock, which runs `reloj_dias` days ahead of the real one.
class MarketplaceState {
public:
    struct Ad {
        long long id = 0;
        std::string title;
        std::string price;
        std::string state = "activa";
        std::time_t published = 0;
        std::time_t renewed = 0;
        int renewals = 0;
    };
    // An ad can be renewed once it is this old (since it was published or last renewed).
    static constexpr int kRenewAfterDays = 7;

    explicit MarketplaceState(DataLayout layout);

    // The stand-in's clock: now, moved by the control switch.
    std::time_t now() const;
    void advanceDays(int days);

    void add(long long id, std::string title, std::string price);
    std::vector<Ad> ads() const;
    std::optional<Ad> ad(long long id) const;
    bool renewable(const Ad& ad) const;
    // Days left until the ad can be renewed (0 when it can).
    int daysUntilRenewal(const Ad& ad) const;

    // The site's actions; each is noted in "acciones" whether it changed anything or not. Errors: the
    // ad is not there (gone), or renew before its time.
    Result<void> renew(long long id);
    Result<void> markSold(long long id);
    Result<void> remove(long long id);
    Result<void> setPrice(long long id, std::string price);
    // The control switch: an ad's state as the site decides it (in review, active again…).
    Result<void> setState(long long id, std::string state);

private:
    Ad* find(long long id);
    void note(long long id, std::string_view action, std::string_view price = {});
    void save() const;

    DataLayout m_layout;
    mutable std::mutex m_mutex;
    int m_clockDays = 0;
    std::vector<Ad> m_ads;
    Json m_actions = Json::array();
};

} // namespace torvela::standin
