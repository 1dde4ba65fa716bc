// The customer display: the till pushes its cart to a named channel held in memory, the public
// display page polls the channel for anything newer than what it shows, plus the page itself and
// the shop's screen logo.
#include <algorithm>
#include <memory>

#include "access/access.h"
#include "frame/input.h"
#include "frame/crypto.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "pos/internal.h"

namespace qb::pos {

int64_t DisplayChannels::push(const std::string& channel, std::string state, Clock::time_point now) {
  auto text = std::make_shared<const std::string>(std::move(state));
  std::lock_guard lock(mutex_);
  // A sweep at most once a minute keeps a busy till's pushes cheap.
  if (!last_sweep_ || now - *last_sweep_ >= std::chrono::minutes(1)) {
    last_sweep_ = now;
    for (auto it = held_.begin(); it != held_.end();) {
      if (now - it->second.pushed_at >= kIdleLimit) {
        dropped_top_ = std::max(dropped_top_, it->second.entry.v);
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
  }
  auto [it, added] = held_.try_emplace(channel);
  Held& h = it->second;
  h.entry.v = added ? dropped_top_ + 1 : h.entry.v + 1;
  h.entry.state = std::move(text);
  h.pushed_at = now;
  return h.entry.v;
}

DisplayChannels::Entry DisplayChannels::get(const std::string& channel) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(channel);
  return it == held_.end() ? Entry{} : it->second.entry;
}

std::size_t DisplayChannels::size() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

namespace {

// A cart is a few kilobytes; the cap keeps one channel from holding the whole page body limit
// for the life of the process.
constexpr std::size_t kMaxStateBytes = 256 * 1024;

std::string channel_signature(const Config& cfg, std::string_view slug) {
  return to_hex(hmac_sha256(cfg.session_secret, slug)).substr(0, 16);
}

// The key a public request reads: the channel itself on a desktop installation; in the cloud the
// verified channel in its canonical spelling, or none.
std::optional<std::string> channel_key(const Config& cfg, const std::string& channel) {
  if (!cfg.cloud) return channel;
  auto slug = verify_channel(cfg, channel);
  if (!slug) return std::nullopt;
  return *slug + "." + channel_signature(cfg, *slug);
}

// The company a display belongs to: the single database on a desktop installation, the company
// its channel names in the cloud. None when the channel does not verify.
std::optional<Db> display_company(Context& ctx, const std::string& channel) {
  const Config& cfg = ctx.config();
  if (cfg.cloud) {
    auto slug = verify_channel(cfg, channel);
    if (!slug || !bind_company(cfg, ctx.db, *slug)) return std::nullopt;
  }
  return ctx.connect();
}

std::string channel_param(const Context& ctx) {
  auto ch = ctx.query("ch");
  return ch ? *ch : std::string("shop");
}

Response json_text(std::string body) {
  Response r;
  r.content_type = "application/json";
  r.body = std::move(body);
  r.headers.emplace("Cache-Control", "no-store");
  return r;
}

void install(Router& r, std::shared_ptr<DisplayChannels> channels) {
  r.post(
      "/pos/display/push",
      [channels](Context& ctx) {
        if (ctx.req.body.size() > kMaxStateBytes) throw HttpError(413, "Display state too large");
        const json& state = ctx.body_json();
        const int64_t v = channels->push(session_channel(ctx), state.dump(-1, ' ', false, json::error_handler_t::replace));
        return Response::json_body({{"ok", true}, {"v", v}});
      },
      {role(OPERATIONS)});

  r.get("/pos/display/state", [channels](Context& ctx) {
    const int64_t have = Input::query(ctx).whole("v", 0);
    DisplayChannels::Entry e;
    if (auto key = channel_key(ctx.config(), channel_param(ctx))) e = channels->get(*key);
    const bool newer = e.state && e.v > have;
    return json_text("{\"v\":" + std::to_string(e.v) + ",\"state\":" + (newer ? *e.state : std::string("null")) + "}");
  });

  r.get("/display", [](Context& ctx) {
    const std::string channel = channel_param(ctx);
    std::string shop_name = "Quobanta", primary = "USD";
    std::optional<std::string> secondary, logo_url;
    try {
      if (auto db = display_company(ctx, channel)) {
        std::string name = trim(get_setting(*db, "shop_name").value_or(""));
        const CurrencyConfig cur = currency_config(*db);
        std::optional<std::string> logo;
        if (auto etag = get_setting(*db, "logo_etag")) {
          try {
            SQLite::Statement q(*db, "SELECT 1 FROM company_logo WHERE kind = 'screen'");
            if (q.executeStep()) logo = "/display/logo?ch=" + url_encode(channel) + "&v=" + url_encode(*etag);
          } catch (const std::exception&) {
            // No logo table yet: no logo.
          }
        }
        if (!name.empty()) shop_name = name;
        primary = cur.primary;
        secondary = cur.secondary;
        logo_url = logo;
      }
    } catch (const std::exception&) {
      // The display always opens, with the defaults.
    }
    return ctx.render("display.html", {{"title", ctx.t("disp.title")},
                                       {"channel", channel},
                                       {"shop_name", shop_name},
                                       {"primary", primary},
                                       {"secondary", secondary ? json(*secondary) : json(nullptr)},
                                       {"logo_url", logo_url ? json(*logo_url) : json(nullptr)}});
  });

  r.get("/display/logo", [](Context& ctx) {
    std::optional<std::string> png;
    try {
      if (auto db = display_company(ctx, channel_param(ctx))) {
        SQLite::Statement q(*db, "SELECT png FROM company_logo WHERE kind = 'screen'");
        if (q.executeStep() && !q.getColumn(0).isNull()) {
          const SQLite::Column c = q.getColumn(0);
          png = std::string(static_cast<const char*>(c.getBlob()), static_cast<std::size_t>(c.getBytes()));
        }
      }
    } catch (const std::exception&) {
      png.reset();
    }
    if (!png || png->empty()) throw HttpError(404, "Not found");
    Response res;
    res.content_type = "image/png";
    res.body = std::move(*png);
    res.headers.emplace("Cache-Control", "public, max-age=31536000");
    return res;
  });
}

}  // namespace

std::string session_channel(const Context& ctx) {
  const Config& cfg = ctx.config();
  if (!cfg.cloud) return "shop";
  auto it = ctx.session.find("tenant");
  if (it == ctx.session.end() || !it->is_string() || it->get<std::string>().empty()) return "shop";
  const std::string slug = it->get<std::string>();
  return slug + "." + channel_signature(cfg, slug);
}

std::optional<std::string> verify_channel(const Config& cfg, std::string_view channel) {
  const auto dot = channel.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == channel.size()) return std::nullopt;
  const std::string slug = slugify(channel.substr(0, dot));
  if (!secure_equals(channel_signature(cfg, slug), channel.substr(dot + 1))) return std::nullopt;
  return slug;
}

void install_display_routes(Router& r) { install(r, std::make_shared<DisplayChannels>()); }

}  // namespace qb::pos
