// The backup page and its form routes: download, restore, copies now, automatic copy settings and
// the off-site consent.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>

#include "access/access.h"
#include "backup/backup.h"
#include "backup/internal.h"
#include "frame/config.h"
#include "frame/crypto.h"
#include "frame/input.h"
#include "frame/log.h"
#include "frame/text.h"
#include "store/store.h"

namespace qb {

namespace fs = std::filesystem;
using namespace backup;

namespace {

// Trimmed and lowercased first, so "On" or " 1 " count as on; an absent field reads as empty and
// counts as off.
bool switched_on(const std::string& value) {
  const std::string v = lower(trim(value));
  return v == "on" || v == "1" || v == "true";
}

// Uppercases byte by byte in ASCII only, so the typed confirmation matches in any letter case;
// other bytes stay as they are.
std::string upper_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

Response back_to_page() { return Response::redirect("/settings/backup"); }

Response backup_page(Context& ctx) {
  const Config& cfg = ctx.config();
  json data = {{"title", ctx.t("bk.title")}, {"cloud", cfg.cloud}};
  std::string prefix;
  {
    Db db = ctx.connect();
    auto enabled = get_setting(db, "backup_enabled");
    data["bk_dir"] = get_setting(db, "backup_dir").value_or("");
    data["bk_keep"] = get_setting(db, "backup_keep").value_or(std::to_string(BACKUP_KEEP_DEFAULT));
    // With no backup_enabled row at all, automatic copies show as switched on; once a row exists,
    // only "1" means on.
    data["bk_enabled"] = !enabled || *enabled == "1";
    data["bk_last"] = get_setting(db, "backup_last_at").value_or("");
    const std::string status = get_setting(db, "backup_last_status").value_or("");
    data["bk_status"] = status;
    // A status beginning with "error" marks the last run as failed on the page.
    data["bk_status_error"] = status.rfind("error", 0) == 0;
    data["cb_enabled"] = get_setting(db, "cloud_backup_enabled") == "1";
    prefix = backup_prefix(db);
  }
  json recent = json::array();
  // Local copies are listed only outside cloud mode. They are taken from the end of backup_files'
  // list, at most 10.
  if (!cfg.cloud) {
    const fs::path dir = cfg.data_dir / "backups";
    auto files = backup_files(dir, prefix);
    for (auto it = files.rbegin(); it != files.rend() && recent.size() < 10; ++it) {
      std::error_code ec;
      const auto bytes = fs::file_size(dir / *it, ec);
      // Sizes are rounded to whole KiB, so 1536 bytes shows as 2; an unreadable size shows as 0.
      recent.push_back({{"name", *it}, {"kb", std::to_string(ec ? 0 : std::llround(bytes / 1024.0))}});
    }
  }
  data["has_recent"] = !recent.empty();
  data["bk_recent"] = recent;
  return ctx.render("settings_backup.html", std::move(data));
}

Response download(Context& ctx) {
  std::string name;
  std::string bytes;
  {
    Db db = ctx.connect();
    // The copy goes beside the active database under a random suffix, so two downloads never share
    // a file. It is read into memory and then removed on both the success and the failure path.
    const std::string tmp = active_db_path(ctx.config(), ctx.db) + ".download-" + random_hex(6);
    // The file name is the company's backup prefix plus today's local date, with a .db extension.
    name = backup_prefix(db) + local_time(std::time(nullptr), "%Y-%m-%d") + ".db";
    try {
      copy_database(db, tmp);
      std::ifstream in(tmp, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    } catch (...) {
      std::error_code ec;
      fs::remove(tmp, ec);
      throw;
    }
    std::error_code ec;
    fs::remove(tmp, ec);
  }
  Response r;
  r.body = std::move(bytes);
  r.content_type = "application/octet-stream";
  r.headers.emplace("Content-Disposition", "attachment; filename=\"" + name + "\"");
  r.headers.emplace("Cache-Control", "no-store");
  return r;
}

// The upload written next to the company file (a rename into place must not cross file systems),
// under a name no company file or cleanup matches.
std::string save_upload(const std::string& target, const std::string& content) {
  const std::string path = target + ".restore-" + random_hex(6);
  // O_EXCL fails on an existing path instead of overwriting it; mode 0600 leaves the file readable
  // only by the server's user.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) throw std::runtime_error("cannot write the uploaded file");
  std::size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes at done until every byte is
  // written; a zero or failed write removes the partial file.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(path.c_str());
      throw std::runtime_error("cannot write the uploaded file");
    }
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  // The data has been flushed to disk before the checks and the rename read it.
  return path;
}

// When restore returns or throws, this deletes the saved upload and any journal, write-ahead log
// or shared-memory file beside it. After a successful replace, the upload path has already been
// renamed into place, so only those leftovers remain to delete.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      std::error_code ec;
      fs::remove(path + suffix, ec);
    }
  }
};

Response restore(Context& ctx) {
  // The form must carry the word RESTORE, in any case and with blanks allowed around it, before
  // anything is written.
  if (upper_ascii(trim(ctx.form_or("confirm"))) != "RESTORE") {
    ctx.flash(ctx.t("bk.confirm_needed"), "danger");
    return back_to_page();
  }
  const UploadedFile* upload = nullptr;
  // If several parts are named "file", the last one is used.
  for (const auto& f : ctx.req.files)
    if (f.field == "file") upload = &f;
  const std::string target = active_db_path(ctx.config(), ctx.db);
  if (!upload || upload->content.empty()) {
    ctx.flash(ctx.t("bk.bad_file"), "danger");
    return back_to_page();
  }
  RemoveOnExit incoming{save_upload(target, upload->content)};
  // Only an upload that passes every check reaches replace_database; a refused one leaves the
  // company file untouched.
  if (!acceptable_upload(incoming.path, ctx.config().schema_sql)) {
    ctx.flash(ctx.t("bk.bad_file"), "danger");
    return back_to_page();
  }
  replace_database(target, incoming.path, &ctx.db);
  // The session is emptied because the replacement signed out every user; the redirect makes this
  // user log in against the restored data.
  ctx.session = json::object();
  ctx.flash(ctx.t("bk.restored"));
  return Response::redirect("/login");
}

Response backup_now(Context& ctx) {
  BackupOutcome out = local_backup(ctx.config());
  if (out.ok) ctx.flash(ctx.t("bk.auto_done") + " \xE2\x80\x94 " + out.message, "success");
  else ctx.flash(out.message, "danger");
  return back_to_page();
}

Response save_config(Context& ctx) {
  int64_t keep = BACKUP_KEEP_DEFAULT;
  try {
    // Clamped to 1..365, so 0 becomes 1 and 1000 becomes 365; an empty field gives
    // BACKUP_KEEP_DEFAULT.
    keep = std::clamp<int64_t>(Input::form(ctx).whole("backup_keep", BACKUP_KEEP_DEFAULT), 1, 365);
  } catch (const HttpError&) {
    keep = BACKUP_KEEP_DEFAULT;  // unreadable: the default, as when left empty
  }
  const std::string dir = trim(ctx.form_or("backup_dir"));
  const std::string enabled = switched_on(ctx.form_or("backup_enabled")) ? "1" : "0";
  {
    Db db = ctx.connect();
    // The three settings change together or not at all.
    Tx tx(db);
    set_setting(db, "backup_dir", dir);
    set_setting(db, "backup_keep", std::to_string(keep));
    set_setting(db, "backup_enabled", enabled);
    tx.commit();
  }
  ctx.flash(ctx.t("bk.auto_saved"));
  return back_to_page();
}

Response save_consent(Context& ctx) {
  const std::string enabled = switched_on(ctx.form_or("cloud_backup_enabled")) ? "1" : "0";
  {
    Db db = ctx.connect();
    Tx tx(db);
    set_setting(db, "cloud_backup_enabled", enabled);
    // The time and consent version "1" are stored on every save, whether consent is given or
    // withdrawn.
    set_setting(db, "cloud_consent_at", local_time(std::time(nullptr), "%Y-%m-%dT%H:%M:%S"));
    set_setting(db, "cloud_consent_ver", "1");
    tx.commit();
  }
  ctx.flash(ctx.t("bk.auto_saved"));
  return back_to_page();
}

}  // namespace

void install_backup(App& app) {
  Router& r = app.router();
  // Every backup route requires ADMIN_ONLY except the off-site consent, which any MANAGEMENT role
  // may set.
  r.get("/settings/backup", backup_page, {role(ADMIN_ONLY)});
  r.get("/settings/backup/download", download, {role(ADMIN_ONLY)});
  r.post("/settings/backup/restore", restore, {role(ADMIN_ONLY)});
  r.post("/settings/backup/now", backup_now, {role(ADMIN_ONLY)});
  r.post("/settings/backup/config", save_config, {role(ADMIN_ONLY)});
  r.post("/settings/cloud-backup", save_consent, {role(MANAGEMENT)});
}

}  // namespace qb
