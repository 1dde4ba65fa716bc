// Item search on a 100,000-item catalogue: the search behind GET /api/items/search and the item
// list, against the bare SQL a substring search would otherwise be (LIKE over every row, sorted).
//
//   ninja bench_item_search && ./bench/bench_item_search
//
// The catalogue is built once in a temporary folder: mixed names from a small word list, ORV- codes,
// one item in eleven inactive, about a third with a barcode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "frame/db.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace {

constexpr int kItems = 100000;

struct Catalogue {
  fs::path dir;
  fs::path path;

  Catalogue() {
    dir = fs::temp_directory_path() / ("qb-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    path = dir / "bench.db";
    qb::Db db = qb::open_connection(path);
    std::ifstream in(QB_SCHEMA_SQL);
    std::stringstream schema;
    schema << in.rdbuf();
    db.exec(schema.str());
    qb::migrate(db);

    const std::vector<std::string> words = {"Tea",    "Coffee", "Sugar", "Flour", "Rice",   "Oil",    "Soap",
                                            "Shampoo", "Milk",  "Bread", "Salt",  "Pepper", "Juice",  "Water",
                                            "Çaý",    "Süýt",   "Un",    "Ýag",   "Towel",  "Battery", "Lamp",
                                            "Cable",  "Pen",    "Notebook", "Cup", "Plate", "Spoon", "Glass"};
    const std::vector<std::string> sizes = {"100 g", "250 g", "500 g", "1 kg", "5 kg", "1 L", "2 L", "small", "large"};
    std::mt19937 rng(42);
    qb::Tx tx(db);
    SQLite::Statement ins(db, "INSERT INTO item(code, name, barcode, uom, retail_tmt, active) VALUES(?, ?, ?, 'pcs', ?, ?)");
    for (int i = 1; i <= kItems; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "ORV-%05d", i);
      std::string name = words[rng() % words.size()] + " " + words[rng() % words.size()] + " " +
                         sizes[rng() % sizes.size()] + " #" + std::to_string(rng() % 5000);
      ins.reset();
      ins.bind(1, code);
      ins.bind(2, name);
      if (i % 3 == 0) ins.bind(3, std::to_string(4600000000000LL + i));
      else ins.bind(3);
      ins.bind(4, static_cast<double>(rng() % 1000) / 10.0);
      ins.bind(5, i % 11 ? 1 : 0);
      ins.exec();
    }
    tx.commit();
    qb::ensure_item_search(db);
  }
  ~Catalogue() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Catalogue& catalogue() {
  static Catalogue c;
  return c;
}

// What each query stands for: a rare code, a rare name part, a common word, two common letters
// (too short for the trigram index), a word that matches nothing, a non-ASCII word, and two letters
// that match nothing (the worst case: the walk by name reads the whole name index).
const std::vector<std::string> kQueries = {"ORV-04242", "#4321", "tea", "co", "zqxj", "Süýt", "zq"};

void set_label(benchmark::State& state) { state.SetLabel("q=" + kQueries[state.range(0)]); }

void BM_Search(benchmark::State& state) {
  qb::Db db = qb::open_connection(catalogue().path);
  const std::string& q = kQueries[state.range(0)];
  std::size_t n = 0;
  for (auto _ : state) {
    auto out = qb::search_items(db, q, "", 0);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = static_cast<double>(n);
  set_label(state);
}

// The bare statement: every active row tested with LIKE, the hits sorted by name.
void BM_BareSql(benchmark::State& state) {
  qb::Db db = qb::open_connection(catalogue().path);
  const std::string& q = kQueries[state.range(0)];
  SQLite::Statement st(db,
                       "SELECT id, code, name, barcode, uom, retail_tmt, wholesale_tmt, is_service FROM item NOT INDEXED "
                       "WHERE active = 1 AND (code LIKE '%' || ?1 || '%' OR name LIKE '%' || ?1 || '%') "
                       "ORDER BY name LIMIT 25");
  std::size_t n = 0;
  for (auto _ : state) {
    st.reset();
    st.bind(1, q);
    n = 0;
    while (st.executeStep()) ++n;
  }
  state.counters["rows"] = static_cast<double>(n);
  set_label(state);
}

// The item list's search (up to 1000 rows, barcodes matched whole).
void BM_ListMatch(benchmark::State& state) {
  qb::Db db = qb::open_connection(catalogue().path);
  const std::string& q = kQueries[state.range(0)];
  std::size_t n = 0;
  for (auto _ : state) {
    auto ids = qb::match_items(db, q, 1000, true);
    n = ids.size();
    benchmark::DoNotOptimize(ids);
  }
  state.counters["rows"] = static_cast<double>(n);
  set_label(state);
}

void BM_BarcodeLookup(benchmark::State& state) {
  qb::Db db = qb::open_connection(catalogue().path);
  for (auto _ : state) benchmark::DoNotOptimize(qb::search_items(db, "", "4600000042423", 0));
}

constexpr int kLast = 6;
BENCHMARK(BM_Search)->DenseRange(0, kLast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSql)->DenseRange(0, kLast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListMatch)->DenseRange(0, kLast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarcodeLookup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
